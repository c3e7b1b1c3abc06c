// The access tab: the page's password, its host names and HTTPS.
import { api } from './api.js';
import { $, toast, withButton } from './dom.js';
import { renderLock } from './login.js';
import { S } from './state.js';
import { list } from './values.js';

export function renderAccess() {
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

export async function loadAccess() {
  try {
    applyWeb(await api('/api/web'));
  } catch (err) {
    toast(`Не удалось загрузить настройки доступа: ${err.message}`, 'err');
  }
}

// The service renews this browser's session with a new password, so the
// page goes on without a login.
function sendPassword(button, next, done) {
  return withButton(button, async () => {
    const answer = await api('/api/password', 'POST', { current: $('#aCurrent').value, new: next });
    $('#aCurrent').value = '';
    $('#aNew').value = '';
    S.passwordSet = Boolean(answer?.passwordSet);
    renderAccess();
    toast(done, 'ok');
  });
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

function saveWeb() {
  return withButton($('#btnSaveWeb'), async () => {
    const body = {
      hosts: $('#aHosts').value.split(/[\s,]+/).filter(Boolean),
      tlsCert: $('#aCert').value.trim(),
      tlsKey: $('#aKey').value.trim(),
    };
    const web = await api('/api/web', 'POST', body);
    applyWeb(web);
    toast(web?.notice || 'Настройки доступа сохранены', 'ok');
  });
}

export function bindAccess() {
  $('#btnSetPassword').addEventListener('click', setPassword);
  $('#btnRemovePassword').addEventListener('click', removePassword);
  $('#btnSaveWeb').addEventListener('click', saveWeb);
}
