// The opt-out rules of the settings page's WhatsApp Business card in a real
// browser over the real commands: an administrator changes and saves them,
// they come back after a reload, and a teacher, who may not change them, is
// not shown them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

async function openCompliance() {
  await page.goto(new URL('settings', host.url).href);
  await page.getByRole('heading', { name: 'Settings & sync', level: 1 }).waitFor();
  const block = page.locator('.whatsapp-business-card .compliance');
  await block.getByRole('heading', { name: 'Regional compliance' }).waitFor();
  return {
    block,
    automatic: block.getByLabel('Auto-unsubscribe on keyword replies'),
    keywords: block.getByLabel('Unsubscribe keywords (comma-separated)'),
  };
}

test('an administrator saves the opt-out rules and a teacher is not shown them', async () => {
  await signIn(page, host, DEMO.admin);
  let { block, automatic, keywords } = await openCompliance();
  await page.waitForFunction(() => [...document.querySelectorAll('.whatsapp-business-card .compliance input')].some((i) => i.value !== ''));
  assert.equal(await automatic.isChecked(), true);
  assert.equal(await keywords.inputValue(), 'STOP,UNSUBSCRIBE,CANCEL,OPT OUT');

  await automatic.uncheck();
  await keywords.fill('  STOP, BAJA  ');
  await block.getByRole('button', { name: 'Save compliance settings' }).click();
  await page.locator('.success', { hasText: 'Compliance settings saved.' }).waitFor();
  assert.deepEqual(await host.call('get_whatsapp_compliance_settings'), { auto_unsubscribe: false, unsubscribe_keywords: 'STOP, BAJA' });

  ({ block, automatic, keywords } = await openCompliance());
  await page.waitForFunction(() => [...document.querySelectorAll('.whatsapp-business-card .compliance input')].some((i) => i.value === 'STOP, BAJA'));
  assert.equal(await automatic.isChecked(), false);
  await screenshot(page, 'settings-compliance');

  await signIn(page, host, DEMO.teacher);
  await page.goto(new URL('settings', host.url).href);
  await page.locator('.appearance-card button:enabled', { hasText: 'Save appearance' }).waitFor();
  assert.equal(await page.locator('.whatsapp-business-card').count(), 0);
  await assert.rejects(
    host.call('save_whatsapp_compliance_settings', { input: { auto_unsubscribe: true, unsubscribe_keywords: 'STOP' } }),
    /Access denied/,
  );
  assert.equal((await host.call('get_whatsapp_compliance_settings')).unsubscribe_keywords, 'STOP, BAJA');
});
