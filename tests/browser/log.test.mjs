// The log tab: bounded at 300 lines, following new lines only while the
// reader is at the bottom, and cleared on screen only.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { showTab } from './support/page.mjs';
import { LOGIN } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

// Every switched device writes one line "<topic> ← <payload>" into the log.
async function writeLogLines(service, count) {
  for (let i = 0; i < count; i++) await service.api('/api/devices/set', { id: 'switch_1', on: i % 2 === 0 });
}

// Writes a line no other line equals and waits until the page shows it last.
async function writeMarkerLine(service, page, id) {
  await service.api('/api/devices/set', { id, on: true });
  await page.locator('#logBox .line').last().filter({ hasText: `${id}/State ← True` }).waitFor();
}

const lineCount = (page) => page.locator('#logBox .line').count();
const distanceFromBottom = (page) => page.$eval('#logBox', (box) => box.scrollHeight - box.scrollTop - box.clientHeight);

describe('log tab', { timeout: 120_000 }, () => {
  const env = withPage();

  it('shows new lines at the bottom, also those that came while the tab was hidden', async () => {
    const { page, stack } = env;
    const before = await lineCount(page);
    await writeLogLines(stack.service, 60);
    await page.waitForFunction((n) => document.querySelectorAll('#logBox .line').length >= n, before + 60);
    await showTab(page, 'log');
    assert.ok((await distanceFromBottom(page)) <= 1);
    const last = page.locator('#logBox .line').last();
    assert.equal(await last.textContent(), `${await last.locator('.time').textContent()} ${LOGIN}/v1/client/devices/switch_1/State ← False`);
    assert.match(await last.getAttribute('class'), /^line info$/);
  });

  it('keeps 300 lines and leaves a reader of older lines where they are', async () => {
    const { page, stack } = env;
    await page.$eval('#logBox', (box) => {
      box.scrollTop = 0;
    });
    await writeLogLines(stack.service, 300);
    await writeMarkerLine(stack.service, page, 'relay_1');
    assert.equal(await lineCount(page), 300);
    assert.ok((await distanceFromBottom(page)) > 40, 'the box jumped to the bottom');

    await page.$eval('#logBox', (box) => {
      box.scrollTop = box.scrollHeight;
    });
    await writeMarkerLine(stack.service, page, 'switch_2');
    assert.ok((await distanceFromBottom(page)) <= 1, 'the box did not follow the new line');
    assert.equal(await lineCount(page), 300);
  });

  it('clears the screen only: a reload shows the service log again', async () => {
    const { page } = env;
    await page.click('#btnClearLog');
    assert.equal(await lineCount(page), 0);
    await page.reload();
    await showTab(page, 'log');
    assert.equal(await lineCount(page), 300);
    assert.deepEqual(page.errors, []);
  });
});
