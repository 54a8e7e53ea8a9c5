// The courses and my-courses pages in a real browser over the real commands:
// a teacher creates a course, enrols the demo pupil, adds an assignment with a
// rubric and a link; the pupil sees the course, its materials and hands in
// text with a file.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((n) => n.innerText.trim()));

test('a teacher sets up a course with a pupil, a rubric and materials', async () => {
  await signIn(page, host, DEMO.teacher);
  await page.locator('.nav').getByRole('link', { name: 'Courses', exact: true }).click();
  await page.getByRole('heading', { name: 'Courses', level: 1 }).waitFor();

  await page.getByRole('button', { name: 'New course' }).click();
  await page.getByLabel('Title').fill('Year 9 Chemistry');
  await page.getByLabel('Code').fill('CHEM-9');
  await page.getByRole('button', { name: 'Create course' }).click();
  const row = page.locator('tbody tr', { hasText: 'CHEM-9' });
  await row.waitFor();
  await row.getByRole('button', { name: 'Manage' }).click();
  await page.locator('.detail h2', { hasText: 'CHEM-9 — Year 9 Chemistry' }).waitFor();
  assert.equal(await page.locator('.detail .empty').first().textContent(), 'No students enrolled.');

  await page.getByLabel('Student to enroll').selectOption({ label: 'Demo Student' });
  await page.getByRole('button', { name: 'Enroll' }).click();
  await page.locator('.enrolled li', { hasText: 'Demo Student' }).waitFor();
  await page.locator('tbody tr', { hasText: 'CHEM-9' }).locator('td', { hasText: /^1$/ }).waitFor();

  await page.getByRole('button', { name: 'Add', exact: true }).click();
  await page.locator('.assignment-form').getByLabel('Title').fill('Lab report');
  await page.getByRole('button', { name: 'Save assignment' }).click();
  await page.locator('.assignments li', { hasText: 'Lab report (100 pts)' }).waitFor();

  await page.getByRole('button', { name: 'Rubric' }).click();
  const editor = page.locator('.rubric-editor');
  await editor.getByText('Total: 25 points').waitFor();
  await editor.getByLabel('Criterion').fill('Method');
  await editor.getByLabel('Points').fill('10');
  await editor.getByRole('button', { name: 'Add criterion' }).click();
  await editor.getByLabel('Criterion').nth(1).fill('Results');
  await editor.getByLabel('Points').nth(1).fill('15');
  await editor.getByText('Total: 25 points').waitFor();
  await editor.getByRole('button', { name: 'Save rubric' }).click();
  await page.locator('.assignments li', { hasText: 'Lab report (25 pts)' }).waitFor();
  assert.equal(await editor.count(), 0);

  for (const [title, kind, content] of [
    ['Periodic table', 'link', 'https://example.org/table'],
    ['Trap', 'link', 'javascript:alert(1)'],
    ['Safety', 'note', '<b>Goggles</b>\non'],
  ]) {
    await page.getByRole('button', { name: 'Add note/link' }).click();
    const form = page.locator('form.tool-panel');
    await form.getByLabel('Title').fill(title);
    await form.getByLabel('Type').selectOption(kind);
    await form.getByLabel('Content').fill(content);
    await form.getByRole('button', { name: 'Save material' }).click();
    await page.locator('.lecture', { hasText: title }).waitFor();
  }
  const links = await page.locator('.lecture a:not(.lab-btn)').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.deepEqual(links, ['https://example.org/table']);
  assert.equal(await page.locator('.lecture', { hasText: 'Safety' }).locator('p.muted').innerText(), '<b>Goggles</b>\non');
  assert.equal(await page.locator('.lecture .lab-badge').count(), 3);
  assert.equal(await page.locator('.error').count(), 0);
  await screenshot(page, 'courses-teacher');

  // The tablet pad's address, whose session id is its only key, is drawn
  // here as a QR code and never sent to another site.
  const elsewhere = [];
  const watch = (request) => {
    if (new URL(request.url()).hostname !== '127.0.0.1') elsewhere.push(request.url());
  };
  page.on('request', watch);
  await page.getByRole('button', { name: 'Tablet handwriting' }).click();
  await page.getByLabel('Session title').fill('Diagrams');
  await page.getByRole('button', { name: 'Open tablet pad' }).click();
  const code = page.getByRole('img', { name: 'QR code for tablet pad' });
  await code.waitFor();
  const padLink = await page.locator('.tool-panel a').first().getAttribute('href');
  assert.match(padLink, /\/notes\/pad\?session=[0-9a-f-]{36}$/);
  assert.ok((await code.locator('path').getAttribute('d')).length > 1000);
  page.off('request', watch);
  assert.deepEqual(elsewhere, []);
  await page.getByRole('button', { name: 'Cancel' }).click();
});

test('the pupil sees the course, hands in text with a file and sees it arrived', async () => {
  await signIn(page, host, DEMO.student);
  await page.waitForURL((url) => url.pathname === '/my-courses');
  const card = page.locator('.course-card', { hasText: 'CHEM-9' });
  await card.click();
  await page.locator('.detail h2', { hasText: 'Year 9 Chemistry' }).waitFor();
  const assignment = page.locator('.assignment', { hasText: 'Lab report' });
  assert.equal(await assignment.locator('.muted').first().innerText(), 'Not graded · max 25');
  assert.deepEqual((await texts(page.locator('.material > strong'))).sort(), ['Periodic table', 'Safety', 'Trap']);
  assert.equal(await page.locator('.material a[href="https://example.org/table"]').count(), 1);

  await assignment.getByRole('textbox').fill('My results');
  await assignment.locator('input[type=file]').setInputFiles({ name: 'report.txt', mimeType: 'text/plain', buffer: Buffer.from('data') });
  await assignment.getByRole('button', { name: 'Submit' }).click();
  await page.waitForFunction(() => document.querySelector('.assignment textarea')?.value === '');
  // The stored hand-in shows, so the pupil knows it arrived.
  assert.match(await assignment.getByRole('status').innerText(), /^Submitted Handed in .+ · report\.txt$/);
  assert.equal(await assignment.locator('input[type=file]').evaluate((input) => input.files.length), 0);
  assert.equal(await page.locator('.error').count(), 0);

  await screenshot(page, 'my-courses-pupil');

  await host.call('login', { input: DEMO.teacher });
  const course = (await host.call('list_courses')).find((c) => c.code === 'CHEM-9');
  const [handedIn] = await host.call('list_submissions', { courseId: course.id });
  assert.deepEqual([handedIn.body, handedIn.file_name, handedIn.file_data], ['My results', 'report.txt', 'ZGF0YQ==']);
});
