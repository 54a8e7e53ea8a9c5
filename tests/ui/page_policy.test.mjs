// The servers' own pages under their Content-Security-Policy in headless
// Chromium: the help and download pages and the portal's pages (the sync
// router's host), and the class hub's pupil page (a hub the teacher's command
// starts). Each page's policy allows its own inline script and style by
// their hashes and nothing else, and each loads with no console error and no
// refusal of its policy; the portal still signs in and the hub still admits
// a pupil.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, startHost, startPortalHost } from './harness.mjs';

let ui;
let portal;
let browser;
let hub;

browserSuite({
  start: async () => [await startHost(), await startPortalHost()],
  // The class hub is stopped as the teacher stops it, before the host ends.
  finish: () => ui?.call('stop_class_hub').catch(() => {}),
  async setUp(suite) {
    [ui, portal] = suite.hosts;
    ({ browser } = suite);
    await ui.call('login', { input: DEMO.teacher });
    const course = (await ui.call('list_courses')).find((c) => c.code === 'SCI-101');
    hub = await ui.call('start_class_hub', { input: { course_id: course.id, enable_video: false } });
    // A live poll, so the pupil's page shows every part of a class.
    await ui.call('create_session_poll', {
      input: { session_id: hub.session_id, question: 'Which gas do plants take in?', options: ['Oxygen', 'Carbon dioxide'] },
    });
  },
});

// A page of its own, with what its console reports as errors and every
// refusal of its policy, as the browser reports them to the page.
async function watchedPage(options = { viewport: { width: 1280, height: 860 } }) {
  const page = await browser.newPage(options);
  const errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`${message.text()} (${message.location().url})`);
  });
  await page.addInitScript(() => {
    window.__refused = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__refused.push(`${e.effectiveDirective}: ${e.blockedURI || 'inline'}`);
    });
  });
  return {
    page,
    async expectClean(what) {
      assert.deepEqual(await page.evaluate(() => window.__refused), [], `${what}: refusals of the page's policy`);
      assert.deepEqual(errors, [], `${what}: console errors`);
    },
  };
}

function checkPolicy(response, what) {
  const policy = response.headers()['content-security-policy'] ?? '';
  assert.match(policy, /^default-src 'none'; /, `${what}: ${policy}`);
  assert.match(policy, /style-src 'sha256-[A-Za-z0-9+/]{43}='/, `${what}: ${policy}`);
  assert.doesNotMatch(policy, /unsafe|\*/, `${what}: ${policy}`);
  assert.match(policy, /frame-ancestors 'none'$/, `${what}: ${policy}`);
  return policy;
}

test('every page loads under its policy with no console error', async () => {
  const pages = [
    { url: new URL('/help', portal.url).href, heading: 'Halvorn configuration' },
    { url: new URL('/download', portal.url).href, heading: null },
    { url: new URL('/', portal.url).href, heading: null },
    { url: new URL('/notes/pad', portal.url).href, heading: null, script: true },
    { url: `http://127.0.0.1:${hub.port}/`, heading: 'Introduction to Science', script: true },
    { url: `http://127.0.0.1:${hub.port}/student`, heading: 'Introduction to Science', script: true },
  ];
  for (const { url, heading, script } of pages) {
    const { page, expectClean } = await watchedPage();
    const response = await page.goto(url);
    assert.equal(response.status(), 200, url);
    const policy = checkPolicy(response, url);
    if (script) assert.match(policy, /script-src 'sha256-/, url);
    if (heading) await page.getByRole('heading', { name: heading }).first().waitFor();
    // The page's own style applies: its body is not the browser's plain one.
    const margin = await page.evaluate(() => getComputedStyle(document.body).margin);
    assert.notEqual(margin, '8px', `${url}: the inline style was applied`);
    await page.waitForLoadState('networkidle');
    await expectClean(url);
    await page.close();
  }
});

test('the portal still signs a teacher in and shows their course', async () => {
  const { page, expectClean } = await watchedPage();
  const landing = await page.goto(new URL('/#login', portal.url).href);
  checkPolicy(landing, 'the landing page');
  await page.getByLabel('Email').fill(DEMO.teacher.email);
  await page.getByLabel('Password').fill(DEMO.teacher.password);
  await page.getByRole('button', { name: 'Sign in to portal' }).click();
  await page.waitForURL(new URL('/portal', portal.url).href);
  // The gradebook's grid is drawn by the page's scripts, scores and all.
  await page.getByRole('heading', { name: 'Gradebook — Introduction to Science' }).waitFor();
  await page.getByRole('grid').getByLabel('Demo Student — Lab Report 1').waitFor();
  // What the page asks for once shown has been answered.
  await page.waitForTimeout(1000);
  await expectClean('the portal page');
  await page.close();
});

test('the class hub still admits a pupil with the PIN', async () => {
  const { page, expectClean } = await watchedPage({ viewport: { width: 390, height: 844 } });
  await page.goto(`http://127.0.0.1:${hub.port}/student`);
  await page.getByLabel('Class PIN').fill(hub.pin);
  await page.getByLabel('Your name', { exact: true }).fill('Demo Student');
  await page.getByRole('button', { name: 'Join class' }).click();
  await page.getByText('Welcome, Demo Student! You are checked in.').waitFor();
  // The class's materials and quiz come with the page's first polls.
  await page.getByText('Safety guidelines').first().waitFor();
  await page.getByText('Which gas do plants take in?').first().waitFor();
  await page.waitForTimeout(1000);
  await expectClean('the pupil page');
  await page.close();
});
