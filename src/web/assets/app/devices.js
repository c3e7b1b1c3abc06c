// The devices tab: every device of the controller, grouped by type, with a
// switch on each one the service can switch.
import { api } from './api.js';
import { CONFIG_TOPIC_SUFFIX } from './connection.js';
import { $, setCheck, toast } from './dom.js';
import { esc, iconBox } from './markup.js';
import { deviceById, isOn, S } from './state.js';
import { lookup } from './values.js';

const TYPE_ORDER = ['switch', 'relay', 'dimmer', 'pwm', 'daligroup', 'discrete'];
const GROUP_TITLE = {
  switch: 'Выключатели', relay: 'Реле', dimmer: 'Диммеры',
  pwm: 'ШИМ-каналы', daligroup: 'DALI-группы', discrete: 'Дискретные входы',
};

export function renderTypeFilter() {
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

// Past this many cards shown, the look is what a change of one card costs: the
// browser blurs again the backdrop of panels thousands of cards tall over the
// drifting glow, and each frame of an endless animation checks where every
// card lies; about 100 ms a frame at 2,000 cards. Such a page gets plain
// panels and no endless animation (the large-building class, app.css), while an
// ordinary building keeps its look.
const LARGE_BUILDING_CARDS = 300;

export function renderDevices() {
  const all = S.devices;
  const shown = visibleDevices();
  document.body.classList.toggle('large-building', shown.length > LARGE_BUILDING_CARDS);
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

// One device changed (`device` replaced `previous`, which is absent for a
// device new to the list): its card alone is redrawn where that suffices.
export function redrawDevice({ previous, device }) {
  if (!previous || !redrawDeviceState(previous, device)) renderDevices();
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

export function bindDevices() {
  $('#devSearch').addEventListener('input', renderDevices);
  $('#devFilter').addEventListener('change', renderDevices);
  $('#deviceGroups').addEventListener('click', (ev) => {
    const control = ev.target.closest('.dev-switch');
    if (control) switchDevice(control);
  });
}
