// Finding elements, the page's own switches and selectors, and notices.

export const $ = (selector) => document.querySelector(selector);
export const $$ = (selector) => Array.from(document.querySelectorAll(selector));

export function toast(text, kind = '') {
  const box = document.createElement('div');
  box.className = kind ? `toast ${kind}` : 'toast';
  box.textContent = text;
  $('#toasts').append(box);
  setTimeout(() => {
    box.classList.add('out');
    setTimeout(() => box.remove(), 320);
  }, 4200);
}

export const isChecked = (el) => el.classList.contains('on');
export function setCheck(el, on) {
  el.classList.toggle('on', on);
  el.setAttribute('aria-checked', String(on));
}
export function bindCheck(el) {
  const flip = () => setCheck(el, !isChecked(el));
  el.addEventListener('click', flip);
  el.addEventListener('keydown', (ev) => {
    if (ev.key !== ' ' && ev.key !== 'Enter') return;
    ev.preventDefault();
    flip();
  });
}

// Runs a request with its button disabled, so that a second click cannot send
// it twice, and tells what went wrong in a notice.
export async function withButton(button, request) {
  button.disabled = true;
  try {
    await request();
  } catch (err) {
    toast(err.message, 'err');
  } finally {
    button.disabled = false;
  }
}

// Marks the one button of a segmented selector that `isChosen` picks.
export function choose(selector, isChosen) {
  for (const button of selector.children) button.classList.toggle('active', isChosen(button));
}
