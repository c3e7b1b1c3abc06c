// Debian's Chromium driven by playwright-core, and the few gestures the
// tests share. playwright-core never downloads a browser: it drives the one
// scripts/install-deps installs.
import { chromium } from 'playwright-core';

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Each launch runs with a fresh temporary profile of its own.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.QZV_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
}

export const DESKTOP = { width: 1280, height: 900 };
export const PHONE = { width: 390, height: 844 };

// Loads the page in a browser context of its own, which shares no cookies
// with any other; a phone has a touch screen. Script errors are collected in
// `page.errors` for the tests to check, the paths it asked for in
// `page.requested`.
async function loadPage(browser, url, viewport) {
  const page = await browser.newPage({ viewport, hasTouch: viewport === PHONE, isMobile: viewport === PHONE });
  page.errors = [];
  page.requested = [];
  page.on('pageerror', (err) => page.errors.push(err.message));
  page.on('request', (request) => page.requested.push(new URL(request.url()).pathname));
  await page.goto(url);
  return page;
}

// Opens the page and waits until its first state read has been applied.
export async function openPage(browser, url, viewport = DESKTOP) {
  const page = await loadPage(browser, url, viewport);
  await page.locator('#connText').filter({ hasNotText: 'инициализация…' }).waitFor();
  return page;
}

// Opens the page of a service that asks for its password, and waits until
// the page asks for it too.
export async function openLoginPage(browser, url, viewport = DESKTOP) {
  const page = await loadPage(browser, url, viewport);
  await page.locator('#loginForm').waitFor();
  return page;
}

export function showTab(page, view) {
  return page.click(`.tab[data-view="${view}"]`);
}

export function waitForToast(page, text) {
  return page.locator('.toast', { hasText: text }).first().waitFor();
}

// Waits until the connection pill reads exactly `label` ("Подключено" is
// part of "Не подключено", so no substring match serves). The page learns of
// a lost connection only from the status sent every 5 seconds, and the
// service reconnects by itself: hence the wide window.
export function waitForPill(page, label, timeout = 30_000) {
  return page.waitForFunction((text) => document.querySelector('#connText b')?.textContent === text, label, { timeout });
}

export function waitForPillOtherThan(page, label, timeout = 30_000) {
  return page.waitForFunction((text) => document.querySelector('#connText b')?.textContent !== text, label, { timeout });
}

// Where a drag of `chip` onto `target` starts and ends: it grabs the chip a
// third in from its left and drops over the target's upper or lower
// quarter, or its middle.
async function dragPath(chip, target, where) {
  const from = await chip.boundingBox();
  const to = await target.boundingBox();
  const share = { upper: 1 / 4, middle: 1 / 2, lower: 3 / 4 }[where];
  return {
    x0: from.x + from.width / 3, y0: from.y + from.height / 2,
    x1: to.x + to.width / 3, y1: to.y + to.height * share,
  };
}

const DRAG_STEPS = 12;

// Drags with the mouse, moving in steps as a hand does.
export async function dragChip(page, chip, target, where = 'middle') {
  const { x0, y0, x1, y1 } = await dragPath(chip, target, where);
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x1, y1, { steps: DRAG_STEPS });
  await page.mouse.up();
}

// The same gesture with a finger, through the browser's own touch input.
export async function touchDragChip(page, chip, target, where = 'middle') {
  const { x0, y0, x1, y1 } = await dragPath(chip, target, where);
  const input = await page.context().newCDPSession(page);
  const touch = (type, points) => input.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  await touch('touchStart', [{ x: x0, y: y0 }]);
  for (let step = 1; step <= DRAG_STEPS; step++) {
    const share = step / DRAG_STEPS;
    await touch('touchMove', [{ x: x0 + (x1 - x0) * share, y: y0 + (y1 - y0) * share }]);
  }
  await touch('touchEnd', []);
  await input.detach();
}

// Identifiers of the chips in one of the editor's lists, top to bottom.
export function chipIds(page, listId) {
  return page.$$eval(`#${listId} .chip`, (chips) => chips.map((chip) => chip.dataset.id));
}

// Records every text the progress label of a master's card shows from now
// on, and marks the card, so that a test can tell whether it was rebuilt.
export function watchMasterCard(page, masterId) {
  return page.evaluate((id) => {
    const card = [...document.querySelectorAll('.master-card')].find((c) => c.dataset.id === id);
    card.watched = true;
    window.progressLabels = [];
    const label = card.querySelector('.progress-label');
    new MutationObserver(() => window.progressLabels.push(label.textContent)).observe(label, {
      childList: true, subtree: true, characterData: true,
    });
  }, masterId);
}
