// The connection to the broker as the header's pill and the status grid show it.
import { $ } from './dom.js';
import { esc } from './markup.js';
import { S } from './state.js';
import { lookup } from './values.js';

const STATE_LABEL = {
  connected: 'Подключено', connecting: 'Подключение…', error: 'Ошибка', disconnected: 'Не подключено',
};

const stateLabel = (state) => (state ? lookup(STATE_LABEL, state) ?? state : '—');
const orDash = (value) => (value === undefined || value === null || value === '' ? '—' : esc(value));

export function renderConn() {
  const status = S.status;
  $('#conn').className = `conn ${status.state || 'disconnected'}`;
  $('#connText').innerHTML = `<b>${esc(stateLabel(status.state))}</b>${status.broker ? ` · ${esc(status.broker)}` : ''}`;
}

export function renderStatus() {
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
