// The cash book page in a real browser over the real commands: an
// administrator records a fee and a salary, reads the totals, narrows them to
// a date range, downloads the CSV, deletes an entry after confirming, and
// saves the currency and the invoicing token, which is never shown again.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

const { cases } = JSON.parse(readFileSync(new URL('../../ui/src/lib/typed_number_cases.json', import.meta.url), 'utf8'));

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const total = (label) => page.locator('.totals .card', { hasText: label }).locator('strong');

async function record({ direction, category, amount, date, description }) {
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Record transaction' }) });
  await form.getByLabel('Type').selectOption({ label: direction });
  await form.getByLabel('Category').selectOption({ label: category });
  await form.getByLabel('Amount').fill(amount);
  await form.getByLabel('Date').fill(date);
  await form.getByLabel('Description').fill(description);
  await form.getByRole('button', { name: 'Save entry' }).click();
  await page.locator('tbody tr', { hasText: description }).waitFor();
}

test('an administrator keeps the school cash book', async () => {
  await signIn(page, host, DEMO.admin);
  await page.locator('.nav').getByRole('link', { name: 'Cash book', exact: true }).click();
  await page.getByRole('heading', { name: 'Cash book', level: 1 }).waitFor();
  await page.getByText('No entries yet.').waitFor();

  // A malformed amount is refused in the page and nothing is stored.
  const form = page.locator('section', { has: page.getByRole('heading', { name: 'Record transaction' }) });
  await form.getByRole('button', { name: 'Save entry' }).click();
  await page.getByText('Enter a valid amount.').waitFor();
  assert.equal((await host.call('list_cashbook_entries', { fromDate: null, toDate: null })).length, 0);

  await record({ direction: 'Income', category: 'Student fee', amount: '120.50', date: '2026-11-03', description: 'Term fee <b>Ana</b>' });
  await record({ direction: 'Expense', category: 'Teacher salary', amount: '80', date: '2026-12-01', description: 'December salary' });
  await total('Entries').filter({ hasText: '2' }).waitFor();
  assert.match(await total('Total income').innerText(), /120\.50/);
  assert.match(await total('Total expense').innerText(), /80\.00/);
  assert.match(await total('Balance').innerText(), /40\.50/);
  // Text from the data is shown as text, never as markup.
  assert.equal(await page.locator('tbody b').count(), 0);

  // The range keeps December's salary only, for the totals and the CSV alike.
  await page.getByLabel('From', { exact: true }).fill('2026-12-01');
  await page.getByLabel('To', { exact: true }).fill('2026-12-31');
  await page.getByRole('button', { name: 'Apply' }).click();
  await total('Entries').filter({ hasText: '1' }).waitFor();
  // The totals and the rows come from two calls; wait for the rows as well.
  await page.locator('tbody tr', { hasText: 'Term fee' }).waitFor({ state: 'detached' });
  assert.equal(await page.locator('tbody tr').count(), 1);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export CSV' }).click()]);
  assert.match(download.suggestedFilename(), /^cashbook-\d{4}-\d{2}-\d{2}\.csv$/);
  const csv = (await readFile(await download.path(), 'utf8')).trim().split('\n');
  assert.equal(csv[0], 'date,direction,category,amount,currency,payment_method,user,course,description,reference');
  assert.equal(csv.length, 2);
  assert.match(csv[1], /^2026-12-01,expense,teacher_salary,80/);

  // Deleting asks first; declining keeps the entry.
  const row = page.locator('tbody tr', { hasText: 'December salary' });
  page.once('dialog', (dialog) => dialog.dismiss());
  await row.getByRole('button', { name: 'Delete' }).click();
  assert.equal(await row.count(), 1);
  page.once('dialog', (dialog) => {
    assert.equal(dialog.message(), 'Delete this entry?');
    return dialog.accept();
  });
  await row.getByRole('button', { name: 'Delete' }).click();
  await page.getByText('No entries yet.').waitFor();
  await screenshot(page, 'cashbook');
});

