// A burst of state changes while the page cannot read its stream: the
// service drops what the stream has no room for and says so, and the page
// reads the whole state again, so no card is left showing a stale state.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Child, waitUntil } from './support/processes.mjs';
import { LOGIN } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

const FINAL = { switch_1: true, switch_2: false, relay_1: true };
// Long enough for a burst to pass and its final states to reach the service.
const STALL_MS = 12_000;

// Every load flips `rounds` times, published straight to the broker as fast
// as it takes them (the simulator waits for each acknowledgement).
async function burst(broker, rounds) {
  const publishers = Object.keys(FINAL).map((id, i) => new Child('mosquitto_pub', 'sh', [
    '-c',
    `seq ${rounds} | awk '{ print ($1 + ${i}) % 2 }' | ` +
      `mosquitto_pub -l -q 0 ${broker.clientArgs().join(' ')} -t ${LOGIN}/v1/server/devices/${id}/State`,
  ]));
  for (const { code } of await Promise.all(publishers.map((p) => p.exited))) assert.equal(code, 0);
}

async function loadStates(service) {
  const devices = await service.api('/api/devices');
  return Object.fromEntries(devices.map((d) => [d.id, d.state]));
}

// Waits until the service's devices stop changing.
async function waitQuiet(service) {
  let before = '';
  for (let polls = 0; polls < 60; polls++) {
    const now = JSON.stringify(await service.api('/api/devices'));
    if (now === before) return;
    before = now;
    await sleep(300);
  }
  assert.fail('the service kept changing');
}

const shows = (states) => Object.entries(FINAL).every(([id, on]) => states[id] === (on ? 'True' : 'False'));

describe('a burst the page could not follow', { timeout: 180_000 }, () => {
  const env = withPage();

  it('ends with every card in the state the service shows', async () => {
    const { page, stack } = env;
    let stateReads = 0;
    page.on('request', (request) => {
      if (new URL(request.url()).pathname === '/api/state') stateReads++;
    });
    // The browser's buffers take a burst up to some size: bursts grow until
    // one overflows the stream.
    for (let rounds = 2000; ; rounds *= 2) {
      assert.ok(rounds <= 32_000, 'no burst overflowed the stream');
      const readsBefore = stateReads;
      const stallEnds = Date.now() + STALL_MS;
      // The page's thread is busy: the browser stops taking the stream once
      // its buffers are full, as a frozen tab does.
      const stalled = page.evaluate((ms) => {
        const end = Date.now() + ms;
        while (Date.now() < end);
      }, STALL_MS);
      await burst(stack.broker, rounds);
      // Once the burst has passed, the final states: their events are
      // dropped too while the page still cannot read.
      await waitQuiet(stack.service);
      for (const [id, on] of Object.entries(FINAL)) stack.simulator.set(id, on);
      await waitUntil(async () => shows(await loadStates(stack.service)), 10_000, () => 'the final states never arrived');
      assert.ok(Date.now() < stallEnds, 'the burst outlasted the stall');
      await stalled;

      for (const [id, on] of Object.entries(FINAL)) {
        await page.locator(`.device-card${on ? '.on' : ':not(.on)'}[data-id="${id}"]`).waitFor({ timeout: 10_000 });
      }
      if (stateReads > readsBefore) break;
    }
    assert.deepEqual(page.errors, []);
  });
});
