// The browser application of QZV Master Switch. It reads the whole state once,
// then follows the service's event stream and redraws only what an event
// touches. Every text that comes from the service passes through esc before
// it becomes markup.
'use strict';

// ---------------------------------------------------------------- state

const S = {
  status: { state: 'disconnected' },
  mqtt: {},
  devices: [],
  masters: [],
  logs: [],
  configTopic: '',
  configPath: '',
  version: '',
  buildTime: '',
  editor: null,
  passwordSet: false,
  locked: false,
};

const DEFAULT_LOGIN = 'QZV000338';
const CONFIG_TOPIC_SUFFIX = '/v1/client/configs/controllers';
const MAX_LOG_LINES = 300;
const LOG_FOLLOW_SLACK_PX = 40;
const DRAG_THRESHOLD_PX = 5;
const STREAM_RETRY_MS = 3000;
const MAKER_NOTICE = '© QZV — мастер-выключатели для ПЛК';

const ICONS = {
  switch: 'i-switch', relay: 'i-relay', discrete: 'i-discrete',
  pwm: 'i-pwm', dimmer: 'i-dimmer', daligroup: 'i-dali',
};
const STATE_LABEL = {
  connected: 'Подключено', connecting: 'Подключение…', error: 'Ошибка', disconnected: 'Не подключено',
};
const TYPE_ORDER = ['switch', 'relay', 'dimmer', 'pwm', 'daligroup', 'discrete'];
const GROUP_TITLE = {
  switch: 'Выключатели', relay: 'Реле', dimmer: 'Диммеры',
  pwm: 'ШИМ-каналы', daligroup: 'DALI-группы', discrete: 'Дискретные входы',
};
const MODE_LABEL = {
  toggle: 'Переключение', restore: 'Сцена', off: 'Только выкл.', on: 'Только вкл.',
};
const MODE_NOTE = {
  toggle: '<b>Переключение.</b> Если включена хотя бы одна нагрузка — гаснут все; если всё погашено — включаются все.',
  restore: '<b>Сцена.</b> Перед выключением запоминается, какие светильники горели. При следующем нажатии включаются <b>только они</b>, а не всё подряд. Если снимка ещё нет, включаются все.',
  off: '<b>Только выключение.</b> Любое нажатие гасит все привязанные устройства.',
  on: '<b>Только включение.</b> Любое нажатие включает все привязанные устройства.',
};

// ---------------------------------------------------------------- helpers

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));

const HTML_ENTITY = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => HTML_ENTITY[c]);
}

// Service data picks table entries by its own strings, which must never reach
// the tables' inherited members ("constructor", "toString").
const lookup = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

// The service may write an empty list as null.
const list = (value) => (Array.isArray(value) ? value : []);

// NaN for text that is no number, so that `|| fallback` also replaces it.
const wholeNumber = (text) => parseInt(text, 10);

const isOn = (device) => device?.state === 'True';
const deviceById = (id) => S.devices.find((d) => d.id === id);
const iconFor = (type) => lookup(ICONS, type) ?? 'i-bolt';
const icon = (name) => `<svg class="ico"><use href="#${esc(name)}"/></svg>`;
const iconBox = (type, lit) => `<span class="icon-box${lit ? ' lit' : ''}">${icon(iconFor(type))}</span>`;

async function api(path, method = 'GET', body) {
  const init = { method };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  if (response.status === 401) lock();
  const text = await response.text();
  let data = null;
  if (text) {
    try {
      data = JSON.parse(text);
    } catch {
      data = text;
    }
  }
  if (!response.ok) throw new Error(data?.error || text || `HTTP ${response.status}`);
  return data;
}

function toast(text, kind = '') {
  const box = document.createElement('div');
  box.className = kind ? `toast ${kind}` : 'toast';
  box.textContent = text;
  $('#toasts').append(box);
  setTimeout(() => {
    box.classList.add('out');
    setTimeout(() => box.remove(), 320);
  }, 4200);
}

const isChecked = (el) => el.classList.contains('on');
function setCheck(el, on) {
  el.classList.toggle('on', on);
  el.setAttribute('aria-checked', String(on));
}
function bindCheck(el) {
  const flip = () => setCheck(el, !isChecked(el));
  el.addEventListener('click', flip);
  el.addEventListener('keydown', (ev) => {
    if (ev.key !== ' ' && ev.key !== 'Enter') return;
    ev.preventDefault();
    flip();
  });
}

// Marks the one button of a segmented selector that `isChosen` picks.
function choose(selector, isChosen) {
  for (const button of selector.children) button.classList.toggle('active', isChosen(button));
}

// ---------------------------------------------------------------- shell

function showView(name) {
  for (const tab of $$('.tab')) tab.classList.toggle('active', tab.dataset.view === name);
  for (const view of $$('.view')) view.hidden = view.id !== `view-${name}`;
  if (name === 'log') followLog();
}

// A snapshot answer can be overtaken by stream events the service sent after
// taking it (a new broker's device list, say); applied as is, it would undo
// them. So the state is read again while events overtake it, and whatever
// still overtook the last read is applied again on top of it: under steady
// traffic no read goes without. Log lines are left out: they come in bursts
// while connecting, and one missed line does no harm.
const SNAPSHOT_EVENTS = new Set(['status', 'devices', 'device', 'masters']);
const MAX_REREADS = 3;
const readsUnderWay = new Set(); // per read: the events that overtook it so far

