// How long the page takes to redraw the devices view: after a `device` event
// (one device changes state) with 2,000 devices and with an ordinary building
// of 50, each beside the page as it was drawn at REFERENCE_COMMIT, measured in
// the same run in interleaved rounds; and, with 2,000 devices, after a
// keystroke in the search field. Runs the browser tests' stack (mosquitto, the
// controller simulator with a generated building, the service of
// $QZV_BUILD_DIR) and Debian's Chromium, and prints Markdown tables.
//
//   QZV_BUILD_DIR=build node bench/page_redraw.mjs [repetitions]
//
// Measured in the page, in performance.now() time, from the start of the
// change to three marks:
//   start   — a `device` event: the moment the stream's `device` message reaches
//             the page (a listener registered before the page's own);
//             a keystroke: the key event's timeStamp.
//   script  — the redraw's DOM changes are done (first MutationObserver
//             callback on #deviceGroups, which runs once the handler returned);
//   layout  — style and layout of the changed DOM computed (read at once from
//             the observer, which forces them);
//   frame   — the next frame drawn: a task queued from the requestAnimationFrame
//             callback that follows, which runs after that frame's paint.
// The goal (50 ms) applies to `frame`, what the user waits for; it includes
// up to one frame interval (16.7 ms) of waiting for the frame to begin.
//
// The reference page is this service's page with its files (index.html,
// app.css, app.js, app/*.js) as they were at REFERENCE_COMMIT, read from git
// and handed to the browser in place of the service's own.
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { DESKTOP, launchBrowser, openPage } from '../tests/browser/support/page.mjs';
import { startStack } from '../tests/browser/support/stack.mjs';

const REPETITIONS = Number(process.argv[2] ?? 30);
const ROUNDS = 3;
const WARM_UP = 3;
const GOAL_MS = 50;
// The page before large buildings were drawn without the panels' blur.
const REFERENCE_COMMIT = '14f10c1';
// `relaysInTurn` relays are switched by the controller itself, on and off in turn.
const LARGE = {
  label: '2,000 devices',
  args: [
    '--switches', '500', '--relays', '500', '--dimmers', '300', '--pwm', '200', '--dali', '200', '--inputs', '300',
  ],
  devices: 2000,
  relaysInTurn: 100,
};
const ORDINARY = {
  label: '50 devices',
  args: ['--switches', '15', '--relays', '15', '--dimmers', '10', '--inputs', '10'],
  devices: 50,
  relaysInTurn: 15,
};
const repoRoot = path.resolve(import.meta.dirname, '..');

// Installed before the page's script runs: notes when each stream message
// arrives, when each key goes down, and whether the stream is open.
function installProbes() {
  window.redrawProbe = { messageAt: 0, keyAt: 0, pending: null, streamOpen: false };
  const NativeEventSource = window.EventSource;
  window.EventSource = class extends NativeEventSource {
    constructor(...args) {
      super(...args);
      this.addEventListener('open', () => { window.redrawProbe.streamOpen = true; });
      this.addEventListener('message', (e) => {
        if (e.data.startsWith('{"type":"device",')) window.redrawProbe.messageAt = performance.now();
      });
    }
  };
  document.addEventListener('keydown', (e) => { window.redrawProbe.keyAt = e.timeStamp; }, true);
}

// Arms the marks for the next redraw of #deviceGroups; `startKey` names the
// probe field holding the change's start.
function armRedraw(startKey) {
  const box = document.querySelector('#deviceGroups');
  window.redrawProbe.pending = new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      observer.disconnect();
      const start = window.redrawProbe[startKey];
      const script = performance.now();
      box.getBoundingClientRect();
      document.body.offsetHeight; // eslint-disable-line no-unused-expressions
      const layout = performance.now();
      requestAnimationFrame(() => setTimeout(() => {
        resolve({ script: script - start, layout: layout - start, frame: performance.now() - start });
      }, 0));
    });
    observer.observe(box, { childList: true, subtree: true, attributes: true, characterData: true });
  });
}

// A redraw that never comes (a lost event) ends the run instead of stalling it.
const REDRAW_TIMEOUT_MS = 20_000;

async function measure(page, startKey, change) {
  await page.evaluate(armRedraw, startKey);
  await change();
  const timer = new AbortController();
  const timeout = sleep(REDRAW_TIMEOUT_MS, null, { signal: timer.signal }).then(() => {
    throw new Error(`no redraw within ${REDRAW_TIMEOUT_MS} ms (${startKey})`);
  });
  try {
    return await Promise.race([page.evaluate(() => window.redrawProbe.pending), timeout]);
  } finally {
    timer.abort();
    timeout.catch(() => {});
  }
}

// What `step` returned on each of `count` repetitions after the warm-up.
async function repeat(count, step) {
  const runs = [];
  for (let i = 0; i < WARM_UP + count; i++) {
    const result = await step();
    if (i >= WARM_UP) runs.push(result);
  }
  return runs;
}

const pageFiles = new Map();

// The page's file at `pathname` as it was at REFERENCE_COMMIT.
function referenceFile(pathname) {
  const file = pathname === '/' ? '/index.html' : pathname;
  if (!pageFiles.has(file)) {
    pageFiles.set(file, execFileSync('git', ['show', `${REFERENCE_COMMIT}:src/web/assets${file}`], { cwd: repoRoot }));
  }
  const contentType = { '.html': 'text/html', '.css': 'text/css' }[path.extname(file)] ?? 'text/javascript';
  return { body: pageFiles.get(file), contentType };
}

