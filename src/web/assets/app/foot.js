// The footer: who made the program, its version and build time.
import { $ } from './dom.js';
import { esc } from './markup.js';
import { S } from './state.js';

const MAKER_NOTICE = '© QZV — мастер-выключатели для ПЛК';

function formatBuildTime(text) {
  const time = new Date(text);
  if (Number.isNaN(time.getTime())) return text;
  return time
    .toLocaleString('ru-RU', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' })
    .replace(',', '');
}

export function renderFoot() {
  const items = [esc(MAKER_NOTICE)];
  if (S.version) items.push(`версия ${esc(S.version)}`);
  if (S.buildTime) items.push(`сборка ${esc(formatBuildTime(S.buildTime))}`);
  $('#foot').innerHTML = items.map((item) => `<span class="item">${item}</span>`).join(' <span class="sep">·</span> ');
}
