// A page left open while the service restarts shows the restarted service's
// state without being reloaded, although the event stream replays nothing of
// what happened while it was down.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { waitForPill } from './support/page.mjs';
import { BUILDING } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

describe('the service restarted under an open page', { timeout: 180_000 }, () => {
  const env = withPage();

  it('reads the whole state again once the stream is back', async () => {
    const { page, stack } = env;
    assert.equal(await page.textContent('#devCount'), String(BUILDING.length));
    await page.evaluate(() => {
      window.sameDocument = true;
    });

    // Restarted without its broker, the service has no devices and sends no
    // event about them: only a fresh read of the state can show that.
    await stack.broker.stop();
    await stack.service.stop();
    await stack.service.start();

    await page.locator('#devCount', { hasText: /^0$/ }).waitFor({ timeout: 30_000 });
    assert.match(await page.textContent('#deviceGroups'), /^Устройств нет\./);
    assert.ok(await page.evaluate(() => window.sameDocument), 'the page was reloaded');

    // With the broker back the devices arrive on the reopened stream.
    await stack.broker.start();
    await waitForPill(page, 'Подключено', 60_000);
    await page.locator('#devCount', { hasText: String(BUILDING.length) }).waitFor({ timeout: 30_000 });
    assert.deepEqual(page.errors, []);
  });
});
