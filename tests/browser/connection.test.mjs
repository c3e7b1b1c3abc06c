// A first start: the page asks for the broker, refuses what the service
// refuses, and once saved connects and fills in the devices.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { waitForPill, waitForToast } from './support/page.mjs';
import { BUILDING, LOGIN } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

describe('first start and the broker form', { timeout: 120_000 }, () => {
  const env = withPage({ connect: false });

  it('opens on "Подключение" while no broker is stored', async () => {
    const { page } = env;
    assert.equal(await page.textContent('.tab.active'), 'Подключение');
    assert.ok(await page.isVisible('#view-connection'));
    assert.ok(await page.isHidden('#view-devices'));
    assert.equal(await page.textContent('#loginSample'), 'QZV000338');
    assert.equal(await page.textContent('#connText'), 'Не подключено');
  });

  it('shows the topics of a login as it is typed', async () => {
    const { page } = env;
    await page.fill('#mLogin', 'ABC');
    assert.equal(await page.textContent('#loginSample'), 'ABC');
    assert.equal(await page.textContent('#topicSample'), 'ABC/v1/client/configs/controllers');
  });

  it("shows the service's refusal and keeps what was typed", async () => {
    const { page } = env;
    await page.fill('#mHost', '   ');
    await page.click('#btnConnect');
    await waitForToast(page, 'не указан адрес брокера');
    assert.equal(await page.inputValue('#mLogin'), 'ABC');
    assert.equal(await page.inputValue('#mHost'), '   ');
  });

  it('saves the broker, connects, and the devices arrive', async () => {
    const { page, stack } = env;
    await page.fill('#mHost', '127.0.0.1');
    await page.fill('#mPort', String(stack.broker.port));
    await page.fill('#mLogin', LOGIN);
    await page.fill('#mPass', 'секрет');
    await page.click('#mVersion button[data-value="3.1.1"]');
    // The answer, taken before the new broker delivered anything, reaches the
    // page only after the stream brought the devices: it must not undo them.
    const devicesShown = page.locator('#devCount', { hasText: String(BUILDING.length) });
    await page.route('**/api/mqtt', async (route) => {
      const response = await route.fetch();
      await devicesShown.waitFor();
      await route.fulfill({ response });
    });
    await page.click('#btnConnect');
    await waitForToast(page, 'Параметры сохранены, идёт подключение…');
    await page.unroute('**/api/mqtt');
    assert.equal(await page.textContent('#devCount'), String(BUILDING.length));
    await waitForPill(page, 'Подключено');
    assert.equal(await page.textContent('#connText'), `Подключено · 127.0.0.1:${stack.broker.port}`);

    assert.equal(await page.inputValue('#mPass'), '');
    assert.equal(await page.getAttribute('#mPass', 'placeholder'), '•••••••• (сохранён)');
    assert.equal(await page.textContent('#mVersion .active'), '3.1.1');
    assert.match(await page.textContent('#cfgPath'), /^Конфигурация: \/.*config\.json$/);

    const grid = await page.textContent('#statusGrid');
    assert.ok(grid.includes(`${LOGIN}/v1/client/configs/controllers`), grid);
    assert.ok(grid.includes(`Устройств получено${BUILDING.length}`), grid);
    assert.ok(!grid.includes('Последняя ошибка'), grid);
  });

  it('keeps the settings for the next visit, without the password', async () => {
    const { page } = env;
    await page.reload();
    await waitForPill(page, 'Подключено');
    assert.equal(await page.textContent('.tab.active'), `Устройства ${BUILDING.length}`);
    assert.equal(await page.inputValue('#mHost'), '127.0.0.1');
    assert.equal(await page.inputValue('#mLogin'), LOGIN);
    assert.equal(await page.inputValue('#mPass'), '');
    assert.deepEqual(page.errors, []);
  });
});
