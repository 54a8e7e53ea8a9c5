// Dates in a real browser over the real commands, in English and in
// Spanish: the cash book's ledger and its date fields, "Last backup", "Last
// reminder run" and the tablet pad's status show the language's own form
// ("2026-12-17" and "2026-12-17 17:31" in English, "17/12/2026" and
// "17/12/2026 17:31" in Spanish), and a day is typed into a date field in
// that form; one in another form is refused and nothing is stored.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const rounds = [
  {
    locale: 'en', day: '2026-12-17', from: '2026-12-01', wrong: '12/17/2026', placeholder: 'yyyy-mm-dd',
    amount: 'Amount', date: 'Date', description: 'Description', fromLabel: 'From', apply: 'Apply', save: 'Save entry',
    invalid: 'Enter a valid date (yyyy-mm-dd).', lastBackup: 'Last backup', lastReminders: 'Last reminder run',
    handwriting: 'Tablet handwriting', sessionTitle: 'Session title', openPad: 'Open tablet pad', expires: 'Status: open · expires ',
  },
  {
    locale: 'es', day: '17/12/2026', from: '01/12/2026', wrong: '12/17/2026', placeholder: 'dd/mm/aaaa',
    amount: 'Importe', date: 'Fecha', description: 'Descripción', fromLabel: 'Desde', apply: 'Aplicar', save: 'Guardar movimiento',
    invalid: 'Introduce una fecha válida (dd/mm/aaaa).', lastBackup: 'Última copia', lastReminders: 'Últimos recordatorios',
    handwriting: 'Escritura en tableta', sessionTitle: 'Título de la sesión', openPad: 'Abrir la pizarra de la tableta', expires: 'Estado: abierta · caduca ',
  },
];

/** A stored time as the language shows it, to the minute, where the browser is. */
const minuteIn = (locale, at) =>
  page.evaluate(([language, stored]) => {
    const d = new Date(stored);
    const two = (n) => String(n).padStart(2, '0');
    const day = language === 'es' ? `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()}` : `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
    return `${day} ${two(d.getHours())}:${two(d.getMinutes())}`;
  }, [locale, at]);

async function useLanguage(role, locale) {
  await host.call('login', { input: DEMO[role] });
  await host.call('set_ui_preferences', { input: { ...(await host.call('get_ui_preferences')), locale } });
}

for (const round of rounds) {
  test(`the cash book's dates are shown and typed in the language's form (${round.locale})`, async () => {
    await useLanguage('admin', round.locale);
    await page.goto(new URL('fees', host.url).href);
    const form = page.locator('form', { has: page.getByRole('button', { name: round.save }) });
    await form.getByLabel(round.amount).waitFor();
    const entries = () => host.call('list_cashbook_entries', { fromDate: null, toDate: null });
    const before = (await entries()).length;
    assert.equal(await form.getByLabel(round.date).getAttribute('placeholder'), round.placeholder);

    // A day in another form is refused, and nothing is stored.
    await form.getByLabel(round.amount).fill('10');
    await form.getByLabel(round.date).fill(round.wrong);
    await form.getByRole('button', { name: round.save }).click();
    await page.getByRole('alert').filter({ hasText: round.invalid }).waitFor();
    assert.equal((await entries()).length, before);

    await form.getByLabel(round.date).fill(round.day);
    await form.getByLabel(round.description).fill(`Dated ${round.locale}`);
    await form.getByRole('button', { name: round.save }).click();
    const row = page.locator('tbody tr', { hasText: `Dated ${round.locale}` });
    await row.waitFor();
    const stored = (await entries()).find((e) => e.description === `Dated ${round.locale}`);
    assert.equal(stored.entry_date, '2026-12-17');
    assert.equal(await row.locator('td').first().innerText(), round.day);

    // The filter takes its days in the same form.
    await page.getByLabel(round.fromLabel, { exact: true }).fill(round.wrong);
    await page.getByRole('button', { name: round.apply }).click();
    await page.getByRole('alert').filter({ hasText: round.invalid }).waitFor();
    await page.getByLabel(round.fromLabel, { exact: true }).fill(round.from);
    await page.getByRole('button', { name: round.apply }).click();
    await page.getByRole('alert').waitFor({ state: 'detached' });
    await row.waitFor();
    assert.equal(await page.locator('tbody tr').count(), (await host.call('list_cashbook_entries', { fromDate: '2026-12-01', toDate: null })).length);
    await screenshot(page, `dates-cashbook-${round.locale}`);
  });

  test(`"Last backup" and "Last reminder run" are shown in the language's form (${round.locale})`, async () => {
    await useLanguage('admin', round.locale);
    await host.call('run_auto_backup_now');
    // A reminder run needs a push service; the time of the last one is what
    // the card shows.
    await host.call('set_setting', { key: 'push_reminders_last_at', value: new Date().toISOString() });
    const backupAt = (await host.call('get_auto_backup_status')).last_backup_at;
    const remindersAt = (await host.call('get_push_reminder_status')).last_run_at;
    await page.goto(new URL('settings', host.url).href);
    const lastBackup = page.locator('.backup-card .backup-last');
    await lastBackup.waitFor();
    assert.equal(await lastBackup.innerText(), `${round.lastBackup}: ${await minuteIn(round.locale, backupAt)}`);
    const lastReminders = page.locator('.push-card p', { hasText: `${round.lastReminders}: ` });
    await lastReminders.waitFor();
    assert.equal(await lastReminders.innerText(), `${round.lastReminders}: ${await minuteIn(round.locale, remindersAt)}`);
    await lastBackup.scrollIntoViewIfNeeded();
    await screenshot(page, `dates-settings-${round.locale}`);
  });

  test(`the tablet pad's status says when it expires in the language's form (${round.locale})`, async () => {
    await useLanguage('teacher', round.locale);
    await page.goto(new URL('courses', host.url).href);
    await page.locator('.assignments li').first().waitFor();
    await page.getByRole('button', { name: round.handwriting, exact: true }).click();
    await page.getByLabel(round.sessionTitle).fill(`Diagrams ${round.locale}`);
    // The session as the page's bridge hands it over.
    const created = page.waitForResponse((response) => response.url().endsWith('/__halvorn/invoke')
      && response.request().postData()?.includes('"create_capture_session"'));
    await page.getByRole('button', { name: round.openPad }).click();
    const session = (await (await created).json()).ok;
    const status = page.getByText(round.expires);
    await status.waitFor();
    assert.equal((await status.innerText()).trim(), `${round.expires}${await minuteIn(round.locale, session.expires_at)}`);
    await screenshot(page, `dates-pad-status-${round.locale}`);
  });
}
