// The devices tab: the simulator's building grouped by type, search and
// filter, and a switch whose click reaches the controller.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { BUILDING } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

const groupTitles = (page) => page.$$eval('#deviceGroups .group h3', (heads) => heads.map((h) => h.textContent));
const cardIds = (page) => page.$$eval('#deviceGroups .device-card', (cards) => cards.map((c) => c.dataset.id));
const card = (page, id) => page.locator(`.device-card[data-id="${id}"]`);

describe('devices tab', { timeout: 120_000 }, () => {
  const env = withPage();

  it('groups the devices by type, controllable ones first', async () => {
    const { page } = env;
    assert.equal(await page.textContent('.tab.active'), `Устройства ${BUILDING.length}`);
    assert.deepEqual(await groupTitles(page), ['Выключатели', 'Реле', 'Диммеры', 'Дискретные входы']);
    // Within a group the registry's order stays: by name.
    assert.deepEqual(await cardIds(page), ['switch_2', 'switch_1', 'relay_1', 'dimmer_1', 'discrete_2', 'discrete_1']);
    assert.equal(await page.textContent('#devSummary'), `показано ${BUILDING.length} из ${BUILDING.length} · включено 0`);
  });

  it('shows a discrete input with a state pill and no switch', async () => {
    const { page } = env;
    const input = card(page, 'discrete_1');
    assert.equal(await input.locator('.dev-switch').count(), 0);
    assert.equal(await input.locator('.state-pill').textContent(), 'ВЫКЛ');
    assert.equal(await card(page, 'switch_1').locator('.dev-switch').count(), 1);
    const inputsHead = page.locator('.group', { hasText: 'Дискретные входы' }).locator('.group-head');
    assert.match(await inputsHead.textContent(), /2 шт\. · активно 0/);
  });

  it('finds devices by part of a name or of an identifier in any letter case', async () => {
    const { page } = env;
    await page.fill('#devSearch', 'SWITCH_');
    assert.deepEqual(await cardIds(page), ['switch_2', 'switch_1']);
    await page.fill('#devSearch', 'насос');
    assert.deepEqual(await cardIds(page), ['relay_1']);
    assert.equal(await page.textContent('#devSummary'), `показано 1 из ${BUILDING.length} · включено 0`);
    await page.fill('#devSearch', 'нет такого');
    assert.equal(await page.textContent('#deviceGroups'), 'Ничего не найдено — измените поиск или фильтр.');
    await page.fill('#devSearch', '');
  });

  it('filters by type, with the choices named after the types', async () => {
    const { page } = env;
    const labels = await page.$$eval('#devFilter option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(labels, [
      'Все типы', 'Диммер (dimmer_)', 'Дискретный вход (discrete_)', 'Реле (relay_)', 'Выключатель (switch_)',
    ]);
    await page.selectOption('#devFilter', 'discrete');
    assert.deepEqual(await groupTitles(page), ['Дискретные входы']);
    await page.selectOption('#devFilter', '');
    assert.equal((await cardIds(page)).length, BUILDING.length);
  });

  it('switches a device through the controller and lights its card from the reported state', async () => {
    const { page, stack } = env;
    await card(page, 'switch_1').locator('.dev-switch').click();
    await stack.commands.waitFor('switch_1', 'State', 'True');
    await page.locator('.device-card.on[data-id="switch_1"]').waitFor();
    assert.equal(await page.textContent('#devSummary'), `показано ${BUILDING.length} из ${BUILDING.length} · включено 1`);
    const switchesHead = page.locator('.group', { hasText: 'Выключатели' }).locator('.group-head');
    assert.match(await switchesHead.textContent(), /2 шт\. · включено 1/);

    await card(page, 'dimmer_1').locator('.dev-switch').click();
    await stack.commands.waitFor('dimmer_1', 'Enabled', 'True');
    await page.locator('.device-card.on[data-id="dimmer_1"]').waitFor();

    await card(page, 'switch_1').locator('.dev-switch').click();
    await stack.commands.waitFor('switch_1', 'State', 'False');
    await page.locator('.device-card:not(.on)[data-id="switch_1"]').waitFor();
    assert.deepEqual(page.errors, []);
  });
});