async function applyFreshSnapshot(request) {
  for (let rereads = 0; ; rereads++) {
    const overtaking = [];
    readsUnderWay.add(overtaking);
    let snap;
    try {
      snap = await request();
    } finally {
      readsUnderWay.delete(overtaking);
    }
    if (overtaking.length === 0 || rereads === MAX_REREADS) {
      applySnapshot(snap);
      for (const event of overtaking) STREAM_HANDLERS.get(event.type)(event.data);
      return;
    }
    request = () => api('/api/state');
  }
}

// Callers while a read is under way share it, and it reads once more after
// its answer, which may have been taken before what they want to see.
let stateRead = null;
let readAgain = false;

function loadState() {
  if (stateRead) {
    readAgain = true;
    return stateRead;
  }
  stateRead = (async () => {
    let loaded;
    do {
      readAgain = false;
      loaded = await readState();
    } while (loaded && readAgain);
    stateRead = null;
    return loaded;
  })();
  return stateRead;
}

// Everything read anew, the open editor's device lists included.
function reloadState() {
  loadState().then((loaded) => loaded && renderEditor());
}

async function readState() {
  try {
    await applyFreshSnapshot(() => api('/api/state'));
    return true;
  } catch (err) {
    toast(`Не удалось загрузить состояние: ${err.message}`, 'err');
    return false;
  }
}

function applySnapshot(snap) {
  if (!snap) return;
  if (snap.status) S.status = snap.status;
  if (snap.mqtt) S.mqtt = snap.mqtt;
  S.devices = list(snap.devices);
  S.masters = list(snap.masters);
  S.logs = list(snap.logs);
  S.configTopic = snap.configTopic ?? '';
  S.configPath = snap.configPath ?? '';
  S.version = snap.version ?? '';
  S.buildTime = snap.buildTime ?? '';
  renderConn();
  renderStatus();
  renderMqttForm();
  renderTypeFilter();
  renderDevices();
  renderMasters();
  renderLog();
  renderFoot();
}

const STREAM_HANDLERS = new Map([
  ['status', (data) => {
    S.status = data || {};
    renderConn();
    renderStatus();
  }],
  ['devices', (data) => {
    S.devices = list(data);
    renderTypeFilter();
    renderDevices();
    renderStatus();
    renderEditor();
  }],
  ['device', (data) => {
    if (!data) return;
    const at = S.devices.findIndex((d) => d.id === data.id);
    const previous = S.devices[at];
    if (at >= 0) S.devices[at] = data;
    else S.devices.push(data);
    if (!previous || !redrawDeviceState(previous, data)) renderDevices();
    renderMasters();
  }],
  ['masters', (data) => {
    S.masters = list(data);
    renderMasters();
  }],
  ['log', (data) => {
    if (data) appendLog(data);
  }],
  // The stream had no room for some events: what they changed is read anew.
  ['resync', reloadState],
]);

let stream = null;
let streamRetry = 0;

// The stream does not replay what happened while it was down (the service
// restarted, the network dropped), so once it is back after an error the
// whole state is read again. A stream the browser gave up on (refused
// outright, as a front proxy does while the service restarts) is reopened.
function connectStream(resyncOnOpen = false) {
  const source = new EventSource('/api/events');
  stream = source;
  let broken = resyncOnOpen;
  source.onmessage = (msg) => {
    let event;
    try {
      event = JSON.parse(msg.data);
    } catch {
      return;
    }
    if (SNAPSHOT_EVENTS.has(event?.type)) for (const overtaking of readsUnderWay) overtaking.push(event);
    STREAM_HANDLERS.get(event?.type)?.(event.data);
  };
  source.onerror = () => {
    broken = true;
    if (source.readyState === EventSource.CLOSED) reopenStream();
  };
  source.onopen = () => {
    if (!broken) return;
    broken = false;
    reloadState();
  };
}

// The browser does not tell why it gave up on a stream, so the service is
// asked whether it wants the password rather than the stream reopened.
async function reopenStream() {
  if (await loginNeeded()) {
    lock();
    return;
  }
  clearTimeout(streamRetry);
  streamRetry = setTimeout(() => {
    if (!S.locked) connectStream(true);
  }, STREAM_RETRY_MS);
}

function closeStream() {
  clearTimeout(streamRetry);
  stream?.close();
  stream = null;
}

const stateLabel = (state) => (state ? lookup(STATE_LABEL, state) ?? state : '—');
const orDash = (value) => (value === undefined || value === null || value === '' ? '—' : esc(value));

function renderConn() {
  const status = S.status;
  $('#conn').className = `conn ${status.state || 'disconnected'}`;
  $('#connText').innerHTML = `<b>${esc(stateLabel(status.state))}</b>${status.broker ? ` · ${esc(status.broker)}` : ''}`;
}

function renderStatus() {
  const status = S.status;
  const cells = [
    ['Состояние', esc(stateLabel(status.state))],
    ['Брокер', orDash(status.broker)],
    ['Логин', orDash(status.login)],
    ['Версия MQTT', orDash(status.version || S.mqtt.version)],
    ['Подписок', esc(status.subscriptions ?? 0)],
    ['Ветка конфигурации', `<code class="accent">${orDash(S.configTopic)}</code>`],
    ['Устройств получено', esc(S.devices.length)],
  ];
  if (status.error) cells.push(['Последняя ошибка', `<span class="danger-text">${esc(status.error)}</span>`]);
  $('#statusGrid').innerHTML = cells
    .map(([key, value]) => `<div class="cell"><div class="key">${key}</div><div class="val">${value}</div></div>`)
    .join('');
}

// ---------------------------------------------------------------- connection tab

