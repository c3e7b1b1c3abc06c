// Pieces of markup the views share. Every text that comes from the service
// passes through esc before it becomes markup.
import { lookup } from './values.js';

const HTML_ENTITY = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => HTML_ENTITY[c]);
}

const ICONS = {
  switch: 'i-switch', relay: 'i-relay', discrete: 'i-discrete',
  pwm: 'i-pwm', dimmer: 'i-dimmer', daligroup: 'i-dali',
};

const iconFor = (type) => lookup(ICONS, type) ?? 'i-bolt';
const icon = (name) => `<svg class="ico"><use href="#${esc(name)}"/></svg>`;
export const iconBox = (type, lit) => `<span class="icon-box${lit ? ' lit' : ''}">${icon(iconFor(type))}</span>`;
