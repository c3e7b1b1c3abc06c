// "Интеграция" on the connection tab: switched on and off, a topic root typed
// and cleared, a prefix for discovery, the service's refusals; by keyboard on
// a desktop and by finger on a phone, and behind the page's password.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { PHONE, openLoginPage, openPage, showTab, waitForToast } from './support/page.mjs';
import { LOGIN } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

const DEFAULT_ROOT = `${LOGIN}/masterswitch`;
const PASSWORD = 'интеграция-в-щитовой';

// The three topics and the one to restrict, as the hint names them.
const topicsOf = (root) => [`${root}/status`, `${root}/<id>/state`, `${root}/<id>/set`, `${root}/+/set`];
const shownTopics = (page) => page.$$eval('#integrationPanel [data-topic]', (codes) => codes.map((c) => c.textContent));
const switchedOn = async (page) => (await page.getAttribute('#iEnabled', 'aria-checked')) === 'true';

// Taps "Сохранить" and waits until the page has drawn the service's answer:
// the toast of an earlier save may still be showing, so it proves nothing.
async function saveByTap(page) {
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/integration') && r.request().method() === 'POST');
  await page.tap('#btnSaveIntegration');
  await (await answered).finished();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
}

describe('the integration settings', { timeout: 180_000 }, () => {
  const env = withPage();
  const stored = () => env.stack.service.api('/api/integration');
  let phone = null;

  it('starts switched off under the default root', async () => {
    const { page } = env;
    await showTab(page, 'connection');
    assert.ok(!(await switchedOn(page)));
    assert.equal(await page.inputValue('#iRoot'), '');
    assert.equal(await page.getAttribute('#iRoot', 'placeholder'), DEFAULT_ROOT);
    assert.deepEqual(await shownTopics(page), topicsOf(DEFAULT_ROOT));
  });

  it('is switched on with a root and a prefix by keyboard alone, and kept', async () => {
    const { page } = env;
    // The panel follows the access settings in the tab order.
    await page.focus('#btnSaveWeb');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'iEnabled');
    await page.keyboard.press('Space');
    await page.keyboard.press('Tab');
    await page.keyboard.type('  дом/щит  ');
    assert.deepEqual(await shownTopics(page), topicsOf('дом/щит'));
    await page.keyboard.press('Tab');
    await page.keyboard.type('homeassistant');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'btnSaveIntegration');
    await page.keyboard.press('Enter');
    await waitForToast(page, 'Интеграция сохранена');
    assert.deepEqual(await stored(),
      { enabled: true, topicRoot: 'дом/щит', discoveryPrefix: 'homeassistant', defaultTopicRoot: DEFAULT_ROOT });
    assert.equal(await page.inputValue('#iRoot'), 'дом/щит');

    await page.reload();
    await showTab(page, 'connection');
    await page.waitForFunction(() => document.querySelector('#iRoot').value !== '');
    assert.ok(await switchedOn(page));
    assert.equal(await page.inputValue('#iRoot'), 'дом/щит');
    assert.equal(await page.inputValue('#iPrefix'), 'homeassistant');
    assert.deepEqual(await shownTopics(page), topicsOf('дом/щит'));
  });

  it("shows the service's refusal of a root or prefix and changes nothing", async () => {
    const { page } = env;
    const before = await stored();
    for (const [root, prefix, refusal] of [
      ['a/+/b', 'homeassistant', 'корень топиков: недопустимы символы «+» и «#»'],
      ['$SYS/x', 'homeassistant', 'корень топиков: не может начинаться с «$»'],
      ['дом/щит', 'ha/', 'префикс обнаружения: пустой уровень — «/» в начале, в конце или два подряд'],
    ]) {
      await page.fill('#iRoot', root);
      await page.fill('#iPrefix', prefix);
      await page.click('#btnSaveIntegration');
      await waitForToast(page, refusal);
      assert.deepEqual(await stored(), before, refusal);
      // What was typed stays for correcting.
      assert.deepEqual([await page.inputValue('#iRoot'), await page.inputValue('#iPrefix')], [root, prefix]);
    }
    assert.deepEqual(page.errors, []);
  });

  it('falls back to the default root when cleared, and is switched off by finger on a phone', async () => {
    phone = await openPage(env.browser, env.stack.service.url, PHONE);
    await showTab(phone, 'connection');
    await phone.waitForFunction(() => document.querySelector('#iRoot').value === 'дом/щит');
    await phone.fill('#iRoot', '');
    assert.deepEqual(await shownTopics(phone), topicsOf(DEFAULT_ROOT));
    await phone.tap('#btnSaveIntegration');
    await waitForToast(phone, 'Интеграция сохранена');
    assert.equal((await stored()).topicRoot, '');
    assert.equal(await phone.getAttribute('#iRoot', 'placeholder'), DEFAULT_ROOT);

    await phone.tap('#iEnabled');
    await saveByTap(phone);
    assert.deepEqual(await stored(),
      { enabled: false, topicRoot: '', discoveryPrefix: 'homeassistant', defaultTopicRoot: DEFAULT_ROOT });
    assert.ok(!(await switchedOn(phone)));
  });

  it('follows a new broker login with its default root, keeping a root typed but not saved', async () => {
    await phone.fill('#iRoot', 'черновик');
    await phone.fill('#mLogin', 'QZVOTHER');
    await phone.tap('#btnConnect');
    await waitForToast(phone, 'Параметры сохранены');
    await phone.locator('#iRoot[placeholder="QZVOTHER/masterswitch"]').waitFor({ state: 'attached' });
    assert.equal(await phone.inputValue('#iRoot'), 'черновик');
    assert.deepEqual(await shownTopics(phone), topicsOf('черновик'));
    assert.deepEqual(phone.errors, []);
  });

  // A panel left showing the settings from before would save them back over the restored ones.
  it('shows the integration of a restored backup', async () => {
    const { page, stack } = env;
    const settings = JSON.parse(await (await fetch(new URL('/api/settings/export', stack.service.url))).text());
    settings.integration = { enabled: true, topicRoot: 'из/файла', discoveryPrefix: '' };
    const buffer = Buffer.from(JSON.stringify(settings));
    const chooser = page.waitForEvent('filechooser');
    await page.click('#btnImport');
    await (await chooser).setFiles({ name: 'backup.json', mimeType: 'application/json', buffer });
    await page.click('#btnImportConfirm');
    await waitForToast(page, 'Настройки загружены');
    await page.waitForFunction(() => document.querySelector('#iRoot').value === 'из/файла');
    assert.ok(await switchedOn(page));
    assert.equal(await page.inputValue('#iPrefix'), '');
    assert.deepEqual(await shownTopics(page), topicsOf('из/файла'));
  });

  it('is read only after the login when the page has a password', async () => {
    const { browser, stack } = env;
    await stack.service.api('/api/password', { current: '', new: PASSWORD });
    const page = await openLoginPage(browser, stack.service.url);
    assert.ok(!page.requested.includes('/api/integration'), 'read before the login');
    await page.fill('#loginPass', PASSWORD);
    await page.press('#loginPass', 'Enter');
    await showTab(page, 'connection');
    await page.waitForFunction(() => document.querySelector('#iRoot').value === 'из/файла');
    assert.equal(await page.getAttribute('#iRoot', 'placeholder'), 'QZVOTHER/masterswitch');
    assert.deepEqual(page.errors, []);
  });
});
