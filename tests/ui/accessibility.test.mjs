// Every page a person can reach, checked with axe-core and with the keyboard:
// each role's sidebar pages, the sign-in and help pages, in the default and
// the high-contrast theme; the web portal's pages of every role and the class
// hub's pupil page on a phone-sized screen. No page may have a serious or
// critical axe violation, and Tab must reach every control a page shows.
// What axe found at any impact is kept as a test artifact.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { DEMO, axeViolations, browserSuite, seriousFindings, signIn, startHost, startPortalHost } from './harness.mjs';

let host;
let portal;
let browser;
let page;
browserSuite({
  start: async () => [await startHost(), await startPortalHost()],
  // The class hub is stopped as the teacher stops it, before the host ends.
  finish: () => host?.call('stop_class_hub').catch(() => {}),
  setUp: (suite) => {
    ({ host, browser } = suite);
    page = watch(suite.page);
    portal = suite.hosts[1];
  },
});

const PHONE = { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true };

// What axe reported, by page set and page: rule, impact and the number of nodes.
const found = {};

/** Runs axe on the page as it stands and records every violation under `set`. */
async function axe(on, set, name) {
  const violations = await axeViolations(on);
  (found[set] ??= {})[name] = violations.map(({ rule, impact, nodes }) => ({ rule, impact, nodes: nodes.length }));
  return seriousFindings(violations, name);
}

// The controls a page shows, found in the page: what Tab should reach, by a
// description, and the labels of controls that are not drawn at all (a chooser
// hidden behind its label can never take the focus).
function shownControls() {
  const shown = (el) => el.checkVisibility({ visibilityProperty: true }) && !el.closest('[inert], [aria-hidden="true"]');
  const describe = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || el.name || '').trim().replace(/\s+/g, ' ');
    return `${el.tagName.toLowerCase()}${el.type ? `[${el.type}]` : ''} "${text.slice(0, 40)}"`;
  };
  const selector = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, iframe, [tabindex], [contenteditable="true"]';
  const groups = new Map();
  for (const el of document.querySelectorAll(selector)) {
    if (el.disabled || el.tabIndex < 0 || !shown(el)) continue;
    // Tab stops once in a group of radio buttons; the arrows move inside it.
    const key = el.type === 'radio' && el.name ? `radio ${el.form?.id ?? ''} ${el.name}` : el;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(el);
  }
  const hidden = [...document.querySelectorAll('label')].filter((label) => label.control && !shown(label.control) && shown(label));
  return { groups: [...groups.values()], hidden: hidden.map((label) => `label "${label.textContent.trim()}" of a hidden control`), describe };
}

/** Presses Tab through the page and answers the controls it never reached. */
async function unreached(on, name) {
  const total = await on.evaluate(`(() => {
    window.__reached = new Set();
    // Once per document: the interface's pages share one.
    if (!window.__noting) {
      window.__noting = () => window.__reached.add(document.activeElement);
      document.addEventListener('focusin', window.__noting, true);
      // Focus going into a frame leaves this window; the frame is what it reached.
      window.addEventListener('blur', window.__noting);
    }
    window.__controls = (${shownControls.toString()})();
    return window.__controls.groups.length;
  })()`);
  const missed = () =>
    on.evaluate(() => {
      const { groups, hidden, describe } = window.__controls;
      const left = groups.filter((group) => !group.some((el) => window.__reached.has(el))).map((group) => describe(group[0]));
      return [...left, ...hidden];
    });
  // Once round the page and through the browser's own stops is mostly
  // enough; twice when the focus started past a control it must come back to.
  let left = [];
  for (let round = 0; round < 2; round++) {
    for (let i = 0; i < total + 4; i++) await on.keyboard.press('Tab');
    left = await missed();
    if (left.length === 0) break;
  }
  return left.map((what) => `${name}: Tab never reaches ${what}`);
}

// Requests under way, by page: a page is checked once it has drawn its data.
// The class hub's pupil page always waits for the end of its class, which
// is no data to draw.
const pending = new Map();
const waitsForever = (r) => r.url().endsWith('/api/student/session');
function watch(on) {
  pending.set(on, new Set());
  on.on('request', (r) => waitsForever(r) || pending.get(on).add(r));
  for (const end of ['requestfinished', 'requestfailed']) on.on(end, (r) => pending.get(on).delete(r));
  return on;
}

/** Waits until the page has asked nothing for a moment. */
async function quiet(on) {
  for (let calm = 0; calm < 3; ) {
    await on.waitForTimeout(50);
    calm = pending.get(on).size === 0 ? calm + 1 : 0;
  }
}

/** Waits until a page of the interface has drawn its heading and its data has come. */
async function settled(on) {
  await on.locator('h1').first().waitFor();
  await quiet(on);
}

async function setTheme(theme) {
  await host.call('login', { input: DEMO.admin });
  const prefs = await host.call('get_ui_preferences');
  await host.call('set_ui_preferences', { input: { ...prefs, theme } });
}

