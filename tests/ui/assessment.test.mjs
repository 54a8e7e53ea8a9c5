// The submissions, gradebook and quizzes pages in a real browser over the
// real commands, on the seeded course: a pupil's hand-in is downloaded and
// graded with its rubric, the grade is edited in the grid and exported, and
// a quiz is made, taken by the pupil and reviewed.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
let science;

browserSuite({
  async setUp(suite) {
    ({ host, page } = suite);
    await host.call('login', { input: DEMO.student });
    const mine = await host.call('get_student_dashboard');
    science = mine.courses.find((course) => course.code === 'SCI-101');
    const view = await host.call('get_my_course', { courseId: science.course_id });
    const lab = view.assignments.find((a) => a.title === 'Lab Report 1');
    await host.call('submit_my_assignment', {
      input: { assignment_id: lab.assignment_id, body: 'Water boils at 100 C.', file_name: 'notes/../lab.txt', file_data: Buffer.from('boiling').toString('base64') },
    });
    await host.call('logout');
  },
});

async function open(label, heading) {
  await page.locator('.nav').getByRole('link', { name: label, exact: true }).click();
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

async function downloaded(click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: download.suggestedFilename(), text: await readFile(await download.path(), 'utf8') };
}

test('a teacher downloads a hand-in, grades it by rubric and edits it in the gradebook', async () => {
  await signIn(page, host, DEMO.teacher);
  await open('Submissions', 'Submissions');
  const entry = page.locator('.submission', { hasText: 'Demo Student' });
  await entry.getByText('Water boils at 100 C.').waitFor();
  assert.deepEqual(await downloaded(() => entry.getByRole('button', { name: /^Download / }).click()), { name: 'notes_.._lab.txt', text: 'boiling' });

  await entry.getByRole('button', { name: 'Grade' }).click();
  await entry.getByLabel('Observations (max 50)').fill('40');
  await entry.getByLabel('Analysis (max 50)').fill('35.5');
  assert.equal(await entry.getByLabel('Total points').inputValue(), '75.5');
  await entry.getByLabel('Feedback').fill('Careful notes');
  await entry.getByRole('button', { name: 'Save grade' }).click();
  await entry.locator('.score', { hasText: 'Score: 75.5 — Careful notes' }).waitFor();
  await screenshot(page, 'submissions-graded');

  await open('Gradebook', 'Gradebook');
  const cell = page.getByLabel('Demo Student: Lab Report 1');
  assert.equal(await cell.inputValue(), '75.5');
  await cell.fill('80');
  await cell.press('Tab');
  await page.waitForFunction(() => !document.querySelector('[role=grid] input:disabled'));
  const storedGrade = async () => {
    const book = await host.call('get_gradebook', { courseId: science.course_id });
    const grade = Object.values(book.students.find((s) => s.student_name === 'Demo Student').grades)[0];
    return [grade.points, grade.feedback];
  };
  assert.deepEqual(await storedGrade(), [80, 'Careful notes']);
  // A decimal comma is the decimal point, typed key by key or put in at
  // once as a paste or dictation does.
  const entries = [
    { typed: '8,5', enter: () => cell.pressSequentially('8,5'), stored: 8.5 },
    { typed: '7,25 pasted', enter: () => page.keyboard.insertText('7,25'), stored: 7.25 },
  ];
  for (const entry of entries) {
    await cell.click();
    await cell.press('Control+A');
    await entry.enter();
    await cell.press('Tab');
    await page.waitForFunction(() => !document.querySelector('[role=grid] input:disabled'));
    assert.deepEqual(await storedGrade(), [entry.stored, 'Careful notes'], entry.typed);
    assert.equal(await cell.inputValue(), String(entry.stored), entry.typed);
  }

  const csv = await downloaded(() => page.getByRole('button', { name: 'Export CSV' }).click());
  assert.equal(csv.name, 'Introduction-to-Science-grades.csv');
  assert.match(csv.text, /Demo Student/);
  assert.equal(await page.locator('.error').count(), 0);
  await screenshot(page, 'gradebook');
});

test('a teacher makes a quiz that the pupil takes and the teacher reviews', async () => {
  await signIn(page, host, DEMO.teacher);
  await open('Quizzes', 'Quizzes');
  const newQuiz = page.locator('form.new-quiz');
  await newQuiz.getByLabel('Title').fill('Boiling points');
  await newQuiz.getByRole('button', { name: 'Create draft quiz' }).click();
  const detail = page.locator('.quiz-detail');
  await detail.getByRole('heading', { name: 'Boiling points' }).waitFor();
  await detail.getByText('No questions yet.').waitFor();

  const form = detail.locator('form.question-form');
  await form.getByLabel('Prompt').fill('Water boils at?');
  await form.getByLabel('Option A').fill('50 C');
  await form.getByLabel('Option B').fill('100 C');
  await form.getByLabel('Correct answer').selectOption('B');
  await form.getByRole('button', { name: 'Add question' }).click();
  await detail.locator('.question', { hasText: 'Water boils at?' }).waitFor();
  assert.equal(await detail.locator('.question li.correct').innerText(), '100 C');

  await form.getByLabel('Type').selectOption('short_answer');
  await form.getByLabel('Prompt').fill('Name the change of state');
  await form.getByLabel('Expected answer (optional, for auto-grade)').fill('Evaporation');
  await form.getByRole('button', { name: 'Add question' }).click();
  await detail.getByText('Expected: Evaporation').waitFor();

  await detail.getByRole('button', { name: 'Publish to Class Hub' }).click();
  await detail.getByText('Status: published').waitFor();
  assert.equal(await detail.locator('form.question-form').count(), 0);

  // The pupil answers through the same commands the class hub uses.
  const quizId = (await host.call('list_quizzes', { courseId: science.course_id })).find((q) => q.title === 'Boiling points').id;
  const questions = (await host.call('get_quiz_detail', { quizId })).questions;
  await host.call('login', { input: DEMO.student });
  await host.call('submit_quiz', {
    input: { quiz_id: quizId, student_name: 'Demo Student', answers: [
      { question_id: questions[0].id, selected_index: 1 },
      { question_id: questions[1].id, text_answer: 'boiling' },
    ] },
  });
  await signIn(page, host, DEMO.teacher);
  await open('Quizzes', 'Quizzes');
  await page.locator('.quiz-btn', { hasText: 'Boiling points' }).click();
  const attempt = page.locator('.attempt', { hasText: 'Demo Student' });
  await attempt.getByRole('button', { name: 'Review' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'Review: Demo Student' }).waitFor();
  assert.equal(await dialog.locator('.selected-line').innerText(), 'Selected: 100 C Correct');
  await dialog.getByLabel(/^Final score/).fill('2');
  await dialog.getByLabel('Feedback').fill('Boiling is fine');
  await screenshot(page, 'quiz-review');
  // The keyboard stays inside the open review, going round in both directions.
  const focusInDialog = () => page.evaluate(() => document.activeElement?.closest('[role=dialog]') !== null);
  for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal(await focusInDialog(), true, key);
  }
  await dialog.getByRole('button', { name: 'Save grade' }).click();
  await dialog.waitFor({ state: 'detached' });
  await attempt.getByText('Boiling is fine').waitFor();
  assert.equal(await page.locator('.error').count(), 0);
});
