// The editor's chips: the inputs to pick as triggers, and the devices to
// drag between the available and the bound list.
import { $ } from './dom.js';
import { esc, iconBox } from './markup.js';

const CHIP_LIST = { avail: ['#listAvail', '#cntAvail'], bound: ['#listBound', '#cntBound'] };

export function fillChipList(zone, devices, emptyText) {
  const [listSelector, countSelector] = CHIP_LIST[zone];
  $(listSelector).innerHTML = devices.length
    ? devices.map((d) => chipHTML(d, zone)).join('')
    : `<div class="col-empty">${emptyText}</div>`;
  $(countSelector).textContent = devices.length;
}

// Stands in for a bound device the controller no longer reports, so that
// saving keeps the binding.
export function absentDevice(id) {
  return {
    id,
    name: `${id} — нет в конфигурации`,
    type: String(id).split('_')[0].toLowerCase(),
    typeTitle: 'отсутствует',
    absent: true,
  };
}

export function triggerChipHTML(device, selected) {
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