test('the currency and the invoicing token are saved, the token never shown again', async () => {
  const settings = page.locator('section', { has: page.getByRole('heading', { name: 'Integration & currency' }) });
  await settings.getByLabel('Default currency').fill('EUR');
  await settings.getByLabel('Invoice Ninja URL').fill('http://127.0.0.1:9/');
  await settings.getByLabel('Invoice Ninja API token').fill('in-secret-token');
  await settings.getByRole('button', { name: 'Save settings' }).click();
  await page.getByText('Cash book settings saved.').waitFor();
  assert.equal(await settings.getByLabel('Invoice Ninja API token').inputValue(), '');
  assert.equal(await settings.getByLabel('Invoice Ninja API token').getAttribute('placeholder'), '••••••••');
  assert.equal(JSON.stringify(await host.call('get_cashbook_settings')).includes('in-secret-token'), false);

  await page.reload();
  await page.getByRole('heading', { name: 'Cash book', level: 1 }).waitFor();
  assert.equal(await settings.getByLabel('Default currency').inputValue(), 'EUR');
  // A service that is not there answers with a message, never a success.
  await settings.getByRole('button', { name: 'Test Invoice Ninja' }).click();
  const answer = settings.locator('p.muted').nth(1);
  await answer.waitFor();
  assert.doesNotMatch(await answer.innerText(), /^Connected/);
});

test('an amount is read in the marks of the page\'s language, in English and in Spanish, and one that is no number is refused', async () => {
  const form = page.locator('section', { has: page.getByRole('heading', { name: /^(Record transaction|Registrar movimiento)$/ }) });
  const stored = async () => (await host.call('list_cashbook_entries', { fromDate: null, toDate: null })).map((e) => e.amount);
  const rounds = [
    { shot: 'cashbook-amounts', locale: 'en', theme: 'default', amount: 'Amount', save: 'Save entry', saved: 'Entry saved.', invalid: 'Enter a valid amount.' },
    { shot: 'cashbook-amounts-es-high-contrast', locale: 'es', theme: 'high-contrast', amount: 'Importe', save: 'Guardar movimiento', saved: 'Movimiento guardado.', invalid: 'Introduce un importe válido.' },
  ];
  for (const round of rounds) {
    await page.evaluate((prefs) => window.__HALVORN__.invoke('set_ui_preferences', { input: prefs }),
      { school_name: 'Halvorn', theme: round.theme, font_scale: '100', accent_color: '#2563eb', locale: round.locale });
    await page.reload();
    await form.waitFor();
    for (const entry of cases) {
      const reads = entry[round.locale];
      const before = await stored();
      await form.getByLabel(round.amount).fill(entry.typed);
      await form.getByRole('button', { name: round.save }).click();
      if (typeof reads !== 'number' || reads <= 0) {
        await page.getByRole('alert').filter({ hasText: round.invalid }).waitFor();
        assert.deepEqual(await stored(), before, `${round.locale} ${entry.typed}`);
        continue;
      }
      // The success line may still stand from the entry before: the stored list tells.
      let after = await stored();
      for (let tries = 0; after.length === before.length; tries++) {
        if (tries > 100) assert.fail(`${round.locale} ${entry.typed}: nothing stored`);
        await page.waitForTimeout(50);
        after = await stored();
      }
      for (const amount of before) after.splice(after.indexOf(amount), 1);
      assert.deepEqual(after, [reads], `${round.locale} ${entry.typed}`);
      // Saved, the page empties the field: only then is it typed into again.
      for (let tries = 0; (await form.getByLabel(round.amount).inputValue()) !== ''; tries++) {
        if (tries > 100) assert.fail(`${round.locale} ${entry.typed}: the amount stays`);
        await page.waitForTimeout(50);
      }
      await page.getByText(round.saved).waitFor();
    }
    await form.getByLabel(round.amount).fill(round.locale === 'en' ? '1.000,5' : '1,000.5');
    await form.getByRole('button', { name: round.save }).click();
    await page.getByRole('alert').filter({ hasText: round.invalid }).waitFor();
    await screenshot(page, round.shot);
  }
});
