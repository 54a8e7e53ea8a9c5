// What a teacher types into the gradebook grid, in Chromium over the real
// commands: every entry of the shared table of typed numbers (the one the
// portal's gradebook and the real window are tested with), typed key by key
// into a cell and read in the marks of the page's language. An entry that is
// no number keeps the stored score and marks its cell; a score above the
// task's maximum or below zero is saved only once the teacher says so; in
// English, and in Spanish with the high-contrast theme.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

const { cases } = JSON.parse(readFileSync(new URL('../../ui/src/lib/typed_number_cases.json', import.meta.url), 'utf8'));
// The demo course's one task, out of 100.
const MAXIMUM = 100;

let host;
let page;
let course;
browserSuite({
  async setUp(suite) {
    ({ host, page } = suite);
    await host.call('login', { input: DEMO.teacher });
    course = (await host.call('list_courses')).find((c) => c.code === 'SCI-101');
    await host.call('logout');
  },
});

async function stored() {
  const book = await host.call('get_gradebook', { courseId: course.id });
  const grade = book.students.find((s) => s.student_name === 'Demo Student').grades[book.assignments[0].id];
  return grade?.points ?? null;
}

async function openGradebook(label, heading) {
  await page.locator('.nav').getByRole('link', { name: label, exact: true }).click();
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

/** Waits until the stored score is `points` and the cell shows `text`, with no save under way. */
async function savedAs(cell, points, text) {
  for (let tries = 0; ; tries++) {
    const [now, shown, busy] = [await stored(), await cell.inputValue(), await cell.isDisabled()];
    if (now === points && shown === text && !busy) return;
    if (tries > 100) assert.fail(`stored ${now}, shown "${shown}"; wanted ${points}, "${text}"`);
    await page.waitForTimeout(50);
  }
}

/** Types `typed` over whatever the cell holds, key by key, and leaves it with Tab. */
async function enter(cell, typed) {
  await cell.click();
  await cell.press('Control+A');
  if (typed === '') await cell.press('Backspace');
  else await cell.pressSequentially(typed);
  await cell.press('Tab');
}

// How the grid shows a stored score: the language's decimal mark, no grouping.
const shownIn = (language, points) => (points === null ? '' : language === 'es' ? String(points).replace('.', ',') : String(points));

/**
 * Types every entry of the shared table into the cell, in the page's
 * language: an entry that is no number is refused with the cell's text and
 * keeps the stored score; a number is stored as that language reads it,
 * after the question for one out of range (`asks` gives its text).
 */
async function typeEveryEntry(cell, language, { invalid, asks, save }) {
  const question = page.getByRole('dialog');
  const message = page.locator('.cell-message');
  for (const entry of cases) {
    const { typed } = entry;
    const reads = entry[language];
    const before = await stored();
    await enter(cell, typed);
    if (reads === 'invalid') {
      await message.waitFor();
      assert.equal(await message.innerText(), invalid, typed);
      assert.equal(await cell.inputValue(), typed, typed);
      assert.equal(await cell.getAttribute('aria-invalid'), 'true', typed);
      assert.equal(await page.locator('p.error').innerText(), invalid, typed);
      assert.equal(await stored(), before, `${typed} keeps the stored score`);
      continue;
    }
    if (reads !== null && (reads > MAXIMUM || reads < 0)) {
      await question.getByText(asks(shownIn(language, reads), reads > MAXIMUM)).waitFor();
      await question.getByRole('button', { name: save }).click();
    }
    await savedAs(cell, reads, shownIn(language, reads));
    assert.equal(await message.count(), 0, typed);
    assert.equal(await cell.getAttribute('aria-invalid'), null, typed);
  }
}

test('every typed entry is stored as meant, or keeps the stored score and says why', async () => {
  await signIn(page, host, DEMO.teacher);
  await openGradebook('Gradebook', 'Gradebook');
  const cell = page.getByLabel('Demo Student: Lab Report 1');
  const question = page.getByRole('dialog');
  const message = page.locator('.cell-message');
  await typeEveryEntry(cell, 'en', {
    invalid: 'Invalid score',
    asks: (points, above) => `${points} is ${above ? `above the maximum of ${MAXIMUM}` : 'below the minimum of 0'} — save anyway?`,
    save: 'Save anyway',
  });

  // The pictures of a refused entry and of the question, and a question
  // answered with the stored score kept.
  await enter(cell, '75');
  await savedAs(cell, 75, '75');
  await enter(cell, '9/10');
  await message.waitFor();
  await screenshot(page, 'gradebook-invalid-score');
  // It stands beside its cell, level with it: the column's heading and its
  // "/100" stay in sight.
  const [box, field, maximum] = await Promise.all([
    message.boundingBox(),
    cell.boundingBox(),
    page.locator('.head .max').first().boundingBox(),
  ]);
  const apart = (a, b) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
  assert.ok(apart(box, maximum), 'the message covers the heading\'s maximum');
  assert.ok(apart(box, field), 'the message covers its cell');
  assert.ok(box.y >= field.y - 1 && box.y + box.height <= field.y + field.height + 1, 'the message is level with its cell');
  // Escape in the cell gives the stored score back.
  await cell.focus();
  await cell.press('Escape');
  await message.waitFor({ state: 'detached' });
  assert.equal(await cell.inputValue(), '75');
  await enter(cell, '150');
  await question.getByText('150 is above the maximum of 100 — save anyway?').waitFor();
  // The keyboard starts on keeping the stored score.
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Keep the stored score');
  await screenshot(page, 'gradebook-above-maximum');
  await page.keyboard.press('Enter');
  await question.waitFor({ state: 'detached' });
  assert.equal(await cell.inputValue(), '75');
  assert.equal(await stored(), 75);
  assert.equal(await page.locator('p.error').count(), 0);
});

test('in Spanish and high contrast the grid reads and shows the decimal comma and asks in Spanish', async () => {
  await page.evaluate(() =>
    window.__HALVORN__.invoke('set_ui_preferences', {
      input: { school_name: 'Halvorn', theme: 'high-contrast', font_scale: '100', accent_color: '#2563eb', locale: 'es' },
    }),
  );
  await page.reload();
  await openGradebook('Calificaciones', 'Calificaciones');
  await page.getByText('Introduce las notas de los alumnos inscritos por tarea.').waitFor();
  const cell = page.getByLabel('Demo Student: Lab Report 1');
  await typeEveryEntry(cell, 'es', {
    invalid: 'Nota no válida',
    asks: (points, above) => (above ? `${points} supera el máximo de ${MAXIMUM}` : `${points} está por debajo del mínimo de 0`) + ' — ¿guardar de todos modos?',
    save: 'Guardar de todos modos',
  });
  await enter(cell, '8,5');
  await savedAs(cell, 8.5, '8,5');

  await enter(cell, '8 5');
  await page.locator('.cell-message', { hasText: 'Nota no válida' }).waitFor();
  assert.equal(await stored(), 8.5);
  await screenshot(page, 'gradebook-invalid-score-es-high-contrast');

  const question = page.getByRole('dialog');
  await enter(cell, '-5');
  await question.getByText('-5 está por debajo del mínimo de 0 — ¿guardar de todos modos?').waitFor();
  await page.keyboard.press('Escape');
  await question.waitFor({ state: 'detached' });
  assert.equal(await cell.inputValue(), '8,5');
  await enter(cell, '150,5');
  await question.getByText('150,5 supera el máximo de 100 — ¿guardar de todos modos?').waitFor();
  await screenshot(page, 'gradebook-above-maximum-es-high-contrast');
  // Tab reaches the other answer within the question.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Guardar de todos modos');
  await page.keyboard.press('Enter');
  await question.waitFor({ state: 'detached' });
  await savedAs(cell, 150.5, '150,5');
});
