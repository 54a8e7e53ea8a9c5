// The shell in a real browser over the real commands: sign-in and its
// refusal, the dashboard's numbers, the school switch, the sidebar of each
// role, navigation, sign-out, and the bridge's contract as the page sees it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;

// The seeded Main Campus gets a second course with two graded pupils, one of
// them below 60 %; the grades are exact in binary, so 37.5 % shows the
// rounding of halves.
async function seedMainCampus() {
  await host.call('login', { input: DEMO.admin });
  const context = await host.call('get_tenancy_context');
  const main = context.schools.find((school) => school.code === 'MAIN');
  await host.call('set_active_school', { schoolId: main.id });
  const pupil = (name, email) =>
    host.call('create_user', { input: { email, name, role: 'student', password: 'pupil-secret' } });
  const ana = await pupil('Ana Low', 'ana@halvorn.local');
  const ben = await pupil('Ben High', 'ben@halvorn.local');
  const algebra = await host.call('create_course', { input: { title: 'Algebra', code: 'ALG-1' } });
  const fractions = await host.call('create_assignment', {
    input: { course_id: algebra.id, title: 'Fractions', max_points: 40 },
  });
  for (const [who, points] of [[ana, 15], [ben, 36]]) {
    await host.call('enroll_student', { input: { course_id: algebra.id, student_id: who.id } });
    await host.call('save_grade', {
      input: { assignment_id: fractions.id, student_id: who.id, points, feedback: null },
    });
  }
  await host.call('logout');
}

browserSuite({
  async setUp(suite) {
    ({ host, page } = suite);
    await seedMainCampus();
  },
});

const at = (path) => new URL(path.slice(1), host.url).href;
const pathOf = () => new URL(page.url()).pathname;
const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((n) => n.innerText.trim()));
const heading = (text) => page.locator('h1').filter({ hasText: new RegExp(`^${text}$`) });
const navLink = (label) => page.locator('.nav').getByRole('link', { name: label, exact: true });

async function dashboard() {
  await page.locator('.stats-grid').waitFor();
  const card = (title) => page.locator('.card').filter({ hasText: title }).locator('.entry, .empty');
  return {
    counters: await page.locator('.stats-grid .card').evaluateAll((cards) =>
      cards.map((c) => [c.querySelector('.stat-label').textContent, c.querySelector('.stat-value').textContent]),
    ),
    courses: await texts(card('Course performance')),
    atRisk: await texts(card('At-risk students')),
    sessions: await texts(card('Recent class sessions')),
  };
}

test('a visitor is sent to sign in from every page but help', async () => {
  for (const c of [
    { path: '/', lands: '/login' },
    { path: '/nosuch', lands: '/login' },
    { path: '/help', lands: '/help' },
  ]) {
    await page.goto(at(c.path));
    await page.locator('h1').waitFor();
    assert.equal(pathOf(), c.lands, c.path);
    assert.equal(await page.locator('.sidebar').count(), 0, c.path);
  }
  await heading('Help & setup guide').waitFor();
  await page.getByRole('link', { name: '← Sign in' }).click();
  await page.waitForURL((url) => url.pathname === '/login');
});

test('a wrong password shows the fixed refusal and keeps the visitor on the sign-in page', async () => {
  await page.goto(at('/login'));
  assert.equal(await page.getByLabel('Email').inputValue(), DEMO.admin.email);
  assert.equal(await page.getByLabel('Password').inputValue(), '');
  assert.equal(await page.locator('.hint').textContent(), `Demo: ${DEMO.admin.email}`);
  await page.getByLabel('Password').fill(`${DEMO.admin.password}x`);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.error').waitFor();
  assert.equal(await page.locator('.error').textContent(), 'Login failed');
  assert.equal(pathOf(), '/login');
  assert.ok(await page.getByRole('button', { name: 'Sign in' }).isEnabled());
  await screenshot(page, 'login-refused');
});

