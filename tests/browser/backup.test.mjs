// The backup on the connection tab, on a phone: the settings downloaded as a
// file, and a file loaded back after a question naming how many masters it
// replaces with how many, its web address taken only when asked.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { before, describe, it } from 'node:test';

import { PHONE, showTab, waitForToast } from './support/page.mjs';
import { withPage } from './support/suite.mjs';

const MASTER = {
  id: '', name: 'Весь свет', enabled: true, mode: 'off', edge: 'rising', debounceMs: 300, stepMs: 0,
  triggers: ['discrete_1'], loads: ['relay_1'],
};

describe('backup and restore of the settings', { timeout: 120_000 }, () => {
  const env = withPage({ viewport: PHONE });
  let exported;

  // Taps "Загрузить настройки…" and chooses a file holding `text`.
  async function chooseFile(text) {
    const chooser = env.page.waitForEvent('filechooser');
    await env.page.tap('#btnImport');
    await (await chooser).setFiles({ name: 'backup.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  }

  const question = () => env.page.locator('#importConfirm:not([hidden]) #importQuestion').textContent();
  const storedMasters = async () => (await env.stack.service.api('/api/masters')).map((m) => m.name);

  before(async () => {
    await env.stack.service.api('/api/masters', MASTER);
    await env.page.locator('#msCount', { hasText: '1' }).waitFor();
    await showTab(env.page, 'connection');
  });

  it('downloads the settings as the service exports them', async () => {
    const { page, stack } = env;
    const download = page.waitForEvent('download');
    await page.tap('#btnExport');
    const file = await download;
    assert.match(file.suggestedFilename(), /^qzv-masterswitch-\d{4}-\d{2}-\d{2}\.json$/);
    exported = fs.readFileSync(await file.path(), 'utf8');
    const response = await fetch(new URL('/api/settings/export', stack.service.url));
    assert.equal(exported, await response.text());
    assert.deepEqual(JSON.parse(exported).masters.map((m) => m.name), ['Весь свет']);
  });

  it('names the counts in its question and changes nothing when cancelled', async () => {
    const { page } = env;
    const settings = JSON.parse(exported);
    settings.masters = ['Холл', 'Кухня', 'Склад'].map((name, i) => ({ ...settings.masters[0], id: `ms-${i}`, name }));
    await chooseFile(JSON.stringify(settings));
    assert.equal(await question(), 'Заменить 1 мастер-выключатель на 3 мастер-выключателя из файла?');
    assert.ok(await page.isHidden('#importWebAddrField'), 'the same web address needs no choice');
    await page.tap('#btnImportCancel');
    assert.ok(await page.isHidden('#importConfirm'));
    assert.deepEqual(await storedMasters(), ['Весь свет']);
  });

  it('replaces the settings once confirmed, taking the web address only when asked', async () => {
    const { page, stack } = env;
    const before = fs.readFileSync(stack.service.configFile, 'utf8');
    const settings = JSON.parse(exported);
    settings.webAddr = '127.0.0.1:1';
    settings.masters = ['Холл', 'Кухня', 'Склад', 'Двор', 'Гараж']
      .map((name, i) => ({ ...settings.masters[0], id: `ms-${i}`, name }));
    await chooseFile(JSON.stringify(settings));
    assert.equal(await question(), 'Заменить 1 мастер-выключатель на 5 мастер-выключателей из файла?');
    assert.equal(await page.textContent('#importWebAddrText'), '127.0.0.1:1');
    await page.tap('#importWebAddr');
    await page.tap('#btnImportConfirm');
    await waitForToast(page, 'Настройки загружены: 5 мастер-выключателей');
    assert.ok(await page.isHidden('#importConfirm'));
    assert.equal(await page.textContent('#msCount'), '5');
    assert.deepEqual(await storedMasters(), ['Холл', 'Кухня', 'Склад', 'Двор', 'Гараж']);
    assert.equal(JSON.parse(fs.readFileSync(stack.service.configFile, 'utf8')).webAddr, '127.0.0.1:1');
    assert.equal(fs.readFileSync(`${stack.service.configFile}.bak`, 'utf8'), before);
  });

  it("shows the service's refusal of a damaged file", async () => {
    const { page } = env;
    await chooseFile('{"masters":[{"name":"Холл"},5]}');
    assert.equal(await question(), 'Заменить 5 мастер-выключателей на 2 мастер-выключателя из файла?');
    await page.tap('#btnImportConfirm');
    await waitForToast(page, 'поле «masters[1]»: ожидается объект');
    await page.tap('#btnImportCancel');
    await chooseFile('{"masters":');
    await waitForToast(page, 'некорректный JSON: ');
    assert.ok(await page.isHidden('#importConfirm'));
    assert.equal((await storedMasters()).length, 5);
    assert.deepEqual(page.errors, []);
  });

  it('writes the plural of the masters right', async () => {
    const forms = await env.page.evaluate(async () => {
      const { mastersCount } = await import('/app/backup.js');
      return [0, 1, 2, 4, 5, 11, 12, 14, 21, 22, 25, 101, 111, 112].map(mastersCount);
    });
    assert.deepEqual(forms, [
      '0 мастер-выключателей', '1 мастер-выключатель', '2 мастер-выключателя', '4 мастер-выключателя',
      '5 мастер-выключателей', '11 мастер-выключателей', '12 мастер-выключателей', '14 мастер-выключателей',
      '21 мастер-выключатель', '22 мастер-выключателя', '25 мастер-выключателей', '101 мастер-выключатель',
      '111 мастер-выключателей', '112 мастер-выключателей',
    ]);
  });
});