const isPageFile = (url) => url.pathname === '/' || /^\/app(\.css|\.js|\/[\w-]+\.js)$/.test(url.pathname);

// Opens the devices view with the probes installed, with the page's files of
// this build or, for `reference`, those of REFERENCE_COMMIT.
async function openProbedPage(browser, stack, building, reference) {
  const page = await openPage(browser, stack.service.url, DESKTOP);
  if (reference) {
    await page.route(isPageFile, (route) => route.fulfill(referenceFile(new URL(route.request().url()).pathname)));
  }
  await page.addInitScript(installProbes);
  await page.reload();
  await page.locator('#devCount', { hasText: String(building.devices) }).waitFor();
  // The reference page opens its stream only after it has read the state:
  // an event sent before would not reach it.
  await page.waitForFunction(() => window.redrawProbe.streamOpen);
  return page;
}

// `device` events on this build's page and on the reference page, in
// interleaved rounds so that a change of the machine's load falls on both.
async function deviceEvents(browser, building) {
  const stack = await startStack({ building });
  let switched = 0;
  const runs = { reference: [], current: [] };
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const variant of ['reference', 'current']) {
        const page = await openProbedPage(browser, stack, building, variant === 'reference');
        runs[variant].push(...await repeat(Math.ceil(REPETITIONS / ROUNDS), () => {
          const n = switched++;
          const relay = `relay_${(n % building.relaysInTurn) + 1}`;
          const on = Math.floor(n / building.relaysInTurn) % 2 === 0;
          return measure(page, 'messageAt', () => stack.simulator.set(relay, on));
        }));
        if (page.errors.length) throw new Error(`page errors: ${page.errors.join('; ')}`);
        await page.close();
      }
    }
  } finally {
    await stack.stop();
  }
  return runs;
}

// Keystrokes in the search field on this build's page.
async function keystrokes(browser, building) {
  const stack = await startStack({ building });
  try {
    const page = await openProbedPage(browser, stack, building, false);
    await page.focus('#devSearch');
    // "1" narrows the list to the devices with a 1 in their name or identifier;
    // Backspace brings all of them back.
    const runs = await repeat(REPETITIONS, async () => [
      await measure(page, 'keyAt', () => page.keyboard.press('1')),
      await measure(page, 'keyAt', () => page.keyboard.press('Backspace')),
    ]);
    if (page.errors.length) throw new Error(`page errors: ${page.errors.join('; ')}`);
    return { runs, shown: await page.textContent('#devSummary') };
  } finally {
    await stack.stop();
  }
}

function percentile(sorted, share) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
}

function tableRows({ label, runs }) {
  return ['script', 'layout', 'frame'].map((mark) => {
    const sorted = runs.map((r) => r[mark]).sort((a, b) => a - b);
    const [p50, p95, max] = [percentile(sorted, 0.5), percentile(sorted, 0.95), sorted.at(-1)];
    const goal = mark === 'frame' ? (max <= GOAL_MS ? 'met' : p95 <= GOAL_MS ? 'met at p95, max over' : 'missed') : '';
    return `| ${label} | ${mark} | ${p50.toFixed(1)} | ${p95.toFixed(1)} | ${max.toFixed(1)} | ${goal} |`;
  });
}

const p50 = (runs) => percentile(runs.map((r) => r.frame).sort((a, b) => a - b), 0.5);

const loadBefore = os.loadavg();
let browser;
try {
  browser = await launchBrowser();
  const large = await deviceEvents(browser, LARGE);
  const ordinary = await deviceEvents(browser, ORDINARY);
  const typing = await keystrokes(browser, LARGE);

  console.log(`Devices view: redraw times in ms over ${REPETITIONS} repetitions`);
  console.log(`(headless Chromium ${browser.version()}, ${DESKTOP.width}×${DESKTOP.height}; `
    + `summary after the keystrokes: "${typing.shown}")\n`);
  console.log(`\`device\` event, frame p50 beside the page at ${REFERENCE_COMMIT} `
    + `(same run, ${ROUNDS} interleaved rounds):\n`);
  console.log(`| building | reference p50 | this page p50 | this / reference | goal ≤ ${GOAL_MS} ms at 2,000 |`);
  console.log('|---|---:|---:|---:|---|');
  for (const [building, runs] of [[LARGE, large], [ORDINARY, ordinary]]) {
    const [reference, current] = [p50(runs.reference), p50(runs.current)];
    const goal = building === LARGE ? (current <= GOAL_MS ? 'met' : 'missed') : '';
    console.log(`| ${building.label} | ${reference.toFixed(1)} | ${current.toFixed(1)} | `
      + `${(current / reference).toFixed(2)} | ${goal} |`);
  }
  console.log(`\nThis page with ${LARGE.label}:\n`);
  console.log(`| change | until | p50 | p95 | max | goal ≤ ${GOAL_MS} ms |`);
  console.log('|---|---|---:|---:|---:|---|');
  for (const result of [
    { label: '`device` event (one relay changes state)', runs: large.current },
    { label: 'search keystroke "1" (all 2,000 → fewer shown)', runs: typing.runs.map(([narrowing]) => narrowing) },
    { label: 'search keystroke Backspace (all 2,000 shown again)', runs: typing.runs.map(([, widening]) => widening) },
  ]) {
    console.log(tableRows(result).join('\n'));
  }
  const loadAfter = os.loadavg();
  console.log(`\nLoad average (1 min) before: ${loadBefore[0].toFixed(2)}, after: ${loadAfter[0].toFixed(2)}`);
} finally {
  await browser?.close();
}
