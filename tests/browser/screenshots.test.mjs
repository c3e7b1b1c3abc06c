// Every tab, and the editor, on a desktop and on a phone: nothing may stick
// out past the right edge of the window. The screenshots are kept for a look
// by eye (QZV_SCREENSHOT_DIR, build/browser-screenshots by default).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { before, describe, it } from 'node:test';

import { DESKTOP, PHONE, openPage, showTab } from './support/page.mjs';
import { withPage } from './support/suite.mjs';

const screenshotDir = process.env.QZV_SCREENSHOT_DIR
  ?? path.resolve(import.meta.dirname, '../../build/browser-screenshots');

const SAMPLE_MASTERS = [
  {
    id: '', name: 'Прихожая и кухня — весь свет при входе', enabled: true, mode: 'toggle', edge: 'rising',
    debounceMs: 300, stepMs: 0, triggers: ['discrete_1'], loads: ['switch_1', 'switch_2', 'dimmer_1'],
  },
  {
    id: '', name: 'Уходя', enabled: false, mode: 'restore', edge: 'rising',
    debounceMs: 300, stepMs: 0, triggers: ['discrete_2', 'discrete_9'], loads: ['relay_1', 'switch_1', 'relay_9'],
  },
];

// Elements whose right edge lies beyond the window, as "tag.class" texts.
function elementsPastRightEdge(page) {
  return page.evaluate(() => [...document.querySelectorAll('body *')]
    .filter((el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.right > window.innerWidth + 0.5;
    })
    .map((el) => `${el.tagName.toLowerCase()}.${el.className?.baseVal ?? el.className}`));
}

describe('layout on desktop and phone', { timeout: 180_000 }, () => {
  const env = withPage({ viewport: null });

  before(async () => {
    const { service } = env.stack;
    for (const master of SAMPLE_MASTERS) await service.api('/api/masters', master);
    const [first] = await service.api('/api/masters');
    await service.api('/api/masters/fire', { id: first.id, action: 'on' });
    fs.mkdirSync(screenshotDir, { recursive: true });
  });

  for (const [device, viewport] of [['desktop', DESKTOP], ['phone', PHONE]]) {
    it(`fits every view into ${viewport.width} px (${device})`, async () => {
      const page = await openPage(env.browser, env.stack.service.url, viewport);
      const shoot = async (name) => {
        await page.waitForTimeout(500); // the view's fade-in
        await page.screenshot({ path: path.join(screenshotDir, `${name}-${viewport.width}.png`), fullPage: true });
        assert.deepEqual(await elementsPastRightEdge(page), [], `${name} at ${viewport.width} px`);
      };
      for (const view of ['devices', 'masters', 'connection', 'log']) {
        await showTab(page, view);
        await shoot(view);
      }
      await showTab(page, 'masters');
      await page.locator('#masterGrid .master-card').nth(1).locator('[data-edit]').click();
      await shoot('editor');
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});