test('an administrator reaches the dashboard with the real numbers of each school', async () => {
  await signIn(page, host, DEMO.admin);
  assert.equal(pathOf(), '/');
  assert.equal(await page.locator('.brand').innerText(), 'HV\nHalvorn\nSystem Admin · admin');

  // Signing in opens the first school by name, which has nothing in it yet.
  assert.equal(await page.locator('.school-switch select option:checked').textContent(), 'East Campus');
  assert.deepEqual(await dashboard(), {
    counters: [['Users', '1'], ['Courses', '0'], ['Students', '0'], ['Assignments', '0'], ['Live sessions', '0'], ['Quiz attempts', '0']],
    courses: ['No course data yet.'],
    atRisk: ['No at-risk students flagged.'],
    sessions: ['No sessions recorded yet.'],
  });

  // Choosing another school shows the page on screen afresh, for that school.
  await page.getByLabel('Active school').selectOption({ label: 'Main Campus' });
  await page.waitForFunction(() => document.querySelector('.stats-grid .stat-value')?.textContent === '6');
  assert.equal(pathOf(), '/');
  assert.deepEqual(await dashboard(), {
    counters: [['Users', '6'], ['Courses', '2'], ['Students', '3'], ['Assignments', '2'], ['Live sessions', '0'], ['Quiz attempts', '0']],
    courses: ['Algebra\n2 students · Avg grade 64%', 'Introduction to Science\n1 student'],
    atRisk: ['Ana Low\nAlgebra · 38%'],
    sessions: ['No sessions recorded yet.'],
  });
  await screenshot(page, 'dashboard-main-campus');
});

test('the sidebar leads to every page and highlights the one on screen', async () => {
  const links = await page.locator('.nav a').evaluateAll((as) => as.map((a) => [a.getAttribute('href'), a.textContent]));
  assert.deepEqual(links, [
    ['/', 'Dashboard'], ['/courses', 'Courses'], ['/gradebook', 'Gradebook'], ['/quizzes', 'Quizzes'],
    ['/submissions', 'Submissions'], ['/schedule', 'Schedule'], ['/announcements', 'Announcements'],
    ['/groups', 'Groups'], ['/forums', 'Forums'], ['/hub', 'Class Hub'], ['/sessions', 'Sessions'],
    ['/certificates', 'Certificates'], ['/parent', 'Parent'], ['/users', 'Users'], ['/fees', 'Cash book'],
    ['/settings', 'Settings'], ['/help', 'Help'],
  ]);
  for (const [label, href, title] of [
    ['Courses', '/courses', 'Courses'],
    ['Help', '/help', 'Help & setup guide'],
    ['Dashboard', '/', 'Dashboard'],
  ]) {
    await navLink(label).click();
    await page.locator('.content').locator('h1').filter({ hasText: new RegExp(`^${title}$`) }).waitFor();
    assert.equal(pathOf(), href);
    assert.deepEqual(await texts(page.locator('.nav a.active')), [label], href);
    // Marked for assistive technology, and the keyboard starts at the heading.
    assert.deepEqual(await texts(page.locator('.nav a[aria-current="page"]')), [label], href);
    assert.equal(await page.evaluate(() => document.activeElement?.matches('.content h1') ?? false), true, href);
  }

  // A trailing slash still finds the page but highlights nothing; a path
  // without a route shows the error inside the shell.
  await page.goto(at('/courses/'));
  await heading('Courses').waitFor();
  assert.equal(await page.locator('.nav a.active').count(), 0);
  await page.goto(at('/nosuch'));
  await heading('404').waitFor();
  assert.equal(await page.locator('.content p').textContent(), 'Not Found');
  await screenshot(page, 'not-found');
});

