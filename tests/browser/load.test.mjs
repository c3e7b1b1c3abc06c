// A device that changes while the page is still loading: the page's first
// read of the state is held back until the change has happened, then answered
// with what it read before it, and the card still ends up showing the change
// although that device sends nothing more.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { DESKTOP } from './support/page.mjs';
import { waitUntil } from './support/processes.mjs';
import { withPage } from './support/suite.mjs';

const DEVICE = 'switch_2';

// Holds the page's first GET /api/state with the answer the service gave it;
// later reads pass. `answered` settles once that answer is in hand, `release`
// lets it go.
async function holdFirstStateRead(page) {
  let release;
  const released = new Promise((resolve) => {
    release = resolve;
  });
  let answer;
  const answered = new Promise((resolve) => {
    answer = resolve;
  });
  let held = false;
  await page.route('**/api/state', async (route) => {
    if (held) {
      await route.continue();
      return;
    }
    held = true;
    const response = await route.fetch();
    answer();
    await released;
    await route.fulfill({ response });
  });
  return { answered, release };
}

describe('an event while the page loads', { timeout: 120_000 }, () => {
  const env = withPage({ viewport: null });

  it('reaches the card although the state read before it answers afterwards', async () => {
    const { browser, stack } = env;
    const state = async () => (await stack.service.api('/api/devices')).find((d) => d.id === DEVICE).state;
    assert.equal(await state(), 'False');

    const page = await browser.newPage({ viewport: DESKTOP });
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    const { answered, release } = await holdFirstStateRead(page);
    await page.goto(stack.service.url);
    await answered;

    stack.simulator.set(DEVICE, true);
    await waitUntil(async () => await state() === 'True', 10_000, () => `${DEVICE} never went on`);
    release();

    const card = `.device-card[data-id="${DEVICE}"]`;
    await page.locator(card).waitFor();
    await page.locator(`${card}.on`).waitFor({ timeout: 10_000 });
    assert.deepEqual(errors, []);
  });
});
