// The editor on a phone: loads are bound and ordered with a finger.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';

import { PHONE, chipIds, showTab, touchDragChip } from './support/page.mjs';
import { withPage } from './support/suite.mjs';

describe('binding loads by touch', { timeout: 120_000 }, () => {
  const env = withPage({ viewport: PHONE });

  before(async () => {
    await showTab(env.page, 'masters');
    await env.page.click('#btnAddMaster');
  });

  it('moves and orders chips dragged by a finger', async () => {
    const { page } = env;
    const chip = (listId, id) => page.locator(`#${listId} .chip[data-id="${id}"]`);
    // Below 900 px the lists stack: both must be on screen for one gesture.
    await page.locator('#listBound').scrollIntoViewIfNeeded();

    await touchDragChip(page, chip('listAvail', 'relay_1'), page.locator('#listBound'));
    assert.deepEqual(await chipIds(page, 'listBound'), ['relay_1']);
    await touchDragChip(page, chip('listAvail', 'switch_1'), chip('listBound', 'relay_1'), 'upper');
    assert.deepEqual(await chipIds(page, 'listBound'), ['switch_1', 'relay_1']);
    await touchDragChip(page, chip('listBound', 'switch_1'), page.locator('#listAvail'));
    assert.deepEqual(await chipIds(page, 'listBound'), ['relay_1']);
    assert.ok(await page.isHidden('.chip.ghost'), 'the ghost stayed behind');
    assert.deepEqual(page.errors, []);
  });
});
