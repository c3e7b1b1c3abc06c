// A burst of state changes while the page cannot read its stream: the
// service drops what the stream has no room for and says so, and the page
// reads the whole state again, so no card is left showing a stale state.
import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Child, waitUntil } from './support/processes.mjs';
import { LOGIN } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

const FINAL = { switch_1: true, switch_2: false, relay_1: true };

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

// Keeps the page's thread busy until the returned function is called, as a
// frozen tab: the browser then stops taking the stream once its buffers are
// full. The page asks a loopback server of the test's own whether to go on.
async function freeze(page) {
  let released = false;
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
    response.end(released ? 'go' : 'wait');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const frozen = page.evaluate((url) => {
    for (;;) {
      const ask = new XMLHttpRequest();
      ask.open('GET', url, false); // synchronous: nothing else runs meanwhile
      ask.send();
      if (ask.responseText === 'go') return;
      for (const until = Date.now() + 100; Date.now() < until;);
    }
  }, `http://127.0.0.1:${server.address().port}/`);
  return async () => {
    released = true;
    await frozen;
    server.close();
  };
}

// Events the service's streams had no room for, so far.
async function droppedEvents(service) {
  const metrics = await (await fetch(new URL('/metrics', service.url))).text();
  return Number(/^qzv_stream_events_dropped_total (\d+)$/m.exec(metrics)[1]);
}

const shows = (states) => Object.entries(FINAL).every(([id, on]) => states[id] === (on ? 'True' : 'False'));

describe('a burst the page could not follow', { timeout: 300_000 }, () => {
  const env = withPage();

  it('ends with every card in the state the service shows', async () => {
    const { page, stack } = env;
    // The browser buffers a good deal for a frozen tab: bursts grow until
    // the stream is full when the final states come, so that their events
    // are dropped and only the resync can bring them.
    for (let rounds = 2000; ; rounds *= 2) {
      assert.ok(rounds <= 64_000, 'no burst filled the stream');
      const thaw = await freeze(page);
      let finalDropped;
      try {
        await burst(stack.broker, rounds);
        await waitQuiet(stack.service);
        const droppedBefore = await droppedEvents(stack.service);
        for (const [id, on] of Object.entries(FINAL)) stack.simulator.set(id, on);
        await waitUntil(async () => shows(await loadStates(stack.service)), 10_000,
          () => 'the final states never arrived');
        finalDropped = await droppedEvents(stack.service) > droppedBefore;
      } finally {
        await thaw();
      }
      for (const [id, on] of Object.entries(FINAL)) {
        await page.locator(`.device-card${on ? '.on' : ':not(.on)'}[data-id="${id}"]`).waitFor({ timeout: 10_000 });
      }
      if (finalDropped) break;
    }
    assert.deepEqual(page.errors, []);
  });
});
