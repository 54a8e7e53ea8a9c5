// The pupil's My courses page in a real browser over the real commands, in
// English and in Spanish: a file over 2 MB attached to a written answer is
// refused before it is read, beside its file field, and the typed answer and
// the rest of the page stay; a file of exactly 2 MB goes, with the answer.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const LIMIT = 2 * 1024 * 1024;

const rounds = [
  {
    locale: 'en', nav: 'My courses', heading: 'My courses', materials: 'Materials', attach: 'Attach file (max 2 MB)', work: 'Your work for Lab Report 1',
    submit: 'Submit', tooLarge: 'File exceeds 2 MB limit', submitted: 'Submitted', answer: 'Leaves turned towards the window.',
  },
  {
    locale: 'es', nav: 'Mis cursos', heading: 'Mis cursos', materials: 'Materiales', attach: 'Adjuntar archivo (máx. 2 MB)', work: 'Tu trabajo para Lab Report 1',
    submit: 'Entregar', tooLarge: 'El archivo supera el límite de 2 MB', submitted: 'Entregado', answer: 'Las hojas se giraron hacia la ventana.',
  },
];

for (const round of rounds) {
  test(`a file over 2 MB is refused beside its field and the typed answer stays (${round.locale})`, async () => {
    await signIn(page, host, DEMO.student);
    await host.call('set_ui_preferences', { input: { ...(await host.call('get_ui_preferences')), locale: round.locale } });
    await page.reload();
    await page.getByRole('heading', { name: round.heading, level: 1 }).waitFor();
    // Counts the files the page reads.
    await page.evaluate(() => {
      const read = FileReader.prototype.readAsDataURL;
      window.filesRead = 0;
      FileReader.prototype.readAsDataURL = function (...args) {
        window.filesRead += 1;
        return read.apply(this, args);
      };
    });
    const assignment = page.locator('.assignment', { hasText: 'Lab Report 1' });
    const work = assignment.getByLabel(round.work);
    const chooser = assignment.getByLabel(round.attach);
    await work.fill(round.answer);
    await chooser.setInputFiles({ name: 'photos.zip', mimeType: 'application/zip', buffer: Buffer.alloc(LIMIT + 1) });
    await assignment.getByRole('button', { name: round.submit }).click();

    const refusal = assignment.getByRole('alert');
    await refusal.getByText(round.tooLarge, { exact: true }).waitFor();
    // Beside the file field, which names it, and never read.
    assert.equal(await chooser.getAttribute('aria-invalid'), 'true');
    assert.equal(await chooser.getAttribute('aria-describedby'), await refusal.getAttribute('id'));
    assert.equal(await page.evaluate(() => window.filesRead), 0);
    // The typed answer and the rest of the page stay.
    assert.equal(await work.inputValue(), round.answer);
    await page.getByRole('heading', { name: round.materials }).waitFor();
    assert.ok((await page.locator('.course-card').count()) >= 1);
    assert.equal(await page.locator('p.error').count(), 1);
    await screenshot(page, `my-courses-file-too-large-${round.locale}`);

    // The sidebar entry of the page keeps it as it is.
    await page.locator('.nav').getByRole('link', { name: round.nav, exact: true }).click();
    await page.getByRole('heading', { name: round.materials }).waitFor();
    assert.equal(await work.inputValue(), round.answer);

    // A file of exactly 2 MB goes with the answer, and the refusal is gone.
    await chooser.setInputFiles({ name: 'photos.zip', mimeType: 'application/zip', buffer: Buffer.alloc(LIMIT) });
    assert.equal(await assignment.getByRole('alert').count(), 0);
    await assignment.getByRole('button', { name: round.submit }).click();
    await assignment.getByRole('status').getByText(round.submitted, { exact: true }).waitFor();
    assert.equal(await work.inputValue(), '');
    assert.equal(await page.evaluate(() => window.filesRead), 1);
    assert.equal(await page.locator('p.error').count(), 0);
  });
}
