// The connection tab's backup: the settings downloaded as a file, and such a
// file loaded back after the user confirmed what it replaces.
import { fetchFile, postFile } from './api.js';
import { $, bindCheck, isChecked, setCheck, toast, withButton } from './dom.js';
import { loadIntegration } from './integration.js';
import { applyFreshSnapshot } from './snapshot.js';
import { S } from './state.js';

const DEFAULT_WEB_ADDR = ':8477'; // what the service makes of a blank web address
let chosen = null; // the file awaiting confirmation: { text, count }

// "1 мастер-выключатель", "3 мастер-выключателя", "5 мастер-выключателей".
export function mastersCount(n) {
  const tens = n % 100;
  const ones = n % 10;
  let ending = 'ей';
  if (ones === 1 && tens !== 11) ending = 'ь';
  else if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) ending = 'я';
  return `${n} мастер-выключател${ending}`;
}

// A member of the file's object as the service reads it: the key without
// regard to case, the last one when several match.
function member(object, name) {
  const key = Object.keys(object).findLast((k) => k.toLowerCase() === name.toLowerCase());
  return key === undefined ? undefined : object[key];
}

const webAddrOf = (settings) => {
  const addr = member(settings, 'webAddr');
  return typeof addr === 'string' && addr.trim() ? addr : DEFAULT_WEB_ADDR;
};

// The file's settings when it looks like a settings file; null for anything
// the service will refuse, which then names the fault itself.
function readSettings(text) {
  let settings;
  try {
    settings = JSON.parse(text);
  } catch {
    return null;
  }
  if (settings === null || typeof settings !== 'object' || Array.isArray(settings)) return null;
  const masters = member(settings, 'masters') ?? [];
  return Array.isArray(masters) ? { settings, count: masters.length } : null;
}

function downloadSettings() {
  return withButton($('#btnExport'), async () => {
    const file = await fetchFile('/api/settings/export');
    const url = URL.createObjectURL(new Blob([file.text], { type: 'application/json' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = file.name ?? 'qzv-masterswitch.json';
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  });
}

function closeConfirm() {
  chosen = null;
  $('#importConfirm').hidden = true;
}

async function askToReplace(text, { settings, count }) {
  const current = JSON.parse((await fetchFile('/api/settings/export')).text);
  chosen = { text, count };
  $('#importQuestion').textContent =
    `Заменить ${mastersCount(S.masters.length)} на ${mastersCount(count)} из файла?`;
  const fileAddr = webAddrOf(settings);
  $('#importWebAddrField').hidden = fileAddr === webAddrOf(current);
  $('#importWebAddrText').textContent = fileAddr;
  setCheck($('#importWebAddr'), false);
  $('#importConfirm').hidden = false;
  $('#importConfirm').scrollIntoView({ block: 'nearest' });
}

function restore(text, takeWebAddr) {
  const query = takeWebAddr ? '?takeWebAddr=1' : '';
  return applyFreshSnapshot(() => postFile(`/api/settings/import${query}`, text));
}

async function fileChosen() {
  const input = $('#importFile');
  const file = input.files[0];
  input.value = ''; // the same file chosen again is a new choice
  if (!file) return;
  closeConfirm();
  await withButton($('#btnImport'), async () => {
    const text = await file.text();
    const read = readSettings(text);
    if (read) await askToReplace(text, read);
    else await restore(text, false); // refused: the service says why
  });
}

function confirmRestore() {
  return withButton($('#btnImportConfirm'), async () => {
    const takeWebAddr = !$('#importWebAddrField').hidden && isChecked($('#importWebAddr'));
    const { text, count } = chosen;
    await restore(text, takeWebAddr);
    closeConfirm();
    loadIntegration();
    toast(`Настройки загружены: ${mastersCount(count)}`, 'ok');
  });
}

export function bindBackup() {
  bindCheck($('#importWebAddr'));
  $('#btnExport').addEventListener('click', downloadSettings);
  $('#btnImport').addEventListener('click', () => $('#importFile').click());
  $('#importFile').addEventListener('change', fileChosen);
  $('#btnImportConfirm').addEventListener('click', confirmRestore);
  $('#btnImportCancel').addEventListener('click', closeConfirm);
}
