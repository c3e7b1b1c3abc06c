// A flood of state changes while the page is frozen: the service drops what
// its stream has no room for and says so, and the page reads the whole state
// again, so that no card is left showing a stale state.
import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { Child, waitUntil } from './support/processes.mjs';
import { LOGIN } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

const LOADS = ['switch_1', 'switch_2', 'relay_1'];
// Other devices, whose changes flood the stream meanwhile, by property.
const FLOOD = { dimmer_1: 'Enabled', discrete_2: 'State' };

// Every flooding device flips `rounds` times, published straight to the
// broker as fast as it takes them (the simulator waits for each acknowledgement).
async function flood(broker, rounds) {
  const publishers = Object.entries(FLOOD).map(([id, property]) => new Child('mosquitto_pub', 'sh', [
    '-c',
    `seq ${rounds} | awk '{ print $1 % 2 }' | ` +
      `mosquitto_pub -l -q 0 ${broker.clientArgs().join(' ')} -t ${LOGIN}/v1/server/devices/${id}/${property}`,
  ]));
  for (const { code } of await Promise.all(publishers.map((p) => p.exited))) assert.equal(code, 0);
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

// Events the service's streams had no room for, so far.
async function droppedEvents(service) {
  const metrics = await (await fetch(new URL('/metrics', service.url))).text();
  return Number(/^qzv_stream_events_dropped_total (\d+)$/m.exec(metrics)[1]);
}

async function states(service) {
  const devices = await service.api('/api/devices');
  return Object.fromEntries(devices.map((d) => [d.id, d.state]));
}

// Keeps the page's thread busy until the returned function is called, as a
// frozen tab. The page asks a loopback server of the test's own whether to go on.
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

describe('a flood the page could not follow', { timeout: 300_000 }, () => {
  const env = withPage();

  it('ends with every card in the state the service shows', async () => {
    const { page, stack } = env;
    // What the browser received of the stream, frame by frame.
    const frames = [];
    const devtools = await page.context().newCDPSession(page);
    await devtools.send('Network.enable');
    devtools.on('Network.eventSourceMessageReceived', ({ data }) => frames.push(JSON.parse(data)));

    // Floods grow until one swallows a load's final change: then only the
    // resync can have brought it to the page.
    for (let rounds = 1000, on = true; ; rounds *= 2, on = !on) {
      assert.ok(rounds <= 64_000, 'no flood swallowed a change of the loads');
      const final = on ? 'True' : 'False';
      frames.length = 0;
      const thaw = await freeze(page);
      try {
        // The loads change once the flood overflows the stream, or after it.
        const droppedBefore = await droppedEvents(stack.service);
        let flooded = false;
        const flooding = flood(stack.broker, rounds).finally(() => {
          flooded = true;
        });
        await waitUntil(async () => flooded || await droppedEvents(stack.service) > droppedBefore, 60_000,
          () => 'the flood never ended');
        for (const id of LOADS) stack.simulator.set(id, on);
        await flooding;
        await waitQuiet(stack.service);
        await waitUntil(async () => {
          const now = await states(stack.service);
          return LOADS.every((id) => now[id] === final);
        }, 10_000, () => 'the loads never changed');
      } finally {
        await thaw();
      }
      const shown = await states(stack.service);
      for (const id of Object.keys(shown)) {
        const look = shown[id] === 'True' ? '.on' : ':not(.on)';
        await page.locator(`.device-card${look}[data-id="${id}"]`).waitFor({ timeout: 10_000 });
      }
      const received = new Map();
      for (const frame of frames) if (frame.type === 'device') received.set(frame.data.id, frame.data.state);
      if (LOADS.some((id) => received.get(id) !== final)) break;
    }
    assert.deepEqual(page.errors, []);
  });
});