function renderMqttForm() {
  const mqtt = S.mqtt;
  $('#mHost').value = mqtt.host ?? '';
  $('#mLogin').value = mqtt.login ?? '';
  $('#mClient').value = mqtt.clientId ?? '';
  $('#mPort').value = mqtt.port || 1883;
  $('#mKeep').value = mqtt.keepAlive || 30;
  const version = mqtt.version === '3.1.1' ? '3.1.1' : '5.0';
  choose($('#mVersion'), (b) => b.dataset.value === version);
  setCheck($('#mTls'), Boolean(mqtt.tls));
  $('#mPass').placeholder = mqtt.hasPassword ? '•••••••• (сохранён)' : 'пароль брокера';
  $('#cfgPath').textContent = S.configPath ? `Конфигурация: ${S.configPath}` : '';
  updateTopicSample();
}

function updateTopicSample() {
  const login = $('#mLogin').value.trim() || DEFAULT_LOGIN;
  const topic = login + CONFIG_TOPIC_SUFFIX;
  $('#loginSample').textContent = login;
  $('#topicSample').textContent = topic;
  $('#topicSample2').textContent = S.configTopic || topic;
}

async function saveBroker() {
  const button = $('#btnConnect');
  button.disabled = true;
  try {
    const body = {
      host: $('#mHost').value.trim(),
      port: wholeNumber($('#mPort').value) || 1883,
      login: $('#mLogin').value.trim(),
      password: $('#mPass').value,
      clientId: $('#mClient').value.trim(),
      keepAlive: wholeNumber($('#mKeep').value) || 30,
      tls: isChecked($('#mTls')),
      version: $('#mVersion .active')?.dataset.value || '5.0',
    };
    await applyFreshSnapshot(() => api('/api/mqtt', 'POST', body));
    $('#mPass').value = '';
    toast('Параметры сохранены, идёт подключение…', 'ok');
  } catch (err) {
    toast(err.message, 'err');
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------- access

// Whether the service wants a password that this browser has not given. A
// service out of reach, or one without logins, wants none.
async function loginNeeded() {
  try {
    const auth = await api('/api/auth');
    S.passwordSet = Boolean(auth?.passwordSet);
    renderAccess();
    return S.passwordSet && !auth.authenticated;
  } catch {
    return false;
  }
}

// Puts the login form in place of the tabs. What they show stays behind it
// as it was, so that the page goes on there after the login; nothing is read
// from the service meanwhile.
function lock() {
  if (S.locked) return;
  S.locked = true;
  closeStream();
  renderLock();
  $('#loginPass').focus();
}

function renderLock() {
  $('#loginView').hidden = !S.locked;
  $('#workspace').hidden = S.locked;
  $('#conn').hidden = S.locked;
  $('#btnLogout').hidden = S.locked || !S.passwordSet;
}

async function logIn(ev) {
  ev.preventDefault();
  const button = $('#btnLogin');
  button.disabled = true;
  try {
    await api('/api/login', 'POST', { password: $('#loginPass').value });
    $('#loginPass').value = '';
    S.locked = false;
    S.passwordSet = true;
    renderLock();
    await openSession();
  } catch (err) {
    toast(err.message, 'err');
    $('#loginPass').select();
  } finally {
    button.disabled = false;
  }
}

// Reloading leaves nothing read under the session in the page.
async function logOut() {
  try {
    await api('/api/logout', 'POST');
    location.reload();
  } catch (err) {
    toast(err.message, 'err');
  }
}

function renderAccess() {
  const set = S.passwordSet;
  $('#passwordState').textContent = set
    ? 'Пароль задан: страница открывается только после входа.'
    : 'Пароль не задан: страница открыта каждому, кто может до неё дойти по сети.';
  $('#aCurrentField').hidden = !set;
  $('#btnSetPassword').textContent = set ? 'Сменить пароль' : 'Задать пароль';
  $('#btnRemovePassword').hidden = !set;
  renderLock();
}

function renderWebForm(web) {
  $('#aHosts').value = list(web.hosts).join('\n');
  $('#aCert').value = web.tlsCert ?? '';
  $('#aKey').value = web.tlsKey ?? '';
  $('#httpsState').textContent = web.https
    ? 'Страница открыта по HTTPS.'
    : 'Страница открыта по HTTP: пароль идёт по сети незашифрованным.';
}

function applyWeb(web) {
  if (!web) return;
  S.passwordSet = Boolean(web.passwordSet);
  renderAccess();
  renderWebForm(web);
}

async function loadAccess() {
  try {
    applyWeb(await api('/api/web'));
  } catch (err) {
    toast(`Не удалось загрузить настройки доступа: ${err.message}`, 'err');
  }
}

// The service renews this browser's session with a new password, so the
// page goes on without a login.
async function sendPassword(button, next, done) {
  button.disabled = true;
  try {
    const answer = await api('/api/password', 'POST', { current: $('#aCurrent').value, new: next });
    $('#aCurrent').value = '';
    $('#aNew').value = '';
    S.passwordSet = Boolean(answer?.passwordSet);
    renderAccess();
    toast(done, 'ok');
  } catch (err) {
    toast(err.message, 'err');
  } finally {
    button.disabled = false;
  }
}

function setPassword() {
  const next = $('#aNew').value;
  if (!next) {
    toast('Введите новый пароль', 'err');
    return;
  }
  sendPassword($('#btnSetPassword'), next, S.passwordSet ? 'Пароль изменён' : 'Пароль задан');
}

function removePassword() {
  sendPassword($('#btnRemovePassword'), '', 'Пароль снят, страница открыта без входа');
}

async function saveWeb() {
  const button = $('#btnSaveWeb');
  button.disabled = true;
  try {
    const body = {
      hosts: $('#aHosts').value.split(/[\s,]+/).filter(Boolean),
      tlsCert: $('#aCert').value.trim(),
      tlsKey: $('#aKey').value.trim(),
    };
    const web = await api('/api/web', 'POST', body);
    applyWeb(web);
    toast(web?.notice || 'Настройки доступа сохранены', 'ok');
  } catch (err) {
    toast(err.message, 'err');
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------- log tab

// Whether the reader keeps to the newest line of the log box. The box has no
// size while its tab is hidden; then what it was when last seen counts.
let logFollows = true;

const logLineHTML = (entry) =>
  `<div class="line ${esc(entry?.level)}"><span class="time">${esc(entry?.time)}</span> ${esc(entry?.text)}</div>`;

function logAtBottom(box) {
  if (box.clientHeight === 0) return logFollows;
  return box.scrollHeight - box.scrollTop - box.clientHeight <= LOG_FOLLOW_SLACK_PX;
}

function followLog() {
  const box = $('#logBox');
  if (logFollows) box.scrollTop = box.scrollHeight;
}

// Drawn anew after a reconnect or a resync too: a reader of older lines
// stays where they are, one at the bottom goes on following.
function renderLog() {
  const box = $('#logBox');
  logFollows = logAtBottom(box);
  const readingAt = box.scrollTop;
  box.innerHTML = S.logs.map(logLineHTML).join('');
  if (logFollows) followLog();
  else box.scrollTop = readingAt;
}

function appendLog(entry) {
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

function formatBuildTime(text) {
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return text;
  return time
    .toLocaleString('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' })
    .replace(',', '');
}

function renderFoot() {
  const items = [esc(MAKER_NOTICE)];
  if (S.version) items.push(`версия ${esc(S.version)}`);
  if (S.buildTime) items.push(`сборка ${esc(formatBuildTime(S.buildTime))}`);
  $('#foot').innerHTML = items.map((item) => `<span class="item">${item}</span>`).join(' <span class="sep">·</span> ');
}

// ---------------------------------------------------------------- devices tab

function renderTypeFilter() {
  const filter = $('#devFilter');
  const chosen = filter.value;
  const types = [...new Set(S.devices.map((d) => d.type))].sort();
  const options = types.map((type) => {
    const title = S.devices.find((d) => d.type === type).typeTitle || type;
    return `<option value="${esc(type)}">${esc(title)} (${esc(type)}_)</option>`;
  });
  filter.innerHTML = `<option value="">Все типы</option>${options.join('')}`;
  filter.value = types.includes(chosen) ? chosen : '';
}

function visibleDevices() {
  const query = $('#devSearch').value.trim().toLowerCase();
  const type = $('#devFilter').value;
  const matches = (text) => String(text ?? '').toLowerCase().includes(query);
  return S.devices.filter((d) => (!type || d.type === type) && (!query || matches(d.name) || matches(d.id)));
}

const typeRank = (type) => (TYPE_ORDER.includes(type) ? TYPE_ORDER.indexOf(type) : 99);

function renderDevices() {
  const all = S.devices;
  const shown = visibleDevices();
  renderDeviceCounts(shown);
  const box = $('#deviceGroups');
  if (!all.length) {
    const topic = S.configTopic || `…${CONFIG_TOPIC_SUFFIX}`;
    box.innerHTML = `<div class="panel empty"><div>Устройств нет.</div>
      <div>Подключитесь к брокеру — конфигурация придёт из retain-ветки <b>${esc(topic)}</b>.</div>
      <div>Если ветка пуста, значит для ПЛК ещё не выполнялись настройки.</div></div>`;
    return;
  }
  if (!shown.length) {
    box.innerHTML = '<div class="panel empty">Ничего не найдено — измените поиск или фильтр.</div>';
    return;
  }
  const groups = new Map();
  for (const device of shown) {
    if (!groups.has(device.type)) groups.set(device.type, []);
    groups.get(device.type).push(device);
  }
  const types = [...groups.keys()].sort((a, b) => typeRank(a) - typeRank(b) || String(a).localeCompare(String(b)));
  box.innerHTML = types.map((type) => deviceGroupHTML(type, groups.get(type))).join('');
  types.forEach((type, i) => {
    const grid = box.children[i].querySelector('.device-grid');
    for (const card of deviceCards(groups.get(type))) grid.appendChild(card);
  });
}

// Cards drawn so far, by the device object each shows. A device's object is
// replaced whenever anything of it changes, so a card found here is current;
// reusing them, a search keystroke moves existing cards around instead of
// rebuilding thousands of them.
const cardsDrawn = new WeakMap();

function deviceCards(devices) {
  const missing = devices.filter((d) => !cardsDrawn.has(d));
  if (missing.length) {
    const template = document.createElement('template');
    template.innerHTML = deviceCardsHTML(missing);
    const made = [...template.content.children];
    missing.forEach((d, i) => cardsDrawn.set(d, made[i]));
  }
  return devices.map((d) => cardsDrawn.get(d));
}

function renderDeviceCounts(shown) {
  const all = S.devices;
  $('#devCount').textContent = all.length;
  $('#devSummary').textContent = `показано ${shown.length} из ${all.length} · включено ${all.filter(isOn).length}`;
}

// A `device` event that changed nothing but a device's state leaves every
// other card as it is drawn, so only the counters and that device's card are
// redrawn: rebuilding thousands of cards would keep the page busy for far
// longer than a frame. Returns false when the whole view must be redrawn.
function redrawDeviceState(previous, device) {
  const sameCard = ['id', 'name', 'type', 'typeTitle', 'controllable'].every((key) => previous[key] === device[key]);
  if (!sameCard) return false;
  const shown = visibleDevices();
  const card = $(`#deviceGroups .device-card[data-id="${CSS.escape(device.id)}"]`);
  const visible = shown.some((d) => d.id === device.id);
  if (visible !== Boolean(card)) return false;
  renderDeviceCounts(shown);
  if (!card) return true;
  const group = shown.filter((d) => d.type === device.type);
  card.closest('.group').querySelector('.group-counter').textContent = groupCounterText(group);
  card.replaceWith(...deviceCards([device]));
  return true;
}

function groupCounterText(devices) {
  const counted = devices[0].controllable ? 'включено' : 'активно';
  return `${devices.length} шт. · ${counted} ${devices.filter(isOn).length}`;
}

function deviceGroupHTML(type, devices) {
  const first = devices[0];
  const title = lookup(GROUP_TITLE, type) || first.typeTitle || type;
  return `<div class="panel group">
    <div class="group-head">${iconBox(type)}<h3>${esc(title)}</h3><span class="type-code">${esc(type)}_</span>
      <span class="spacer"></span><span class="muted small group-counter">${groupCounterText(devices)}</span></div>
    <div class="device-grid"></div></div>`;
}

function deviceCardsHTML(devices) {
  return devices.map((d) => {
    const on = isOn(d);
    let control;
    if (d.controllable) {
      control = `<span class="check dev-switch${on ? ' on' : ''}" role="switch" tabindex="0" aria-checked="${on}" data-id="${esc(d.id)}"></span>`;
    } else if (on) {
      control = '<span class="pill state-pill on">ВКЛ</span>';
    } else {
      control = d.state ? '<span class="pill state-pill">ВЫКЛ</span>' : '<span class="pill state-pill none">нет данных</span>';
    }
    return `<div class="device-card${on ? ' on' : ''}" data-id="${esc(d.id)}">${iconBox(d.type, on)}
      <div class="device-text">
        <div class="device-name" title="${esc(d.name)}">${esc(d.name)}</div>
        <span class="type-tag${d.controllable ? ' accent' : ''}">${esc(d.typeTitle || d.type)}</span>
        <div class="device-id" title="${esc(d.id)}">${esc(d.id)}</div>
      </div>${control}</div>`;
  }).join('');
}

// The switch shows the wanted position at once; the device's real state
// arrives later as an event, when the controller reports it.
async function switchDevice(control) {
  const device = deviceById(control.dataset.id);
  if (!device) return;
  const wanted = !isOn(device);
  // The card now shows a wish, not the device: drawn again, it shows the device.
  cardsDrawn.delete(device);
  setCheck(control, wanted);
  try {
    await api('/api/devices/set', 'POST', { id: device.id, on: wanted });
  } catch (err) {
    setCheck(control, !wanted);
    toast(err.message, 'err');
  }
}

// ---------------------------------------------------------------- masters tab

const modeLabel = (mode) => lookup(MODE_LABEL, mode) ?? mode;
let fadeInTimer = 0;

// A firing sends a card dozens of times a second: the grid is rebuilt only
// when the list of masters changed, otherwise each card is updated in place.
function renderMasters() {
  const grid = $('#masterGrid');
  $('#msCount').textContent = S.masters.length;
  if (!S.masters.length) {
    delete grid.dataset.ids;
    grid.innerHTML = `<div class="empty grid-wide"><div>Мастер-выключателей пока нет.</div>
      <div>Нажмите «Добавить мастер-выключатель», чтобы создать первый.</div></div>`;
    return;
  }
  const ids = S.masters.map((m) => m.id).join('|');
  if (grid.dataset.ids !== ids) {
    grid.innerHTML = S.masters.map(masterCardHTML).join('');
    grid.dataset.ids = ids;
    clearTimeout(fadeInTimer);
    fadeInTimer = setTimeout(() => {
      for (const card of grid.children) card.classList.remove('fade-in');
    }, 500);
  }
  S.masters.forEach((master, i) => updateMasterCard(grid.children[i], master));
}

// The frame of a card; updateMasterCard fills in its parts.
function masterCardHTML(master) {
  return `<article class="master-card fade-in" data-id="${esc(master.id)}">
    <div class="mc-head"><h3 data-part="name"></h3><span class="pill mode-pill" data-part="mode"></span></div>
    <div class="figures">
      <div class="figure"><b data-part="on"></b><span>включено</span></div>
      <div class="figure"><b data-part="total"></b><span>нагрузок</span></div>
      <div class="figure"><b data-part="triggerCount"></b><span>триггеров</span></div>
    </div>
    <div class="progress"><div class="track"><div class="fill"></div></div><div class="progress-label" data-part="progress"></div></div>
    <div class="mc-triggers"><div class="small-label">Триггеры</div><div data-part="triggers"></div></div>
    <div class="scene" data-part="scene"></div>
    <div class="mc-last" data-part="last"></div>
    <div class="mc-actions">
      <button type="button" class="btn small primary" data-fire="">Сработать</button>
      <button type="button" class="btn small" data-fire="on">Вкл. всё</button>
      <button type="button" class="btn small" data-fire="off">Выкл. всё</button>
      <button type="button" class="btn small edit" data-edit>Изменить</button>
    </div>
  </article>`;
}

function updateMasterCard(card, master) {
  const loadsOn = Number(master.loadsOn) || 0;
  const bar = progressState(master);
  card.classList.toggle('active', loadsOn > 0);
  card.classList.toggle('disabled', master.enabled === false);
  setPart(card, 'name', esc(master.name));
  setPart(card, 'mode', esc(modeLabel(master.mode)));
  setPart(card, 'on', esc(loadsOn));
  setPart(card, 'total', esc(master.loadsTotal ?? 0));
  setPart(card, 'triggerCount', esc(list(master.triggers).length));
  setPart(card, 'triggers', trigsHTML(master));
  setPart(card, 'scene', sceneHTML(master));
  setPart(card, 'last', lastHTML(master));
  setPart(card, 'progress', bar.label);
  part(card, 'scene').hidden = master.mode !== 'restore';
  part(card, 'on').classList.toggle('glow', loadsOn > 0);
  const progress = card.querySelector('.progress');
  progress.classList.toggle('grey', bar.grey);
  progress.classList.toggle('rest', bar.rest);
  progress.querySelector('.fill').style.width = `${bar.percent}%`;
}

const part = (card, name) => card.querySelector(`[data-part="${name}"]`);

// Replaces a part only when its markup changed, so that nothing under the
// pointer or in an animation is rebuilt needlessly.
function setPart(card, name, html) {
  const el = part(card, name);
  if (el.shownMarkup === html) return;
  el.innerHTML = html;
  el.shownMarkup = html;
}

function progressState(master) {
  const fire = master.lastFire;
  if (fire && fire.inProgress && fire.total > 0) {
    const off = fire.action === 'off';
    return {
      percent: Math.round((100 * fire.applied) / fire.total),
      grey: off,
      rest: false,
      label: `<span class="blink"></span>${off ? 'выключено' : 'включено'}: <b>${esc(fire.applied)}</b> из <b>${esc(fire.total)}</b>`,
    };
  }
  const on = Number(master.loadsOn) || 0;
  const total = Number(master.loadsTotal) || 0;
  return {
    percent: total > 0 ? Math.round((100 * on) / total) : 0,
    grey: false,
    rest: true,
    label: `включено: <b>${esc(on)}</b> из <b>${esc(total)}</b>${fire ? ` · последнее в ${esc(fire.time)}` : ''}`,
  };
}

function trigsHTML(master) {
  const ids = list(master.triggers);
  if (!ids.length) return '<div class="trigger none">не назначены</div>';
  return ids.map((id) => {
    const device = deviceById(id);
    const kind = !device ? ' missing' : isOn(device) ? ' on' : '';
    const name = device ? device.name : 'нет в конфигурации контроллера';
    return `<div class="trigger${kind}"><span class="trigger-name">${esc(name)}</span><code>${esc(id)}</code></div>`;
  }).join('');
}

function sceneHTML(master) {
  const ids = list(master.snapshot);
  if (!ids.length) return 'сцена ещё не запомнена — первое нажатие включит все';
  const names = ids.map((id) => deviceById(id)?.name ?? id).join(', ');
  return `В сцене запомнено: <b>${esc(ids.length)}</b><div class="scene-names" title="${esc(names)}">${esc(names)}</div>`;
}

function lastHTML(master) {
  const fire = master.lastFire;
  if (!fire) return 'Срабатываний ещё не было';
  const lead = fire.inProgress ? 'Идёт с ' : 'Последнее срабатывание: ';
  return `${lead}${esc(fire.time)} · источник ${esc(fire.source)}`;
}

// Success shows nothing here: progress and result arrive as events.
async function fireMaster(button, id, action) {
  button.disabled = true;
  try {
    await api('/api/masters/fire', 'POST', { id, action });
  } catch (err) {
    toast(err.message, 'err');
  } finally {
    button.disabled = false;
  }
}

function onMasterGridClick(ev) {
  const button = ev.target.closest('button');
  const card = button?.closest('.master-card');
  if (!card) return;
  if ('fire' in button.dataset) {
    fireMaster(button, card.dataset.id, button.dataset.fire);
    return;
  }
  const master = S.masters.find((m) => m.id === card.dataset.id);
  if ('edit' in button.dataset && master) openEditor(master);
}

// ---------------------------------------------------------------- master editor

function openEditor(master) {
  const m = master ?? {};
  S.editor = {
    id: m.id ?? '',
    name: m.name ?? '',
    mode: m.mode || 'toggle',
    enabled: m.enabled !== false,
    debounceMs: m.debounceMs || 300,
    stepMs: m.stepMs ?? 0,
    edge: m.edge || 'rising',
    triggers: new Set(list(m.triggers)),
    loads: [...list(m.loads)],
  };
  const editor = S.editor;
  $('#editorTitle').textContent = master ? `Мастер-выключатель: ${editor.name}` : 'Новый мастер-выключатель';
  $('#eName').value = editor.name;
  $('#eDebounce').value = editor.debounceMs;
  $('#eStep').value = editor.stepMs;
  setCheck($('#eEnabled'), editor.enabled);
  chooseMode(editor.mode);
  $('#btnDeleteMaster').hidden = !master;
  $('#mastersList').hidden = true;
  $('#masterEditor').hidden = false;
  renderEditor();
  window.scrollTo({ top: 0, behavior: 'smooth' });
}

function closeEditor() {
  endDrag();
  S.editor = null;
  $('#masterEditor').hidden = true;
  $('#mastersList').hidden = false;
}

function chooseMode(mode) {
  S.editor.mode = mode;
  choose($('#eMode'), (b) => b.dataset.mode === mode);
  updateModeNote();
}

function updateModeNote() {
  $('#modeNote').innerHTML = lookup(MODE_NOTE, S.editor.mode) ?? '';
}

function renderEditor() {
  const editor = S.editor;
  if (!editor) return;
  const inputs = S.devices.filter((d) => !d.controllable);
  $('#eTriggers').innerHTML = inputs.length
    ? inputs.map((d) => triggerChipHTML(d, editor.triggers.has(d.id))).join('')
    : '<span class="muted small">Дискретных входов в конфигурации контроллера не найдено.</span>';
  const available = S.devices.filter((d) => d.controllable && !editor.loads.includes(d.id));
  const bound = editor.loads.map((id) => deviceById(id) ?? absentDevice(id));
  fillChipList('avail', available, 'Все управляемые устройства уже привязаны');
  fillChipList('bound', bound, 'Перетащите устройства сюда');
}

const CHIP_LIST = { avail: ['#listAvail', '#cntAvail'], bound: ['#listBound', '#cntBound'] };

function fillChipList(zone, devices, emptyText) {
  const [listSelector, countSelector] = CHIP_LIST[zone];
  $(listSelector).innerHTML = devices.length
    ? devices.map((d) => chipHTML(d, zone)).join('')
    : `<div class="col-empty">${emptyText}</div>`;
  $(countSelector).textContent = devices.length;
}

// Stands in for a bound device the controller no longer reports, so that
// saving keeps the binding.
function absentDevice(id) {
  return {
    id,
    name: `${id} — нет в конфигурации`,
    type: String(id).split('_')[0].toLowerCase(),
    typeTitle: 'отсутствует',
    absent: true,
  };
}

function triggerChipHTML(device, selected) {
  return `<button type="button" class="trigger-chip${selected ? ' selected' : ''}" data-id="${esc(device.id)}">
    <span class="tick"><svg><use href="#i-check"/></svg></span>
    <span>${esc(device.name)}</span><code>${esc(device.id)}</code></button>`;
}

function chipHTML(device, zone) {
  return `<div class="chip${device.absent ? ' absent' : ''}" data-id="${esc(device.id)}" data-zone="${zone}" title="Перетащите или щёлкните дважды">
    ${iconBox(device.type)}
    <div class="chip-text">
      <div class="chip-name">${esc(device.name)}</div>
      <div class="chip-sub">${esc(device.typeTitle || device.type)} · <code>${esc(device.id)}</code></div>
    </div>
    <svg class="grip"><use href="#i-grab"/></svg></div>`;
}

function onTriggerChipClick(ev) {
  const chip = ev.target.closest('.trigger-chip');
  if (!chip || !S.editor) return;
  const triggers = S.editor.triggers;
  const id = chip.dataset.id;
  if (triggers.has(id)) triggers.delete(id);
  else triggers.add(id);
  chip.classList.toggle('selected', triggers.has(id));
}

// Dragging is built on pointer events rather than the browser's own drag and
// drop, so that it works alike with mouse, pen and finger.
let drag = null;

function onChipPointerDown(ev) {
  const chip = ev.target.closest('.chip');
  // One drag at a time: a second finger neither takes over nor strands the ghost.
  if (!chip || ev.button !== 0 || !S.editor || drag || !ev.isPrimary) return;
  const box = chip.getBoundingClientRect();
  drag = {
    pointerId: ev.pointerId,
    id: chip.dataset.id,
    chip,
    ghost: null,
    grabX: ev.clientX - box.left,
    grabY: ev.clientY - box.top,
    width: box.width,
    startX: ev.clientX,
    startY: ev.clientY,
    started: false,
  };
}

function onPointerMove(ev) {
  if (!drag || ev.pointerId !== drag.pointerId) return;
  // A mouse released outside the window sends no pointerup.
  if (ev.pointerType === 'mouse' && ev.buttons === 0) {
    endDrag();
    return;
  }
  if (!drag.started) {
    if (Math.hypot(ev.clientX - drag.startX, ev.clientY - drag.startY) < DRAG_THRESHOLD_PX) return;
    beginDrag();
    ev.preventDefault();
  }
  drag.ghost.style.left = `${ev.clientX - drag.grabX}px`;
  drag.ghost.style.top = `${ev.clientY - drag.grabY}px`;
  const over = colUnder(ev.clientX, ev.clientY);
  for (const col of $$('#masterEditor .col')) col.classList.toggle('over', col === over);
}

function beginDrag() {
  drag.started = true;
  drag.chip.classList.add('dragging');
  const ghost = drag.chip.cloneNode(true);
  ghost.classList.remove('dragging');
  ghost.classList.add('ghost');
  ghost.style.width = `${drag.width}px`;
  document.body.append(ghost);
  drag.ghost = ghost;
}

function onPointerUp(ev) {
  if (!drag || ev.pointerId !== drag.pointerId) return;
  const { id, started } = drag;
  endDrag();
  if (!started || !S.editor) return;
  const col = colUnder(ev.clientX, ev.clientY);
  if (col) moveDevice(id, col.dataset.zone, ev);
}

function endDrag() {
  if (!drag) return;
  drag.chip.classList.remove('dragging');
  drag.ghost?.remove();
  for (const col of $$('#masterEditor .col')) col.classList.remove('over');
  drag = null;
}

const colUnder = (x, y) => document.elementFromPoint(x, y)?.closest('.col[data-zone]') ?? null;

function onChipDoubleClick(ev) {
  const chip = ev.target.closest('.chip');
  if (!chip || !S.editor) return;
  moveDevice(chip.dataset.id, chip.dataset.zone === 'bound' ? 'avail' : 'bound');
}

function moveDevice(id, zone, ev) {
  const loads = S.editor.loads;
  const current = loads.indexOf(id);
  if (zone === 'bound') {
    let at = ev ? dropPosition(id, ev) : loads.length;
    if (current >= 0) {
      if (at > current) at -= 1;
      loads.splice(current, 1);
    }
    loads.splice(Math.min(at, loads.length), 0, id);
  } else if (current >= 0) {
    loads.splice(current, 1);
  }
  renderEditor();
}

// Where a drop at the pointer goes in the bound list: before the chip under
// the pointer when over its upper half, after it when over its lower half,
// and at the end anywhere else. The dragged chip never serves as the mark.
function dropPosition(id, ev) {
  const loads = S.editor.loads;
  const chip = document.elementFromPoint(ev.clientX, ev.clientY)?.closest('#listBound .chip');
  const at = chip && chip.dataset.id !== id ? loads.indexOf(chip.dataset.id) : -1;
  if (at < 0) return loads.length;
  const box = chip.getBoundingClientRect();
  return ev.clientY < box.top + box.height / 2 ? at : at + 1;
}

function bindAll() {
  const editor = S.editor;
  const added = S.devices.filter((d) => d.controllable && !editor.loads.includes(d.id)).map((d) => d.id);
  editor.loads.push(...added);
  renderEditor();
  toast(added.length ? `Добавлено устройств: ${added.length}` : 'Все устройства уже привязаны');
}

function unbindAll() {
  const editor = S.editor;
  const removed = editor.loads.length;
  if (!removed) {
    toast('Список привязанных пуст');
    return;
  }
  editor.loads = [];
  renderEditor();
  toast(`Убрано устройств: ${removed}`);
}

// The button stays disabled while the request runs: a second click would
// otherwise save a new master twice.
async function saveMaster() {
  const editor = S.editor;
  const body = {
    id: editor.id,
    name: $('#eName').value.trim(),
    enabled: isChecked($('#eEnabled')),
    mode: editor.mode,
    edge: editor.edge,
    debounceMs: wholeNumber($('#eDebounce').value) || 300,
    stepMs: Math.max(0, wholeNumber($('#eStep').value) || 0),
    triggers: [...editor.triggers],
    loads: [...editor.loads],
  };
  if (!body.name) {
    toast('Укажите название мастер-выключателя', 'err');
    return;
  }
  if (!body.loads.length) {
    toast('Перетащите хотя бы одно устройство в правое окно', 'err');
    return;
  }
  const button = $('#btnSaveMaster');
  button.disabled = true;
  try {
    S.masters = list(await api('/api/masters', 'POST', body));
    renderMasters();
    closeEditor();
    toast('Мастер-выключатель сохранён', 'ok');
  } catch (err) {
    toast(err.message, 'err');
  } finally {
    button.disabled = false;
  }
}

async function deleteMaster() {
  const editor = S.editor;
  if (!confirm(`Удалить мастер-выключатель «${editor.name}»?`)) return;
  try {
    S.masters = list(await api('/api/masters/delete', 'POST', { id: editor.id }));
    renderMasters();
    closeEditor();
    toast('Мастер-выключатель удалён', 'ok');
  } catch (err) {
    toast(err.message, 'err');
  }
}

// ---------------------------------------------------------------- start

function bindControls() {
  for (const tab of $$('.tab')) tab.addEventListener('click', () => showView(tab.dataset.view));
  bindCheck($('#mTls'));
  bindCheck($('#eEnabled'));

  $('#mVersion').addEventListener('click', (ev) => {
    const button = ev.target.closest('button');
    if (button) choose($('#mVersion'), (b) => b === button);
  });
  $('#mLogin').addEventListener('input', updateTopicSample);
  $('#btnConnect').addEventListener('click', saveBroker);
  $('#loginForm').addEventListener('submit', logIn);
  $('#btnLogout').addEventListener('click', logOut);
  $('#btnSetPassword').addEventListener('click', setPassword);
  $('#btnRemovePassword').addEventListener('click', removePassword);
  $('#btnSaveWeb').addEventListener('click', saveWeb);
  $('#logBox').addEventListener('scroll', onLogScroll);
  $('#btnClearLog').addEventListener('click', clearLog);

  $('#devSearch').addEventListener('input', renderDevices);
  $('#devFilter').addEventListener('change', renderDevices);
  $('#deviceGroups').addEventListener('click', (ev) => {
    const control = ev.target.closest('.dev-switch');
    if (control) switchDevice(control);
  });

  $('#masterGrid').addEventListener('click', onMasterGridClick);
  $('#btnAddMaster').addEventListener('click', () => openEditor(null));

  $('#eMode').innerHTML = Object.entries(MODE_LABEL)
    .map(([mode, label]) => `<button type="button" data-mode="${mode}">${label}</button>`)
    .join('');
  $('#eMode').addEventListener('click', (ev) => {
    const button = ev.target.closest('button');
    if (button && S.editor) chooseMode(button.dataset.mode);
  });
  $('#eTriggers').addEventListener('click', onTriggerChipClick);
  const binder = $('#masterEditor .binder');
  binder.addEventListener('pointerdown', onChipPointerDown);
  binder.addEventListener('dblclick', onChipDoubleClick);
  document.addEventListener('pointermove', onPointerMove);
  document.addEventListener('pointerup', onPointerUp);
  document.addEventListener('pointercancel', endDrag);
  $('#btnAllRight').addEventListener('click', bindAll);
  $('#btnAllLeft').addEventListener('click', unbindAll);
  $('#btnSaveMaster').addEventListener('click', saveMaster);
  $('#btnCancelMaster').addEventListener('click', closeEditor);
  $('#btnDeleteMaster').addEventListener('click', deleteMaster);
}

// What a start does once the service lets the page in. Nothing works before
// a broker is set, so the first of them opens its form; a later one, after a
// login the page asked for on its way, keeps the view where it was.
let sessionOpened = false;

async function openSession() {
  const loaded = await loadState();
  if (S.locked) return;
  if (loaded && !sessionOpened && !S.mqtt.host) showView('connection');
  if (loaded) renderEditor();
  sessionOpened = true;
  loadAccess();
  connectStream();
}

async function start() {
  bindControls();
  renderFoot();
  renderAccess();
  if (await loginNeeded()) lock();
  else await openSession();
}

start();