test('the shell is usable by keyboard, at twice the text size and on a phone', async () => {
  // The first Tab reaches the skip link, which moves the keyboard past the sidebar.
  await page.goto(at('/'));
  await page.locator('.stats-grid').waitFor();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skip to content');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'main-content');

  const sidebar = () =>
    page.locator('.sidebar').evaluate((bar) => {
      const out = bar.getBoundingClientRect();
      const signOut = bar.querySelector('.sign-out').getBoundingClientRect();
      return {
        sideways: bar.scrollWidth > bar.clientWidth,
        clipped: [...bar.querySelectorAll('.nav a')].filter((a) => a.scrollWidth > a.clientWidth).length,
        signOutInView: signOut.top >= out.top && signOut.bottom <= Math.min(out.bottom, window.innerHeight),
      };
    });
  await page.setViewportSize({ width: 1200, height: 800 });
  for (const scale of ['100', '200']) {
    await page.evaluate((fontSize) => (document.documentElement.style.fontSize = fontSize), `${15 * Number(scale) / 100}px`);
    assert.deepEqual(await sidebar(), { sideways: false, clipped: 0, signOutInView: true }, scale);
  }
  await screenshot(page, 'shell-200-percent');
  await page.evaluate(() => (document.documentElement.style.fontSize = '15px'));

  // On a phone the open menu's close button leaves the brand uncovered.
  await page.setViewportSize({ width: 390, height: 800 });
  await page.getByRole('button', { name: 'Open menu' }).click();
  const overlap = await page.evaluate(() => {
    const a = document.querySelector('.mobile-menu-btn').getBoundingClientRect();
    const b = document.querySelector('.brand').getBoundingClientRect();
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  });
  assert.equal(overlap, false);
  await page.getByRole('button', { name: 'Close menu' }).first().click();
  await page.setViewportSize({ width: 1280, height: 860 });
});

test('each role sees its own sidebar entries and lands on its first page', async () => {
  const roles = [
    { role: 'student', lands: '/my-courses', entries: ['Dashboard', 'My courses', 'Forums', 'Help'] },
    { role: 'parent', lands: '/', entries: ['Dashboard', 'Parent', 'Help'] },
    {
      role: 'teacher',
      lands: '/',
      entries: ['Dashboard', 'Courses', 'Gradebook', 'Quizzes', 'Submissions', 'Schedule', 'Announcements', 'Groups',
        'Forums', 'Class Hub', 'Sessions', 'Certificates', 'Settings', 'Help'],
    },
  ];
  for (const r of roles) {
    await host.call('login', { input: DEMO[r.role] });
    await page.goto(at('/login'));
    await page.waitForURL((url) => url.pathname === r.lands);
    await page.locator('.content h1').waitFor();
    assert.deepEqual(await texts(page.locator('.nav a')), r.entries, r.role);
  }
  // The sidebar decides nothing: the teacher opens a page it does not list.
  await page.goto(at('/users'));
  await heading('Users').waitFor();
});

test('signing out returns to sign-in, and the pages are closed again', async () => {
  await page.getByRole('button', { name: 'Sign out' }).click();
  await page.waitForURL((url) => url.pathname === '/login');
  await heading('Halvorn').waitFor();
  assert.equal(await page.locator('.sidebar').count(), 0);
  assert.equal(await host.call('get_session'), null);
  await page.goto(at('/courses'));
  await page.waitForURL((url) => url.pathname === '/login');
});

test('the page bridge resolves results and rejects refusals with their plain text', async () => {
  const calls = [
    { why: 'a result', command: 'get_session', args: {}, settled: { resolved: true, value: null } },
    {
      why: 'a command refusal',
      command: 'login',
      args: { input: { email: DEMO.admin.email, password: 'wrong' } },
      settled: { resolved: false, error: false, value: 'Invalid email or password' },
    },
    {
      why: 'a dispatcher refusal',
      command: 'login',
      args: { input: { email: DEMO.admin.email } },
      settled: { resolved: false, error: false, value: 'invalid args `input` for command `login`: missing field `password`' },
    },
    {
      why: 'an unknown command',
      command: 'no_such_command',
      args: {},
      settled: { resolved: false, error: false, value: 'Command no_such_command not found' },
    },
    {
      why: 'arguments that cannot be sent',
      command: 'get_session',
      args: 'bigint',
      settled: { resolved: false, error: true, value: 'TypeError' },
    },
  ];
  const settled = await page.evaluate(
    (list) =>
      Promise.all(
        list.map(({ command, args }) =>
          window.__HALVORN__.invoke(command, args === 'bigint' ? { n: 1n } : args).then(
            (value) => ({ resolved: true, value }),
            (reason) =>
              reason instanceof Error
                ? { resolved: false, error: true, value: reason.name }
                : { resolved: false, error: false, value: reason },
          ),
        ),
      ),
    calls,
  );
  for (const [i, c] of calls.entries()) assert.deepEqual(settled[i], c.settled, c.why);
});
