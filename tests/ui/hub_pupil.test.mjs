// The class hub's pupil page in a phone-sized headless Chromium, against a
// hub started by the teacher's command: a pupil checks in, reads the
// materials, takes the quiz, votes in the live poll and hands in a file; the
// teacher's stop then ends the session for the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot } from './harness.mjs';

let host;
let page;
let hub;
let course;

browserSuite({
  // The class hub is stopped as the teacher stops it, before the host ends.
  finish: ({ host }) => host?.call('stop_class_hub').catch(() => {}),
  async setUp(suite) {
    ({ host, page } = suite);
    await page.setViewportSize({ width: 390, height: 844 });
    await host.call('login', { input: DEMO.teacher });
    course = (await host.call('list_courses')).find((c) => c.code === 'SCI-101');
    hub = await host.call('start_class_hub', { input: { course_id: course.id, enable_video: false } });
    await host.call('create_session_poll', {
      input: { session_id: hub.session_id, question: 'Which gas do plants take in?', options: ['Oxygen', 'Carbon dioxide'] },
    });
  },
});

const pupilPage = () => `http://127.0.0.1:${hub.port}/student`;

test('a pupil checks in with the PIN, works through the class, and the teacher ends it', async () => {
  await page.goto(pupilPage());
  await page.getByRole('heading', { name: 'Introduction to Science', level: 1 }).waitFor();

  await page.getByLabel('Class PIN').fill(hub.pin === '999999' ? '000000' : '999999');
  await page.getByLabel('Your name').fill('Demo Student');
  await page.getByRole('button', { name: 'Join class' }).click();
  await page.getByText('Invalid PIN or name').waitFor();

  await page.getByLabel('Class PIN').fill(hub.pin);
  await page.getByRole('button', { name: 'Join class' }).click();
  await page.getByText('Welcome, Demo Student! You are checked in.').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('halvorn_student_name')), 'Demo Student');

  // Materials, announcements and the forum, as the course has them.
  await page.getByText('Safety guidelines').waitFor();
  await page.getByText('Always wear goggles in the lab. Report spills immediately.').waitFor();
  await page.getByText('No announcements.').waitFor();
  await page.getByText('No discussions yet.').waitFor();
  assert.equal(await page.locator('#video').isVisible(), false);

  // The quiz, every question answered right.
  await page.getByText('3 questions · 3 pts').waitFor();
  await page.getByRole('button', { name: 'Take quiz' }).click();
  await page.getByRole('heading', { name: 'Science Basics Check' }).waitFor();
  await page.getByLabel('Safety goggles').check();
  await page.getByLabel('Observation', { exact: true }).check();
  await page.getByPlaceholder('Your answer', { exact: true }).fill('Observation');
  await page.getByRole('button', { name: 'Submit quiz' }).click();
  await page.locator('#quiz-area .box.ok').waitFor();
  const quiz = (await host.call('list_quizzes', { courseId: course.id })).find((q) => q.title === 'Science Basics Check');
  const attempts = await host.call('list_quiz_attempts', { quizId: quiz.id });
  assert.deepEqual(attempts.map((a) => [a.student_name, a.score]), [['Demo Student', 3]]);

  // The live poll, counted at once.
  await page.getByText('Which gas do plants take in?').waitFor();
  // The refresh after the vote changes the counts on the same buttons.
  const voted = await page.getByRole('button', { name: 'Carbon dioxide (0)' }).elementHandle();
  await voted.click();
  await page.getByRole('button', { name: 'Carbon dioxide (1)' }).waitFor();
  assert.equal(await voted.evaluate((b) => b.isConnected && b.textContent), 'Carbon dioxide (1)');

  // A hand-in with a file; one over 2 MB is refused by the page.
  const card = page.locator('#assignments > div', { hasText: 'Lab Report 1' });
  await card.getByLabel('Attach file (max 2 MB)').setInputFiles({
    name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(2 * 1024 * 1024 + 1),
  });
  await card.getByRole('button', { name: 'Submit work' }).click();
  await card.getByText('File exceeds 2 MB limit.').waitFor();
  await card.getByLabel('Your submission').fill('Plants took in carbon dioxide.');
  await card.getByLabel('Attach file (max 2 MB)').setInputFiles({
    name: 'lab.txt', mimeType: 'text/plain', buffer: Buffer.from('leaf notes'),
  });
  await card.getByRole('button', { name: 'Submit work' }).click();
  await card.getByText('Submitted!').waitFor();
  const handIns = await host.call('list_submissions', { courseId: course.id });
  const mine = handIns.find((s) => s.file_name === 'lab.txt');
  assert.equal(mine.student_name, 'Demo Student');
  assert.equal(mine.body, 'Plants took in carbon dioxide.');
  assert.equal(Buffer.from(mine.file_data, 'base64').toString(), 'leaf notes');
  await screenshot(page, 'hub-pupil-checked-in');

  // The teacher's stop: the poll goes at the next reload and nothing more is accepted.
  const stopped = await host.call('stop_class_hub');
  assert.equal(stopped.running, false);
  await page.locator('#poll', { hasText: 'No active poll.' }).waitFor({ timeout: 10000 });
  await card.getByRole('button', { name: 'Submit work' }).click();
  await card.getByText('Could not submit.').waitFor();
  await screenshot(page, 'hub-pupil-after-stop');
});
