// The ways a master can switch its loads, as the cards and the editor name them.
import { lookup } from './values.js';

export const MODE_LABEL = {
  toggle: 'Переключение', restore: 'Сцена', off: 'Только выкл.', on: 'Только вкл.',
};
export const MODE_NOTE = {
  toggle: '<b>Переключение.</b> Если включена хотя бы одна нагрузка — гаснут все; если всё погашено — включаются все.',
  restore: '<b>Сцена.</b> Перед выключением запоминается, какие светильники горели. При следующем нажатии включаются <b>только они</b>, а не всё подряд. Если снимка ещё нет, включаются все.',
  off: '<b>Только выключение.</b> Любое нажатие гасит все привязанные устройства.',
  on: '<b>Только включение.</b> Любое нажатие включает все привязанные устройства.',
};

export const modeLabel = (mode) => lookup(MODE_LABEL, mode) ?? mode;
