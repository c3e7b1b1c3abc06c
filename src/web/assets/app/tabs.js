// The tabs along the top, each showing one view.
import { $$ } from './dom.js';
import { followLog } from './log.js';

export function showView(name) {
  for (const tab of $$('.tab')) tab.classList.toggle('active', tab.dataset.view === name);
  for (const view of $$('.view')) view.hidden = view.id !== `view-${name}`;
  if (name === 'log') followLog();
}

export function bindTabs() {
  for (const tab of $$('.tab')) tab.addEventListener('click', () => showView(tab.dataset.view));
}
