// Logging in and out, and the login form that stands in for the tabs while
// the service wants a password.
import { renderAccess } from './access.js';
import { api } from './api.js';
import { $, toast } from './dom.js';
import { openSession } from './session.js';
import { S } from './state.js';
import { closeStream } from './stream.js';

// Whether the service wants a password that this browser has not given. A
// service out of reach, or one without logins, wants none.
export async function loginNeeded() {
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
export function lock() {
  if (S.locked) return;
  S.locked = true;
  closeStream();
  renderLock();
  $('#loginPass').focus();
}

export function renderLock() {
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

export function bindLogin() {
  $('#loginForm').addEventListener('submit', logIn);
  $('#btnLogout').addEventListener('click', logOut);
}
