// The class hub page in headless Chromium: a teacher starts a class session,
// a pupil on a phone of their own (a second browser context) checks in and
// votes in the teacher's live poll, and the teacher's page shows both arrive;
// then the join link's share dialog, the attendance download, the stop, and
// the page's status requests ending once it is left. A name that is on no
// course list is marked on this page and on the Submissions page; live video
// is offered only where a class would get some, and a start that asked for
// it and got none says so.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { DEMO, browserSuite, axeViolations, screenshot, seriousFindings, signIn } from './harness.mjs';

let host;
let browser;
let page;

browserSuite({
  // The class hub is stopped as the teacher stops it, before the host ends.
  finish: ({ host }) => host?.call('stop_class_hub').catch(() => {}),
  async setUp(suite) {
    ({ host, browser, page } = suite);
    // A public address makes the join link independent of this machine's network.
    await host.call('login', { input: DEMO.admin });
    await host.call('set_setting', { key: 'public_base_url', value: 'https://school.example' });
  },
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(condition, timeout) {
  for (const end = Date.now() + timeout; !condition(); await sleep(50))
    if (Date.now() > end) throw new Error('the condition did not come true in time');
}

const statusCard = () => page.locator('section', { has: page.getByRole('heading', { name: 'Live status' }) });
const resultsCard = () => page.locator('section', { has: page.getByRole('heading', { name: 'Poll results' }) });

test('a teacher runs a live class that a pupil joins from another device and votes in', async () => {
  await signIn(page, host, DEMO.teacher);
  await page.locator('.nav').getByRole('link', { name: 'Class Hub', exact: true }).click();
  await page.getByText('No active class hub. Start a session to generate a PIN and join URL.').waitFor();
  assert.equal(await page.getByText('Live poll').count(), 0);

  // No Galene on this machine and no video address: nothing to offer.
  const video = page.getByLabel('Enable live video (Galene)');
  await page.getByText('Live video cannot run on this computer', { exact: false }).waitFor();
  assert.equal(await video.isChecked(), false);
  assert.equal(await video.isDisabled(), true);
  await screenshot(page, 'hub-live-video-unavailable');

  await page.getByLabel('Course').selectOption({ label: 'SCI-101 — Introduction to Science' });
  await page.getByRole('button', { name: 'Start class hub' }).click();
  await statusCard().getByText('Students joined: 0').waitFor();
  const status = await host.call('get_hub_status');
  assert.equal(status.running, true);
  assert.equal(status.video_url, null);
  const sessions = await host.call('list_class_sessions', { courseId: null });
  assert.equal(sessions.find((s) => s.id === status.session_id).title, 'Live: Introduction to Science');
  await statusCard().getByText(`PIN: ${status.pin}`).waitFor();
  await statusCard().getByText('https://school.example/hub/student').waitFor();
  assert.equal(await statusCard().getByText('Video URL:').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Start class hub' }).isDisabled(), true);

  await page.getByLabel('Question').fill('Which gas do plants take in?');
  await page.getByLabel('Option A').fill('Oxygen');
  await page.getByLabel('Option B').fill('Carbon dioxide');
  await page.getByLabel('Option C').fill('   ');
  await page.getByRole('button', { name: 'Launch poll' }).click();
  await resultsCard().getByText('0 votes · open').waitFor();
  assert.equal(await page.getByLabel('Question').inputValue(), '');

  // The pupil, on a phone of their own.
  const pupil = await browser.newPage({ viewport: { width: 390, height: 844 } });
  await pupil.goto(`http://127.0.0.1:${status.port}/student`);
  await pupil.getByLabel('Class PIN').fill(status.pin);
  await pupil.getByLabel('Your name', { exact: true }).fill('Mara Quill');
  await pupil.getByRole('button', { name: 'Join class' }).click();
  // Not on the course list: asked once, and joined as typed.
  await pupil.getByText('“Mara Quill” is not on the course list.', { exact: false }).waitFor();
  await pupil.getByRole('button', { name: 'Join class' }).click();
  await pupil.getByText('Welcome, Mara Quill! You are checked in.').waitFor();
  await statusCard().getByText('Students joined: 1').waitFor({ timeout: 15000 });
  const marked = statusCard().locator('li', { hasText: 'Mara Quill' });
  await marked.getByText('Not on the course list').waitFor({ timeout: 15000 });
  await statusCard().getByText('Work handed in under a name that is not on the course list does not reach the gradebook.').waitFor();
  await screenshot(page, 'hub-check-ins-not-on-course-list');

  // Mara's work, handed in from her phone, reaches no gradebook.
  const task = pupil.locator('#assignments > div', { hasText: 'Lab Report 1' });
  await task.getByLabel('Your submission').fill('My lab notes.');
  await task.getByRole('button', { name: 'Submit work' }).click();
  await task.getByText('Submitted!').waitFor();

  await pupil.getByRole('button', { name: 'Carbon dioxide (0)' }).click();
  await pupil.getByRole('button', { name: 'Carbon dioxide (1)' }).waitFor();
  await resultsCard().getByText('1 vote · open').waitFor({ timeout: 15000 });
  assert.deepEqual(await resultsCard().locator('li').allTextContents(), ['Oxygen: 0', 'Carbon dioxide: 1']);
  await screenshot(page, 'hub-teacher-live');
  await screenshot(pupil, 'hub-teacher-pupil-voted');

  await resultsCard().getByRole('button', { name: 'Close poll' }).click();
  await resultsCard().getByText('No active poll. Launch one to gather live responses from students.').waitFor({ timeout: 15000 });

  // The join link's share dialog, with no contact groups in the school.
  await statusCard().getByRole('button', { name: 'Share join link' }).click();
  const dialog = page.getByRole('dialog', { name: 'Share via WhatsApp' });
  const preview = dialog.getByLabel('Message preview');
  await preview.waitFor();
  const message = await preview.inputValue();
  assert.match(message, new RegExp(status.pin));
  // The join line carries the hub's address on the local network, never the
  // public one; a machine with no network but loopback has none, and no line.
  if (status.local_ip) assert.ok(message.includes(`Join: http://${status.local_ip}:${status.port}/student`), message);
  else assert.ok(!message.includes('Join:'), message);
  assert.equal(await dialog.getByRole('button', { name: 'Send via Business API' }).count(), 0);
  await screenshot(page, 'hub-teacher-share');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    statusCard().getByRole('button', { name: 'Export attendance CSV' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'Introduction-to-Science-attendance.csv');
  assert.match(await readFile(await download.path(), 'utf8'), /Mara Quill/);

  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByText('No active class hub. Start a session to generate a PIN and join URL.').waitFor();
  assert.equal(await page.getByText('Poll results').count(), 0);
  assert.equal((await host.call('get_hub_status')).running, false);
  await pupil.context().close();
  assert.deepEqual(browser.takeThrown(), []);

  // On the Submissions page her hand-in carries the same mark.
  await page.locator('.nav').getByRole('link', { name: 'Submissions', exact: true }).click();
  const handIn = page.locator('.submission', { hasText: 'Mara Quill' });
  await handIn.getByText('Not on the course list').waitFor();
  assert.equal(await page.locator('.submission', { hasText: 'Demo Student' }).getByText('Not on the course list').count(), 0);
  await screenshot(page, 'submissions-not-on-course-list');
});

test('a start that asked for video and got none says so', async () => {
  await host.call('login', { input: DEMO.admin });
  await host.call('set_setting', { key: 'external_video_url', value: 'https://video.school.example/class' });
  await signIn(page, host, DEMO.teacher);
  await page.locator('.nav').getByRole('link', { name: 'Class Hub', exact: true }).click();
  const video = page.getByLabel('Enable live video (Galene)');
  await page.locator('input[type=checkbox]:checked').waitFor();
  assert.equal(await video.isDisabled(), false);
  assert.equal(await page.getByText('Live video cannot run on this computer', { exact: false }).count(), 0);

  // The address goes before the class starts: asked for, no video came.
  await host.call('login', { input: DEMO.admin });
  await host.call('set_setting', { key: 'external_video_url', value: '' });
  await host.call('login', { input: DEMO.teacher });
  await page.getByRole('button', { name: 'Start class hub' }).click();
  await statusCard().getByText('Live video was asked for but did not start: this class runs without video.').waitFor();
  assert.equal((await host.call('get_hub_status')).video_url, null);
  await screenshot(page, 'hub-video-asked-none-started');
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByText('No active class hub. Start a session to generate a PIN and join URL.').waitFor();
});

test('the marks and video lines in Spanish and the high-contrast theme, with no serious axe finding', async () => {
  await host.call('login', { input: DEMO.teacher });
  const prefs = await host.call('get_ui_preferences');
  await host.call('set_ui_preferences', { input: { ...prefs, locale: 'es', theme: 'high-contrast' } });
  try {
    await signIn(page, host, DEMO.teacher);
    await page.locator('.nav a[href="/hub"]').click();
    await page.getByText('El vídeo en vivo no puede funcionar en este equipo', { exact: false }).waitFor();
    const course = (await host.call('list_courses')).find((c) => c.code === 'SCI-101');
    const status = await host.call('start_class_hub', { input: { course_id: course.id, enable_video: true } });
    const joined = await fetch(`http://127.0.0.1:${status.port}/api/hub/join`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ pin: status.pin, name: 'Mara Quill' }),
    });
    assert.equal(joined.status, 200);
    const card = page.locator('section', { has: page.getByRole('heading', { name: 'Estado en vivo' }) });
    await card.locator('li', { hasText: 'Mara Quill' }).getByText('No está en la lista del curso').waitFor({ timeout: 15000 });
    const problems = seriousFindings(await axeViolations(page), 'class hub, live');
    await screenshot(page, 'hub-check-ins-not-on-course-list-es-high-contrast');
    await host.call('stop_class_hub');

    await page.locator('.nav a[href="/submissions"]').click();
    await page.locator('.submission', { hasText: 'Mara Quill' }).getByText('No está en la lista del curso').waitFor();
    problems.push(...(seriousFindings(await axeViolations(page), 'submissions')));
    await screenshot(page, 'submissions-not-on-course-list-es-high-contrast');
    assert.deepEqual(problems, []);
  } finally {
    await host.call('set_ui_preferences', { input: prefs });
    await signIn(page, host, DEMO.teacher);
  }
});

test('the page stops asking for the hub status once it is left', async () => {
  const asked = [];
  const watch = (request) => {
    if (request.url().endsWith('/__halvorn/invoke') && request.postData()?.startsWith('["get_hub_status"')) asked.push(Date.now());
  };
  page.on('request', watch);
  await page.locator('.nav').getByRole('link', { name: 'Class Hub', exact: true }).click();
  await page.getByText('No active class hub.', { exact: false }).waitFor();
  // Asked at load, then again on the next beat while the page is shown.
  await until(() => asked.length >= 2, 15000);

  await page.locator('.nav').getByRole('link', { name: 'Sessions', exact: true }).click();
  await page.getByRole('heading', { name: 'Session history', level: 1 }).waitFor();
  // A beat that fired while the link was followed may still be on its way.
  await sleep(500);
  const left = asked.length;
  // Longer than one beat: a page still asking would have asked again.
  await sleep(3500);
  page.off('request', watch);
  assert.equal(asked.length, left);
});
