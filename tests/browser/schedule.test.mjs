// The editor's schedule section against the real service: times of the week
// set by mouse, keyboard and finger are stored as typed, the card names the
// next firing the service works out by its own clock, and the service's
// refusal of an incomplete time reaches the user.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';

import { PHONE, openPage, showTab, waitForToast } from './support/page.mjs';
import { withPage } from './support/suite.mjs';

const SHORT_DAY = ['пн', 'вт', 'ср', 'чт', 'пт', 'сб', 'вс'];
const MASTER = {
  id: '', name: 'Вечер', enabled: true, mode: 'off', edge: 'rising',
  debounceMs: 300, stepMs: 0, triggers: [], loads: ['switch_1', 'switch_2'],
};

const card = (page) => page.locator('#masterGrid .master-card').first();
const entries = (page) => page.locator('#eSchedule .sched-entry');
const dayToggle = (entry, day) => entry.locator(`.day[data-day="${day}"]`);

// An entry as the editor shows it, in the shape the service stores.
async function shownEntry(entry) {
  return {
    at: await entry.locator('.sched-at').inputValue(),
    days: await entry
      .locator('.day[aria-pressed="true"]')
      .evaluateAll((days) => days.map((d) => Number(d.dataset.day))),
    action: await entry.locator('.sched-action').inputValue(),
  };
}

async function shownSchedule(page) {
  const shown = [];
  for (const entry of await entries(page).all()) shown.push(await shownEntry(entry));
  return shown;
}

// The editor closes once the service has taken the master; a notice of an
// earlier save may still be on screen, so it proves nothing.
async function save(page, click = (button) => button.click()) {
  await click(page.locator('#btnSaveMaster'));
  await page.locator('#masterEditor').waitFor({ state: 'hidden' });
}

describe('a master\'s schedule in the editor', { timeout: 180_000 }, () => {
  const env = withPage();
  let masterId;

  const storedMaster = async () => (await env.stack.service.api('/api/masters')).find((m) => m.id === masterId);

  before(async () => {
    [{ id: masterId }] = await env.stack.service.api('/api/masters', MASTER);
    await showTab(env.page, 'masters');
  });

  it('stores the entries as set, and the card names the next firing the service works out', async () => {
    const { page } = env;
    const nextLine = card(page).locator('[data-part="next"]');
    assert.ok(await nextLine.isHidden(), 'a master without a schedule shows a next firing');
    await card(page).locator('[data-edit]').click();
    assert.equal(await entries(page).count(), 0);

    for (let i = 0; i < 3; i++) await page.click('#btnAddSchedule');
    // A new entry fires at 23:00 every day by the master's mode, and takes the focus.
    assert.deepEqual(await shownSchedule(page), Array(3).fill({ at: '23:00', days: [], action: '' }));
    assert.ok(await entries(page).nth(2).locator('.sched-at').evaluate((input) => input === document.activeElement));

    const [first, second, third] = await entries(page).all();
    await first.locator('.sched-at').fill('07:30');
    for (const day of [1, 3, 5]) await dayToggle(first, day).click();
    await dayToggle(first, 3).click();
    await first.locator('.sched-action').selectOption('on');
    await second.locator('.sched-at').fill('12:00');
    await dayToggle(second, 2).click();
    // The keyboard toggles a day as the pointer does.
    await third.locator('.sched-at').fill('18:45');
    await dayToggle(third, 6).focus();
    await page.keyboard.press('Space');
    await dayToggle(third, 7).focus();
    await page.keyboard.press('Enter');
    await third.locator('.sched-action').selectOption('off');

    await second.locator('.sched-remove').click();
    const expected = [
      { at: '07:30', days: [1, 5], action: 'on' },
      { at: '18:45', days: [6, 7], action: 'off' },
    ];
    assert.deepEqual(await shownSchedule(page), expected);
    await save(page);

    const stored = await storedMaster();
    assert.deepEqual(stored.schedule, expected);
    // Whichever entry comes first by the service's clock, it is one of these on one of its days.
    const next = stored.nextScheduled;
    const entry = expected.find((e) => e.at === next.at);
    assert.ok(entry?.days.includes(next.day), `next firing ${JSON.stringify(next)} is no entry's`);
    await nextLine.filter({ hasText: `следующее: ${SHORT_DAY[next.day - 1]} ${next.at}` }).waitFor();

    await card(page).locator('[data-edit]').click();
    assert.deepEqual(await shownSchedule(page), expected);
    await page.click('#btnCancelMaster');
  });

  it('shows the service\'s refusal of a time left incomplete, and stores nothing', async () => {
    const { page } = env;
    const before = (await storedMaster()).schedule;
    await card(page).locator('[data-edit]').click();
    // Clearing a part of the time leaves the picker without a value.
    await entries(page).nth(1).locator('.sched-at').focus();
    await page.keyboard.press('Backspace');
    assert.equal(await entries(page).nth(1).locator('.sched-at').inputValue(), '');

    await page.click('#btnSaveMaster');
    await waitForToast(page, 'поле «schedule[1].at»: ожидается время ЧЧ:ММ от 00:00 до 23:59');
    assert.ok(await page.isVisible('#masterEditor'));
    assert.deepEqual((await storedMaster()).schedule, before);
    await page.click('#btnCancelMaster');
  });

  it('clears the stored schedule once every entry is removed, and a disabled master names no next firing', async () => {
    const { page } = env;
    await card(page).locator('[data-edit]').click();
    await page.click('#eEnabled');
    await save(page);
    await card(page).locator('[data-part="next"]').waitFor({ state: 'hidden' });
    assert.equal((await storedMaster()).nextScheduled, undefined);

    await card(page).locator('[data-edit]').click();
    await page.click('#eEnabled');
    while (await entries(page).count()) await entries(page).first().locator('.sched-remove').click();
    await save(page);
    const stored = await storedMaster();
    assert.equal(stored.schedule, undefined);
    assert.equal(stored.nextScheduled, undefined);
    assert.ok(await card(page).locator('[data-part="next"]').isHidden());
    assert.deepEqual(page.errors, []);
  });

  it('takes a schedule by touch on a phone, with toggles a fingertip can hit', async () => {
    const page = await openPage(env.browser, env.stack.service.url, PHONE);
    await showTab(page, 'masters');
    await card(page).locator('[data-edit]').tap();
    await page.locator('#btnAddSchedule').tap();
    const entry = entries(page).first();
    await entry.locator('.sched-at').fill('06:15');
    for (const day of [1, 2, 3, 4, 5]) await dayToggle(entry, day).tap();
    await dayToggle(entry, 2).tap();

    const viewport = page.viewportSize();
    for (const toggle of await entry.locator('.day').all()) {
      const box = await toggle.boundingBox();
      assert.ok(box.width >= 36 && box.height >= 40, `a day toggle of ${box.width}×${box.height} px`);
      assert.ok(box.x >= 0 && box.x + box.width <= viewport.width, 'a day toggle lies outside the window');
    }
    const remove = await entry.locator('.sched-remove').boundingBox();
    assert.ok(remove.x + remove.width <= viewport.width, 'the remove button lies outside the window');

    await save(page, (button) => button.tap());
    assert.deepEqual((await storedMaster()).schedule, [{ at: '06:15', days: [1, 3, 4, 5], action: '' }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
