// How long the page takes to redraw the devices view while 2,000 devices are
// listed: after a `device` event (one device changes state) and after a
// keystroke in the search field. Runs the browser tests' stack (mosquitto, the
// controller simulator with a generated building, the service of
// $QZV_BUILD_DIR) and Debian's Chromium, and prints a Markdown table.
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
import os from 'node:os';

import { DESKTOP, launchBrowser, openPage } from '../tests/browser/support/page.mjs';
import { startStack } from '../tests/browser/support/stack.mjs';

const REPETITIONS = Number(process.argv[2] ?? 30);
const WARM_UP = 3;
const GOAL_MS = 50;
const BUILDING = {
  args: ['--switches', '500', '--relays', '500', '--dimmers', '300', '--pwm', '200', '--dali', '200', '--inputs', '300'],
  devices: 2000,
};

// Installed before the page's script runs: notes when each stream message
// arrives and when each key goes down.
function installProbes() {
  window.redrawProbe = { messageAt: 0, keyAt: 0, pending: null };
  const NativeEventSource = window.EventSource;
  window.EventSource = class extends NativeEventSource {
    constructor(...args) {
      super(...args);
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

async function measure(page, startKey, change) {
  await page.evaluate(armRedraw, startKey);
  await change();
  return page.evaluate(() => window.redrawProbe.pending);
}

// What `step` returned on each repetition after the warm-up.
async function repeat(step) {
  const runs = [];
  for (let i = 0; i < WARM_UP + REPETITIONS; i++) {
    const result = await step(i);
    if (i >= WARM_UP) runs.push(result);
  }
  return runs;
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

const loadBefore = os.loadavg();
const stack = await startStack({ building: BUILDING });
let browser;
try {
  browser = await launchBrowser();
  const page = await openPage(browser, stack.service.url, DESKTOP);
  await page.addInitScript(installProbes);
  await page.reload();
  await page.locator('#devCount', { hasText: String(BUILDING.devices) }).waitFor();

  // Relays are switched by the controller itself, on and off in turn.
  const deviceEvent = await repeat((i) =>
    measure(page, 'messageAt', () => stack.simulator.set(`relay_${(i % 100) + 1}`, i % 200 < 100)));
  await page.focus('#devSearch');
  // "1" narrows the list to the devices with a 1 in their name or identifier;
  // Backspace brings all 2,000 back.
  const keystrokes = await repeat(async () => [
    await measure(page, 'keyAt', () => page.keyboard.press('1')),
    await measure(page, 'keyAt', () => page.keyboard.press('Backspace')),
  ]);
  const shown = await page.textContent('#devSummary');
  if (page.errors.length) throw new Error(`page errors: ${page.errors.join('; ')}`);

  console.log(`Devices view with ${BUILDING.devices} devices: redraw times in ms over ${REPETITIONS} repetitions`);
  console.log(`(headless Chromium ${browser.version()}, ${DESKTOP.width}×${DESKTOP.height}; summary after the run: "${shown}")\n`);
  console.log(`| change | until | p50 | p95 | max | goal ≤ ${GOAL_MS} ms |`);
  console.log('|---|---|---:|---:|---:|---|');
  for (const result of [
    { label: '`device` event (one relay changes state)', runs: deviceEvent },
    { label: 'search keystroke "1" (all 2,000 → fewer shown)', runs: keystrokes.map(([narrowing]) => narrowing) },
    { label: 'search keystroke Backspace (all 2,000 shown again)', runs: keystrokes.map(([, widening]) => widening) },
  ]) {
    console.log(tableRows(result).join('\n'));
  }
  const loadAfter = os.loadavg();
  console.log(`\nLoad average (1 min) before: ${loadBefore[0].toFixed(2)}, after: ${loadAfter[0].toFixed(2)}`);
} finally {
  await browser?.close();
  await stack.stop();
}
