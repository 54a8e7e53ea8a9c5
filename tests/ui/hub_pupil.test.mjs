// The class hub's pupil page in a phone-sized headless Chromium, against a
// hub started by the teacher's command: a pupil checks in by picking their
// name from the course list the right PIN shows, reads the materials, takes
// the quiz, votes in the live poll and hands in a file, and learns why a
// hand-in is refused (also, in Spanish, once the class keeps no more of the
// pupil's work); the teacher's stop then ends the class on the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, axeViolations, screenshot, seriousFindings } from './harness.mjs';

let host;
let browser;
let page;
let hub;
let course;

browserSuite({
  // The class hub is stopped as the teacher stops it, before the host ends.
  finish: ({ host }) => host?.call('stop_class_hub').catch(() => {}),
  async setUp(suite) {
    ({ host, browser, page } = suite);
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

  // A wrong PIN shows no list of names.
  await page.getByLabel('Class PIN').fill(hub.pin === '999999' ? '000000' : '999999');
  await page.getByLabel('Your name', { exact: true }).fill('Demo Student');
  await page.getByRole('button', { name: 'Join class' }).click();
  await page.getByText('Invalid PIN or name').waitFor();
  assert.equal(await page.getByLabel('Pick your name').isVisible(), false);

  // The right PIN offers the course's pupils; a name typed with a slip is
  // asked about before it checks in, and picking the name mends it.
  await page.getByLabel('Class PIN').fill(hub.pin);
  const pick = page.getByLabel('Pick your name');
  await pick.waitFor();
  assert.deepEqual(await pick.locator('option').allTextContents(), ['Choose your name from the course list', 'Demo Student']);
  await page.getByLabel('Your name', { exact: true }).fill('Demo Studnet');
  await page.getByRole('button', { name: 'Join class' }).click();
  await page.getByText('“Demo Studnet” is not on the course list.', { exact: false }).waitFor();
  await screenshot(page, 'hub-enrolled-pupils-offered-to-pick');
  assert.equal((await host.call('list_hub_check_ins', { sessionId: hub.session_id })).length, 0);
  await pick.selectOption('Demo Student');
  assert.equal(await page.getByLabel('Your name', { exact: true }).inputValue(), 'Demo Student');
  await page.getByRole('button', { name: 'Join class' }).click();
  await page.getByText('Welcome, Demo Student! You are checked in.').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('halvorn_student_name')), 'Demo Student');
  assert.deepEqual(await host.call('list_hub_check_ins', { sessionId: hub.session_id }).then((list) =>
    list.map((c) => [c.student_name, c.on_course_list])), [['Demo Student', true]]);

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
  assert.equal(mine.student_id, (await host.call('list_users')).find((u) => u.name === 'Demo Student').id);
  assert.equal(mine.body, 'Plants took in carbon dioxide.');
  assert.equal(Buffer.from(mine.file_data, 'base64').toString(), 'leaf notes');
  await screenshot(page, 'hub-pupil-checked-in');

  // A hand-in the hub refuses says why: here its file, spoilt on the way
  // with letters after the padding, and a file with nothing in it.
  await page.route('**/api/student/submit', (route) => {
    const body = JSON.parse(route.request().postData());
    route.continue({ postData: JSON.stringify({ ...body, file_data: `${body.file_data}QUJD` }) });
  });
  await card.getByRole('button', { name: 'Submit work' }).click();
  await card.getByText('Could not submit. Invalid file encoding.').waitFor();
  await screenshot(page, 'hub-refused-hand-in-says-why');
  await page.unroute('**/api/student/submit');
  await card.getByLabel('Attach file (max 2 MB)').setInputFiles({ name: 'empty.txt', mimeType: 'text/plain', buffer: Buffer.alloc(0) });
  await card.getByRole('button', { name: 'Submit work' }).click();
  await card.getByText('Could not submit. The file is empty.').waitFor();
  await card.getByLabel('Attach file (max 2 MB)').setInputFiles({ name: 'lab.txt', mimeType: 'text/plain', buffer: Buffer.from('leaf notes') });
  await page.route('**/api/student/submit', (route) => route.abort('internetdisconnected'));
  await card.getByRole('button', { name: 'Submit work' }).click();
  await card.getByText('Could not submit. The class hub cannot be reached. Check the Wi‑Fi and try again.').waitFor();
  await page.unroute('**/api/student/submit');

  // The teacher's stop reaches the waiting page at once: the class has
  // ended, and nothing more can be sent.
  const stopped = await host.call('stop_class_hub');
  assert.equal(stopped.running, false);
  await page.getByText('The class has ended').waitFor();
  for (const control of [card.getByRole('button', { name: 'Submit work' }), card.getByLabel('Your submission'),
    page.getByRole('button', { name: 'Take quiz' })])
    assert.equal(await control.isDisabled(), true);
  assert.equal(await page.getByText('You are checked in.', { exact: false }).isVisible(), false);
  await screenshot(page, 'hub-class-has-ended');
});

