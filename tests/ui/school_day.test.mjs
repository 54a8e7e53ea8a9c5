// One school day through the pages alone, in a real browser over the real
// commands: the administrator makes a pupil and a parent and links them, a
// teacher sets up a course with an assignment and enrols the pupil, the pupil
// hands in and sees that it arrived, the teacher grades it in the gradebook
// with a decimal comma, and the parent reads the grade.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const PUPIL = { name: 'Leo Marsh', email: 'leo@halvorn.local', password: 'leo-pupil-1', role: 'Student' };
const PARENT = { name: 'Rosa Marsh', email: 'rosa@halvorn.local', password: 'rosa-parent-1', role: 'Parent' };

async function open(label, heading) {
  await page.locator('.nav').getByRole('link', { name: label, exact: true }).click();
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

test('a school day: accounts, a linked family, a course, a hand-in, a grade "8,5" and the parent reading it', async () => {
  // The administrator works in the first school by name until choosing another.
  await signIn(page, host, DEMO.admin);
  await page.getByLabel('Active school').selectOption({ label: 'Main Campus' });
  await page.waitForFunction(() => document.querySelector('.school-switch select')?.selectedOptions[0]?.text === 'Main Campus');
  await open('Users', 'Users');
  for (const person of [PUPIL, PARENT]) {
    await page.getByRole('button', { name: 'Add user' }).click();
    await page.getByLabel('Full name').fill(person.name);
    await page.getByLabel('Email').fill(person.email);
    await page.getByLabel('Role').selectOption({ label: person.role });
    await page.getByLabel('Password').fill(person.password);
    await page.getByRole('button', { name: 'Create user' }).click();
    await page.locator('tbody tr', { hasText: person.email }).waitFor();
  }

  // The parent is chosen by name and address; no id is typed anywhere.
  await open('Parent', 'Parent portal');
  await page.getByLabel('Parent account').selectOption({ label: `${PARENT.name} (${PARENT.email})` });
  await page.getByText('No linked students yet.').waitFor();
  await page.getByLabel('Link student').selectOption({ label: PUPIL.name });
  await screenshot(page, 'parent-linking-form');
  await page.getByRole('button', { name: 'Link student' }).click();
  await page.locator('.child h2', { hasText: PUPIL.name }).waitFor();

  await signIn(page, host, DEMO.teacher);
  await open('Courses', 'Courses');
  await page.getByRole('button', { name: 'New course' }).click();
  await page.getByLabel('Title').fill('Year 7 Geography');
  await page.getByLabel('Code').fill('GEO-7');
  await page.getByRole('button', { name: 'Create course' }).click();
  const row = page.locator('tbody tr', { hasText: 'GEO-7' });
  await row.getByRole('button', { name: 'Manage' }).click();
  await page.locator('.detail h2', { hasText: 'GEO-7 — Year 7 Geography' }).waitFor();
  await page.getByLabel('Student to enroll').selectOption({ label: PUPIL.name });
  await page.getByRole('button', { name: 'Enroll' }).click();
  await page.locator('.enrolled li', { hasText: PUPIL.name }).waitFor();
  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await page.locator('.assignment-form').getByLabel('Title').fill('River map');
  await page.locator('.assignment-form').getByLabel('Max points').fill('10');
  await page.getByRole('button', { name: 'Save assignment' }).click();
  await page.locator('.assignments li', { hasText: 'River map (10 pts)' }).waitFor();

  // The pupil hands in, and the stored hand-in answers at once.
  await signIn(page, host, PUPIL);
  await page.waitForURL((url) => url.pathname === '/my-courses');
  const assignment = page.locator('.assignment', { hasText: 'River map' });
  await assignment.getByRole('textbox').fill('The river rises in the hills and meets the sea at Porth.');
  await assignment.getByRole('button', { name: 'Submit' }).click();
  const arrived = assignment.getByRole('status');
  await arrived.getByText('Submitted', { exact: true }).waitFor();
  assert.match(await arrived.innerText(), /^Submitted Handed in \S.*$/);
  await screenshot(page, 'hand-in-confirmation');

  // The teacher grades in the gradebook, typing the score as a decimal comma.
  await signIn(page, host, DEMO.teacher);
  await open('Gradebook', 'Gradebook');
  await page.getByLabel('Course').selectOption({ label: 'GEO-7 — Year 7 Geography' });
  const cell = page.getByLabel(`${PUPIL.name}: River map`);
  await cell.click();
  await cell.pressSequentially('8,5');
  await cell.press('Tab');
  await page.waitForFunction(() => !document.querySelector('tbody input:disabled'));
  const course = (await host.call('list_courses')).find((c) => c.code === 'GEO-7');
  const book = await host.call('get_gradebook', { courseId: course.id });
  const grades = Object.values(book.students.find((s) => s.student_name === PUPIL.name).grades);
  assert.deepEqual(grades.map((g) => g.points), [8.5]);

  await signIn(page, host, PARENT);
  await open('Parent', 'Parent portal');
  await page.locator('.child h2', { hasText: PUPIL.name }).waitFor();
  const graded = page.getByRole('row', { name: /River map/ });
  assert.deepEqual(await graded.locator('td').allInnerTexts(), [PUPIL.name, 'Year 7 Geography', 'River map', '8.5/10', '—']);
  await page.locator('.course', { hasText: 'Year 7 Geography' }).getByText('85.0% avg · 1 assignment').waitFor();
});