test('every page of every role in both themes has no serious axe violation, and Tab reaches each control', async () => {
  const problems = [];
  for (const theme of ['default', 'high-contrast']) {
    await setTheme(theme);
    const set = `interface, ${theme} theme`;
    const keyboard = theme === 'default';

    await host.call('logout');
    for (const path of ['login', 'help']) {
      await page.goto(new URL(path, host.url).href);
      await settled(page);
      problems.push(...(await axe(page, set, `signed out /${path}`)));
      if (keyboard) problems.push(...(await unreached(page, `signed out /${path}`)));
    }

    for (const [role, account] of Object.entries(DEMO)) {
      await signIn(page, host, account);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      const links = await page.locator('.nav a').evaluateAll((nodes) => nodes.map((a) => a.getAttribute('href')));
      for (const href of links) {
        await page.locator(`.nav a[href="${href}"]`).click();
        await settled(page);
        const name = `${role} ${href}`;
        problems.push(...(await axe(page, set, name)));
        if (keyboard) problems.push(...(await unreached(page, name)));
      }
    }
  }
  assert.deepEqual(problems, []);
});

async function portalSignIn(on, { email, password }) {
  await on.goto(new URL('/#login', portal.url).href);
  await on.getByLabel('Email').fill(email);
  await on.getByLabel('Password').fill(password);
  await on.getByRole('button', { name: 'Sign in to portal' }).click();
  await on.waitForURL(new URL('/portal', portal.url).href);
  await on.locator('#view').waitFor();
  await quiet(on);
}

test('the portal\'s pages of every role on a phone have no serious axe violation, and Tab reaches each control', async () => {
  const problems = [];
  const set = 'portal, 390 x 844';
  const check = async (on, name) => {
    problems.push(...(await axe(on, set, name)));
    problems.push(...(await unreached(on, name)));
  };
  const phone = watch(await browser.newPage(PHONE));
  await phone.goto(portal.url);
  await check(phone, 'landing');

  for (const role of ['student', 'parent']) {
    await portalSignIn(phone, DEMO[role]);
    await check(phone, `${role} view`);
  }
  // Tabs of the teacher's view and the administrator's, each as it opens.
  for (const [role, tabs] of [['teacher', ['Gradebook', 'Lecture notes', 'Announcements']],
    ['admin', ['Dashboard', 'Users', 'Courses', 'Enrollments', 'Settings', 'Gradebook', 'Lecture notes', 'Announcements']]]) {
    await portalSignIn(phone, DEMO[role]);
    for (const tab of tabs) {
      await phone.getByRole('tab', { name: tab }).click();
      await quiet(phone);
      await check(phone, `${role} view, ${tab}`);
    }
  }

  // The handwriting pad, opened from the teacher's capture card.
  await portalSignIn(phone, DEMO.teacher);
  await phone.getByRole('tab', { name: 'Lecture notes' }).click();
  await phone.getByLabel('Session title').fill('Diagrams');
  await phone.getByRole('button', { name: 'Open tablet pad' }).click();
  const padLink = await phone.locator('a[href*="/notes/pad?session="]').getAttribute('href');
  await quiet(phone);
  await check(phone, 'teacher view, open capture session');
  // The pad's address names the portal's public address; here that is the host.
  const padUrl = new URL(padLink);
  await phone.goto(new URL(padUrl.pathname + padUrl.search, portal.url).href);
  await phone.getByText('Connected · write with pencil or finger').waitFor();
  await check(phone, 'pad');
  await phone.close();
  assert.deepEqual(problems, []);
});

test('the class hub\'s pupil page on a phone has no serious axe violation, and Tab reaches each control', async () => {
  await host.call('login', { input: DEMO.teacher });
  const course = (await host.call('list_courses')).find((c) => c.code === 'SCI-101');
  const hub = await host.call('start_class_hub', { input: { course_id: course.id, enable_video: false } });
  await host.call('create_session_poll', { input: { session_id: hub.session_id, question: 'Ready?', options: ['Yes', 'No'] } });
  const problems = [];
  const set = 'class hub, 390 x 844';
  const phone = watch(await browser.newPage(PHONE));
  await phone.goto(`http://127.0.0.1:${hub.port}/student`);
  await phone.getByRole('heading', { name: 'Introduction to Science', level: 1 }).waitFor();
  problems.push(...(await axe(phone, set, 'check-in')), ...(await unreached(phone, 'check-in')));
  await phone.getByLabel('Class PIN').fill(hub.pin);
  await phone.getByLabel('Pick your name').waitFor();
  await phone.getByLabel('Your name', { exact: true }).fill('Demo Studnet');
  await phone.getByRole('button', { name: 'Join class' }).click();
  await phone.getByText('is not on the course list', { exact: false }).waitFor();
  await quiet(phone);
  problems.push(...(await axe(phone, set, 'check-in with the course list')), ...(await unreached(phone, 'check-in with the course list')));
  await phone.getByLabel('Pick your name').selectOption('Demo Student');
  await phone.getByRole('button', { name: 'Join class' }).click();
  await phone.getByText('Welcome, Demo Student! You are checked in.').waitFor();
  await phone.getByText('Ready?').waitFor();
  await quiet(phone);
  problems.push(...(await axe(phone, set, 'class')), ...(await unreached(phone, 'class')));
  await host.call('stop_class_hub');
  await phone.getByText('The class has ended').waitFor();
  problems.push(...(await axe(phone, set, 'class ended')));
  await phone.close();
  assert.deepEqual(problems, []);
});

after(() => {
  const dir = process.env.HALVORN_UI_ARTIFACTS;
  if (!dir) return;
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'axe-violations.json'), `${JSON.stringify(found, null, 2)}\n`);
});
