// The editor's schedule section: the times of the week at which the master
// fires by itself, each with its days and action. The draft lives in
// S.editor.schedule; the section is drawn whole only when an entry comes or
// goes, so that typing a time or toggling a day keeps the focus where it is.
import { $ } from './dom.js';
import { esc } from './markup.js';
import { S } from './state.js';
import { list } from './values.js';
import { WEEKDAYS } from './weekdays.js';

const ACTIONS = [['', 'по режиму'], ['on', 'включить'], ['off', 'выключить']];
const NEW_ENTRY_AT = '23:00';

// The stored entries as a draft; a master without a schedule has no key.
export function scheduleDraft(master) {
  return list(master.schedule).map((entry) => ({
    at: String(entry.at ?? ''),
    days: new Set(list(entry.days)),
    action: entry.action ?? '',
  }));
}

// What a save sends: always a list, empty once every entry was removed,
// since a saved master replaces the stored one whole.
export function scheduleBody() {
  return S.editor.schedule.map((entry) => ({
    at: entry.at,
    days: [...entry.days].sort((a, b) => a - b),
    action: entry.action,
  }));
}

export function renderSchedule() {
  $('#eSchedule').innerHTML = S.editor.schedule.map(entryHTML).join('');
}

function entryHTML(entry, index) {
  const days = WEEKDAYS.map(({ day, short, name }) => {
    const pressed = entry.days.has(day);
    return `<button type="button" class="day" data-day="${day}" aria-pressed="${pressed}"
      title="${name}">${short}</button>`;
  }).join('');
  const actions = ACTIONS.map(([value, label]) =>
    `<option value="${value}"${value === entry.action ? ' selected' : ''}>${label}</option>`).join('');
  return `<div class="sched-entry" role="listitem" data-index="${index}">
    <input type="time" class="sched-at" value="${esc(entry.at)}" required aria-label="Время срабатывания">
    <div class="days" role="group" aria-label="Дни недели">${days}</div>
    <select class="sched-action" aria-label="Действие">${actions}</select>
    <button type="button" class="btn small danger sched-remove" title="Удалить время"
      aria-label="Удалить время">✕</button>
  </div>`;
}

const entryOf = (el) => S.editor?.schedule[el.closest('.sched-entry')?.dataset.index];

function addEntry() {
  S.editor.schedule.push({ at: NEW_ENTRY_AT, days: new Set(), action: '' });
  renderSchedule();
  $('#eSchedule .sched-entry:last-child .sched-at').focus();
}

function onScheduleClick(ev) {
  const button = ev.target.closest('button');
  const entry = button && entryOf(button);
  if (!entry) return;
  if (button.classList.contains('sched-remove')) {
    S.editor.schedule.splice(S.editor.schedule.indexOf(entry), 1);
    renderSchedule();
    $('#btnAddSchedule').focus();
    return;
  }
  const day = Number(button.dataset.day);
  if (entry.days.has(day)) entry.days.delete(day);
  else entry.days.add(day);
  button.setAttribute('aria-pressed', String(entry.days.has(day)));
}

function onScheduleInput(ev) {
  const entry = entryOf(ev.target);
  if (!entry) return;
  if (ev.target.classList.contains('sched-at')) entry.at = ev.target.value;
  if (ev.target.classList.contains('sched-action')) entry.action = ev.target.value;
}

export function bindSchedule() {
  $('#btnAddSchedule').addEventListener('click', addEntry);
  $('#eSchedule').addEventListener('click', onScheduleClick);
  $('#eSchedule').addEventListener('input', onScheduleInput);
}