test('on a Spanish phone that asks for more contrast the page speaks Spanish and stays readable', async () => {
  await host.call('login', { input: DEMO.teacher });
  hub = await host.call('start_class_hub', { input: { course_id: course.id, enable_video: false } });
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 }, locale: 'es-ES', contrast: 'more' });
  await phone.goto(pupilPage());
  await phone.getByRole('heading', { name: 'Introduction to Science', level: 1 }).waitFor();
  assert.equal(await phone.evaluate(() => document.documentElement.lang), 'es');
  await phone.getByLabel('PIN de la clase').fill(hub.pin);
  await phone.getByLabel('Elige tu nombre').waitFor();
  await phone.getByLabel('Tu nombre', { exact: true }).fill('Demo Studnet');
  await phone.getByRole('button', { name: 'Unirse a la clase' }).click();
  await phone.getByText('«Demo Studnet» no está en la lista del curso.', { exact: false }).waitFor();
  const problems = seriousFindings(await axeViolations(phone), 'check-in');
  await screenshot(phone, 'hub-enrolled-pupils-offered-to-pick-es-high-contrast');
  await phone.getByLabel('Elige tu nombre').selectOption('Demo Student');
  await phone.getByRole('button', { name: 'Unirse a la clase' }).click();
  await phone.getByText('¡Hola, Demo Student! Ya estás en la lista de asistencia.').waitFor();
  await phone.getByRole('button', { name: 'Entregar trabajo' }).waitFor();

  // Three files of the full 2 MB are kept; a fourth is past what the class
  // keeps of one pupil, and the page says so.
  const card = phone.locator('#assignments > div', { hasText: 'Lab Report 1' });
  await card.getByLabel('Adjuntar archivo (máx. 2 MB)').setInputFiles({
    name: 'scan.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(2 * 1024 * 1024),
  });
  for (let i = 0; i < 3; ++i) {
    const answered = phone.waitForResponse('**/api/student/submit');
    await card.getByRole('button', { name: 'Entregar trabajo' }).click();
    assert.equal((await answered).status(), 200);
  }
  await card.getByRole('button', { name: 'Entregar trabajo' }).click();
  await card.getByText('No se pudo entregar. Esta clase guarda como máximo 10 MB de trabajo de cada estudiante.').waitFor();
  await screenshot(phone, 'hub-pupil-keeps-no-more-es-high-contrast');

  await host.call('stop_class_hub');
  await phone.getByText('La clase ha terminado').waitFor();
  assert.equal(await phone.getByRole('button', { name: 'Entregar trabajo' }).isDisabled(), true);
  problems.push(...(seriousFindings(await axeViolations(phone), 'class ended')));
  await screenshot(phone, 'hub-class-has-ended-es-high-contrast');
  await phone.context().close();
  assert.deepEqual(problems, []);
});
