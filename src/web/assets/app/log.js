// The log tab: the service's activity log, following its newest line while
// the reader is there.
import { $ } from './dom.js';
import { esc } from './markup.js';
import { S } from './state.js';

const MAX_LOG_LINES = 300;
const LOG_FOLLOW_SLACK_PX = 40;

// Whether the reader keeps to the newest line of the log box. The box has no
// size while its tab is hidden; then what it was when last seen counts.
let logFollows = true;

const logLineHTML = (entry) =>
  `<div class="line ${esc(entry?.level)}"><span class="time">${esc(entry?.time)}</span> ${esc(entry?.text)}</div>`;

function logAtBottom(box) {
  if (box.clientHeight === 0) return logFollows;
  return box.scrollHeight - box.scrollTop - box.clientHeight <= LOG_FOLLOW_SLACK_PX;
}

export function followLog() {
  const box = $('#logBox');
  if (logFollows) box.scrollTop = box.scrollHeight;
}

// Drawn anew after a reconnect or a resync too: a reader of older lines
// stays where they are, one at the bottom goes on following.
export function renderLog() {
  const box = $('#logBox');
  logFollows = logAtBottom(box);
  const readingAt = box.scrollTop;
  box.innerHTML = S.logs.map(logLineHTML).join('');
  if (logFollows) followLog();
  else box.scrollTop = readingAt;
}

export function appendLog(entry) {
  S.logs.push(entry);
  if (S.logs.length > MAX_LOG_LINES) S.logs.splice(0, S.logs.length - MAX_LOG_LINES);
  const box = $('#logBox');
  logFollows = logAtBottom(box);
  box.insertAdjacentHTML('beforeend', logLineHTML(entry));
  while (box.childElementCount > MAX_LOG_LINES) box.firstElementChild.remove();
  followLog();
}

function onLogScroll() {
  logFollows = logAtBottom($('#logBox'));
}

function clearLog() {
  S.logs = [];
  $('#logBox').innerHTML = '';
  logFollows = true;
}

export function bindLog() {
  $('#logBox').addEventListener('scroll', onLogScroll);
  $('#btnClearLog').addEventListener('click', clearLog);
}
