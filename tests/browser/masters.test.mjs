// The masters tab and the editor, one master's life: created by dragging its
// loads into order, fired by a pressed button with its card following live,
// turned into a scene that editing keeps, refused while the broker is away,
// and deleted after a question.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';

import {
  chipIds, dragChip, showTab, waitForPill, waitForPillOtherThan, waitForToast, watchMasterCard,
} from './support/page.mjs';
import { withPage } from './support/suite.mjs';

const chip = (page, listId, id) => page.locator(`#${listId} .chip[data-id="${id}"]`);
const masterCard = (page) => page.locator('#masterGrid .master-card').first();
const cardPart = (page, name) => masterCard(page).locator(`[data-part="${name}"]`);

describe('a master from creation to deletion', { timeout: 180_000 }, () => {
  const env = withPage();
  let masterId;

  const storedMaster = async () => (await env.stack.service.api('/api/masters')).find((m) => m.id === masterId);

  before(async () => {
    await showTab(env.page, 'masters');
  });

  it('starts with no masters', async () => {
    const { page } = env;
    assert.equal(await page.textContent('#msCount'), '0');
    assert.match(await page.textContent('#masterGrid'), /Мастер-выключателей пока нет\./);
  });

  it('creates a master whose loads were dragged into the bound list in a chosen order', async () => {
    const { page, stack } = env;
    await page.click('#btnAddMaster');
    assert.equal(await page.textContent('#editorTitle'), 'Новый мастер-выключатель');
    assert.ok(await page.isHidden('#btnDeleteMaster'));
    assert.deepEqual(await chipIds(page, 'listAvail'), ['dimmer_1', 'relay_1', 'switch_2', 'switch_1']);
    assert.equal(await page.textContent('#listBound'), 'Перетащите устройства сюда');

    await page.click('#eTriggers .trigger-chip[data-id="discrete_1"]');
    await dragChip(page, chip(page, 'listAvail', 'switch_2'), page.locator('#listBound'));
    assert.deepEqual(await chipIds(page, 'listBound'), ['switch_2']);
    await dragChip(page, chip(page, 'listAvail', 'switch_1'), chip(page, 'listBound', 'switch_2'), 'upper');
    assert.deepEqual(await chipIds(page, 'listBound'), ['switch_1', 'switch_2']);

    // A pointer that moves less than 5 px is a click, not a drag.
    const relay = await chip(page, 'listAvail', 'relay_1').boundingBox();
    await page.mouse.move(relay.x + 30, relay.y + 10);
    await page.mouse.down();
    await page.mouse.move(relay.x + 33, relay.y + 10);
    await page.mouse.up();
    assert.deepEqual(await chipIds(page, 'listBound'), ['switch_1', 'switch_2']);

    // A double-click moves a device across and back.
    await chip(page, 'listAvail', 'relay_1').dblclick();
    assert.deepEqual(await chipIds(page, 'listBound'), ['switch_1', 'switch_2', 'relay_1']);
    await chip(page, 'listBound', 'relay_1').dblclick();
    assert.deepEqual(await chipIds(page, 'listBound'), ['switch_1', 'switch_2']);
    assert.equal(await page.textContent('#cntBound'), '2');

    await page.fill('#eName', 'Прихожая — весь свет');
    await page.fill('#eStep', '400');
    await page.click('#btnSaveMaster');
    await waitForToast(page, 'Мастер-выключатель сохранён');
    assert.ok(await page.isHidden('#masterEditor'));

    const stored = (await stack.service.api('/api/masters'))[0];
    masterId = stored.id;
    assert.match(masterId, /^ms-\d+$/);
    assert.deepEqual(
      [stored.name, stored.mode, stored.edge, stored.debounceMs, stored.stepMs, stored.enabled],
      ['Прихожая — весь свет', 'toggle', 'rising', 300, 400, true],
    );
    assert.deepEqual(stored.loads, ['switch_1', 'switch_2']);
    assert.deepEqual(stored.triggers, ['discrete_1']);

    assert.equal(await page.textContent('#msCount'), '1');
    assert.equal(await cardPart(page, 'name').textContent(), 'Прихожая — весь свет');
    assert.equal(await cardPart(page, 'mode').textContent(), 'Переключение');
    assert.deepEqual(
      await masterCard(page).locator('.figure b').allTextContents(),
      ['0', '2', '1'],
    );
    assert.equal(await cardPart(page, 'triggers').textContent(), 'Кнопка у входаdiscrete_1');
    assert.ok(await cardPart(page, 'scene').isHidden());
    assert.equal(await cardPart(page, 'last').textContent(), 'Срабатываний ещё не было');
  });

  it('follows a firing by the pressed trigger live, updating the card in place', async () => {
    const { page, stack } = env;
    await watchMasterCard(page, masterId);
    await stack.service.waitForTriggerGuard();
    stack.simulator.press('discrete_1');

    await stack.commands.waitFor('switch_1', 'State', 'True');
    await stack.commands.waitFor('switch_2', 'State', 'True');
    await cardPart(page, 'last').filter({ hasText: /^Последнее срабатывание: \d\d:\d\d:\d\d · источник discrete_1$/ }).waitFor();

    const labels = await page.evaluate(() => window.progressLabels);
    assert.ok(labels.includes('включено: 1 из 2'), `no progress while firing among ${JSON.stringify(labels)}`);
    assert.match(await cardPart(page, 'progress').textContent(), /^включено: \d из 2 · последнее в \d\d:\d\d:\d\d$/);
    assert.ok(Number(await cardPart(page, 'on').textContent()) >= 1);
    assert.ok(await masterCard(page).evaluate((card) => card.watched === true), 'the card was rebuilt during the firing');
  });

  it('keeps the remembered scene when the master is edited', async () => {
    const { page, stack } = env;
    await masterCard(page).locator('[data-edit]').click();
    assert.equal(await page.textContent('#editorTitle'), 'Мастер-выключатель: Прихожая — весь свет');
    assert.ok(await page.isVisible('#btnDeleteMaster'));
    assert.deepEqual(await chipIds(page, 'listBound'), ['switch_1', 'switch_2']);
    assert.equal(await page.getAttribute('#eTriggers .trigger-chip[data-id="discrete_1"]', 'class'), 'trigger-chip selected');
    await page.click('#eMode button[data-mode="restore"]');
    assert.match(await page.textContent('#modeNote'), /^Сцена\. Перед выключением запоминается/);
    await page.click('#btnSaveMaster');
    await waitForToast(page, 'Мастер-выключатель сохранён');
    assert.equal(await cardPart(page, 'scene').textContent(), 'сцена ещё не запомнена — первое нажатие включит все');

    // Both loads are on now: a firing switches them off and remembers them.
    await page.waitForFunction(() => document.querySelectorAll('.device-card.on').length === 2);
    await masterCard(page).locator('[data-fire=""]').click();
    await stack.commands.waitFor('switch_2', 'State', 'False');
    await cardPart(page, 'scene').filter({ hasText: 'В сцене запомнено: 2' }).waitFor();
    assert.deepEqual((await storedMaster()).snapshot, ['switch_1', 'switch_2']);

    await masterCard(page).locator('[data-edit]').click();
    await page.fill('#eName', 'Прихожая — сцена');
    await page.click('#btnSaveMaster');
    await waitForToast(page, 'Мастер-выключатель сохранён');
    // The card is redrawn from the "masters" event, which may follow the answer.
    await cardPart(page, 'name').filter({ hasText: 'Прихожая — сцена' }).waitFor();
    assert.equal(
      await cardPart(page, 'scene').textContent(),
      'В сцене запомнено: 2Прихожая — потолок, Кухня — подсветка',
    );
    assert.deepEqual((await storedMaster()).snapshot, ['switch_1', 'switch_2']);
  });

  it('shows "нет соединения с брокером" for a firing or a switch while the broker is stopped', async () => {
    const { page, stack } = env;
    await stack.broker.stop();
    await waitForPillOtherThan(page, 'Подключено');

    await masterCard(page).locator('[data-fire=""]').click();
    await waitForToast(page, 'нет соединения с брокером');
    assert.ok(await masterCard(page).locator('[data-fire=""]').isEnabled());

    await showTab(page, 'devices');
    const control = page.locator('.device-card[data-id="relay_1"] .dev-switch');
    const toastsBefore = await page.locator('.toast', { hasText: 'нет соединения с брокером' }).count();
    await control.click();
    await page.waitForFunction(
      (before) => [...document.querySelectorAll('.toast')].filter((t) => t.textContent === 'нет соединения с брокером').length > before,
      toastsBefore,
    );
    assert.equal(await control.getAttribute('aria-checked'), 'false');

    await stack.broker.start();
    await waitForPill(page, 'Подключено', 60_000);
    await showTab(page, 'masters');
  });

  it('asks before deleting, and deletes only when the user agrees', async () => {
    const { page } = env;
    await masterCard(page).locator('[data-edit]').click();
    const questions = [];
    page.once('dialog', (dialog) => {
      questions.push(dialog.message());
      dialog.dismiss();
    });
    await page.click('#btnDeleteMaster');
    assert.deepEqual(questions, ['Удалить мастер-выключатель «Прихожая — сцена»?']);
    assert.ok(await page.isVisible('#masterEditor'));
    assert.ok(await storedMaster());

    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#btnDeleteMaster');
    await waitForToast(page, 'Мастер-выключатель удалён');
    assert.ok(await page.isHidden('#masterEditor'));
    assert.equal(await page.textContent('#msCount'), '0');
    assert.equal(await storedMaster(), undefined);
    assert.deepEqual(page.errors, []);
  });
});
