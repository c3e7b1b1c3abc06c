// The page behind a password: set in "Доступ", asked for by a login form in
// place of the tabs, and asked for again when the session is gone; the
// allowed host names kept with the other access settings.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { describe, it } from 'node:test';

import { openLoginPage, openPage, showTab, waitForPill, waitForToast } from './support/page.mjs';
import { BUILDING } from './support/stack.mjs';
import { withPage } from './support/suite.mjs';

const PASSWORD = 'щит-в-подвале-7';

async function logIn(page, password) {
  await page.fill('#loginPass', password);
  await page.click('#btnLogin');
}

describe('access to the page', { timeout: 180_000 }, () => {
  const env = withPage();
  let other = null; // a second browser, with cookies of its own

  it('sets a password in "Доступ" and goes on without a login', async () => {
    const { page, stack } = env;
    await showTab(page, 'connection');
    assert.ok(await page.isHidden('#aCurrentField'));
    assert.ok(await page.isHidden('#btnRemovePassword'));
    assert.ok(await page.isHidden('#btnLogout'));

    await page.fill('#aNew', 'short');
    await page.click('#btnSetPassword');
    await waitForToast(page, 'пароль должен быть не короче 8 символов');

    await page.fill('#aNew', PASSWORD);
    await page.click('#btnSetPassword');
    await waitForToast(page, 'Пароль задан');
    assert.equal(await page.inputValue('#aNew'), '');
    assert.ok(await page.isVisible('#aCurrentField'));
    assert.equal(await page.textContent('#btnSetPassword'), 'Сменить пароль');
    assert.ok(await page.isVisible('#btnLogout'));

    // The renewed session carries on: a command goes out, its state comes back on the stream.
    await showTab(page, 'devices');
    await page.click('.device-card[data-id="relay_1"] .dev-switch');
    await stack.commands.waitFor('relay_1', 'State', 'True');
    await page.locator('.device-card.on[data-id="relay_1"]').waitFor();
  });

  it('shows a fresh browser the login form instead of the tabs, and refuses a wrong password', async () => {
    const { browser, stack } = env;
    other = await openLoginPage(browser, stack.service.url);
    for (const hidden of ['.tabs', '#view-devices', '#conn', '#btnLogout']) assert.ok(await other.isHidden(hidden), hidden);
    assert.ok(!other.requested.includes('/api/events'), 'an event stream was opened');
    assert.ok(!other.requested.includes('/api/state'), 'the state was read');

    await other.fill('#loginPass', 'не тот пароль');
    await other.press('#loginPass', 'Enter');
    await waitForToast(other, 'неверный пароль');
    assert.ok(await other.isVisible('#loginForm'));

    await logIn(other, PASSWORD);
    await waitForPill(other, 'Подключено');
    assert.ok(await other.isHidden('#loginForm'));
    assert.equal(await other.textContent('.tab.active'), `Устройства ${BUILDING.length}`);
    assert.ok(await other.isVisible('#btnLogout'));
  });

  it('asks again when the session is gone, and goes on where it was', async () => {
    const { page, stack } = env;
    await showTab(page, 'masters');
    await page.click('#btnAddMaster');
    await page.fill('#eName', 'Подвал');
    await page.locator('#listAvail .chip[data-id="switch_1"]').dblclick();

    await page.context().clearCookies();
    await page.click('#btnSaveMaster');
    await page.locator('#loginForm').waitFor();
    await waitForToast(page, 'требуется вход');

    await logIn(page, PASSWORD);
    await page.locator('#masterEditor').waitFor();
    assert.equal(await page.inputValue('#eName'), 'Подвал');
    await page.click('#btnSaveMaster');
    await waitForToast(page, 'Мастер-выключатель сохранён');

    // The stream is open again.
    stack.simulator.set('switch_2', true);
    await page.locator('.device-card.on[data-id="switch_2"]').waitFor({ state: 'attached' });
  });

  it('asks again when the event stream is refused', async () => {
    const { page, stack } = env;
    await page.context().clearCookies();
    // Nothing but the stream asks the service while it restarts.
    await stack.service.stop();
    await stack.service.start();
    await page.locator('#loginForm').waitFor({ timeout: 30_000 });

    await logIn(page, PASSWORD);
    await page.locator('#masterGrid .master-card').waitFor();
    await waitForPill(page, 'Подключено');
  });

  it('logs out with "Выйти", also for the next visit', async () => {
    await other.click('#btnLogout');
    await other.locator('#loginForm').waitFor();
    await other.reload();
    await other.locator('#loginForm').waitFor();
    assert.ok(await other.isHidden('.tabs'));
    assert.deepEqual(other.errors, []);
    await other.close();
  });

  it('keeps the allowed host names and HTTPS files for the next visit', async () => {
    const { page, stack } = env;
    const cert = path.join(stack.dir, 'cert.pem');
    const key = path.join(stack.dir, 'key.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-days', '1', '-subj', '/CN=switch.lan', '-keyout', key, '-out', cert], { stdio: 'ignore' });
    await showTab(page, 'connection');
    await page.fill('#aHosts', 'proxy.example.local, bad_name!');
    await page.click('#btnSaveWeb');
    await waitForToast(page, 'недопустимое имя узла «bad_name!»');

    await page.fill('#aHosts', 'proxy.example.local\n\n  switch.lan  \n');
    await page.click('#btnSaveWeb');
    await waitForToast(page, 'Настройки доступа сохранены');
    // Files that would keep the service from starting are refused at once.
    await page.fill('#aCert', path.join(stack.dir, 'missing.pem'));
    await page.fill('#aKey', key);
    await page.click('#btnSaveWeb');
    await waitForToast(page, 'не удалось прочитать сертификат');
    await page.fill('#aCert', cert);
    await page.click('#btnSaveWeb');
    await waitForToast(page, 'файлы HTTPS вступят в силу после перезапуска службы');

    await page.reload();
    await waitForPill(page, 'Подключено');
    assert.equal(await page.inputValue('#aHosts'), 'proxy.example.local\nswitch.lan');
    assert.equal(await page.inputValue('#aCert'), cert);
    assert.equal(await page.inputValue('#aKey'), key);
    assert.equal(await page.textContent('#httpsState'), 'Страница открыта по HTTP: пароль идёт по сети незашифрованным.');
  });

  it('opens the page to everyone again once the password is removed', async () => {
    const { page, browser, stack } = env;
    await showTab(page, 'connection');
    await page.fill('#aCurrent', 'не тот пароль');
    await page.click('#btnRemovePassword');
    await waitForToast(page, 'неверный текущий пароль');

    await page.fill('#aCurrent', PASSWORD);
    await page.click('#btnRemovePassword');
    await waitForToast(page, 'Пароль снят, страница открыта без входа');
    assert.ok(await page.isHidden('#aCurrentField'));
    assert.ok(await page.isHidden('#btnLogout'));

    const fresh = await openPage(browser, stack.service.url);
    await waitForPill(fresh, 'Подключено');
    assert.ok(await fresh.isHidden('#loginForm'));
    assert.deepEqual([...page.errors, ...fresh.errors], []);
  });
});
