// What moves on the page: nothing when the system asks for less motion, and
// neither the panels' blur, the drifting glow nor any endless animation once a
// large building's cards are shown.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { showTab } from './support/page.mjs';
import { withPage } from './support/suite.mjs';

// The page's threshold (LARGE_BUILDING_CARDS in app/devices.js) and one more
// card: 300 switches and a relay.
const LARGE_BUILDING = { args: ['--switches', '300', '--relays', '1'], devices: 301 };

const runningAnimations = (page) => page.evaluate(() => document.getAnimations().length);

// How the page draws what the large-building class changes.
const look = (page) => page.evaluate(() => ({
  large: document.body.classList.contains('large-building'),
  blur: getComputedStyle(document.querySelector('#deviceGroups .group')).backdropFilter,
  glow: getComputedStyle(document.body, '::before').animationPlayState,
  running: document.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName).sort(),
}));

describe('less motion when asked for', { timeout: 120_000 }, () => {
  const env = withPage();

  it('runs no animation at all, not even when a view is opened', async () => {
    const { page } = env;
    assert.ok(await runningAnimations(page) > 0, 'the page moves by default');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal(await runningAnimations(page), 0);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body, '::before').animationName), 'none');
    await showTab(page, 'masters');
    await showTab(page, 'devices');
    assert.equal(await runningAnimations(page), 0);
    assert.deepEqual(page.errors, []);
  });
});

describe('a large building', { timeout: 120_000 }, () => {
  const env = withPage({ building: LARGE_BUILDING });

  it('drops the blur and the drift above the threshold and brings them back below it', async () => {
    const { page } = env;
    await page.locator('#devCount', { hasText: String(LARGE_BUILDING.devices) }).waitFor();
    const large = { large: true, blur: 'none', glow: 'paused', running: [] };
    const ordinary = { large: false, blur: 'blur(9px)', glow: 'running', running: ['blink', 'drift', 'mark-pulse'] };
    assert.deepEqual(await look(page), large);
    // Exactly the threshold's 300 cards are not a large building yet.
    await page.fill('#devSearch', 'switch_');
    assert.equal(await page.textContent('#devSummary'), 'показано 300 из 301 · включено 0');
    assert.deepEqual(await look(page), ordinary);
    await page.fill('#devSearch', '');
    assert.deepEqual(await look(page), large);
    assert.deepEqual(page.errors, []);
  });
});
