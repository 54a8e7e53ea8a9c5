// The portal's gradebook of a course larger than the screen, in headless
// Chromium against the portal's host: it draws only what is in view, on a
// wide screen as a grid and on a phone as one card per pupil; the keyboard
// reaches any cell, a score typed there is saved, and axe finds nothing
// serious. The times from the click on the Gradebook tab to its first rows
// and to a settled page, the gradebook's answer, the time to scroll from the
// first pupil to the last and the page's memory are reported (figures to
// watch, never limits); bench/gradebook_page/run.sh runs this at the sizes
// of large courses.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { DEMO, axeViolations, browserSuite, screenshot, scrollGridToLast, seriousFindings, startPortalHost } from './harness.mjs';

// Larger than the screen both ways; HALVORN_PORTAL_GRADEBOOK_SCALE=PxA
// tries P pupils by A assignments.
const [PUPILS, ASSIGNMENTS] = (process.env.HALVORN_PORTAL_GRADEBOOK_SCALE || '60x30').split('x').map(Number);
const pupilName = (i) => `Pupil ${String(i).padStart(3, '0')}`;
const label = (pupil, task) => `${pupilName(pupil)} — Task ${task}`;
// Seven scores in ten are given, as in a term under way.
const graded = (pupil, task) => (pupil * 3 + task) % 10 < 7;
const seededPoints = (pupil, task) => (pupil + task) % 11;

let host;
let browser;
let page;
browserSuite({
  start: startPortalHost,
  async setUp(suite) {
    ({ host, browser, page } = suite);
    await seedLargeCourse();
  },
});

// Written straight into the database: the pupils, members of the demo
// teacher's school, a course there that sorts first, its assignments,
// enrolments and scores.
async function seedLargeCourse() {
  const now = '2025-09-01T08:00:00.000000+00:00';
  const [[teacher, school]] = await host.sql(
    "SELECT u.id, m.school_id FROM users u JOIN school_members m ON m.user_id = u.id WHERE u.email = ?1", [DEMO.teacher.email]);
  const numbers = 'WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) ';
  await host.sql('INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) ' + numbers
    + "SELECT printf('00000000-0000-4000-8000-%012d', i), 'pupil' || i || '@big.example', printf('Pupil %03d', i), 'student', 'none', ?2, ?2 FROM n",
  [PUPILS, now]);
  await host.sql('INSERT INTO courses (id, title, code, teacher_id, school_id, created_at, updated_at) VALUES '
    + "('big-course', 'A Large Course', 'BIG-1', ?1, ?2, ?3, ?3)", [teacher, school, now]);
  // Oldest first, in the order of their numbers.
  await host.sql('INSERT INTO assignments (id, course_id, title, max_points, created_at) ' + numbers
    + "SELECT printf('00000000-0000-4000-9000-%012d', i), 'big-course', 'Task ' || (i + 1), 10, "
    + "strftime('%Y-%m-%dT%H:%M:%S', '2025-09-01', '+' || i || ' minutes') FROM n", [ASSIGNMENTS]);
  await host.sql("INSERT INTO school_members (id, school_id, user_id, created_at) SELECT 'm-' || id, ?1, id, ?2 FROM users "
    + "WHERE email LIKE '%@big.example'", [school, now]);
  await host.sql("INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) SELECT 'e-' || id, 'big-course', id, 'active', ?1 "
    + "FROM users WHERE email LIKE '%@big.example'", [now]);
  // Pupil p's score of task t (from 1), in the numbers of their ids.
  await host.sql('INSERT INTO grades (id, assignment_id, student_id, points, graded_at) '
    + "SELECT a.id || u.id, a.id, u.id, (p + t) % 11, ?1 FROM "
    + "(SELECT id, CAST(substr(id, 25) AS INTEGER) AS p FROM users WHERE email LIKE '%@big.example') u, "
    + "(SELECT id, CAST(substr(id, 25) AS INTEGER) + 1 AS t FROM assignments WHERE course_id = 'big-course') a "
    + 'WHERE (p * 3 + t) % 10 < 7', [now]);
}

async function signIn(on, { email, password }) {
  await on.goto(new URL('/#login', host.url).href);
  await on.getByLabel('Email').fill(email);
  await on.getByLabel('Password').fill(password);
  await on.getByRole('button', { name: 'Sign in to portal' }).click();
  await on.waitForURL(new URL('/portal', host.url).href);
}

// Opens the portal on the Lecture notes tab, so that the gradebook is opened
// by a click, as the desktop's page is measured.
async function openOnAnotherTab(on) {
  await signIn(on, DEMO.teacher);
  await on.getByLabel(label(0, 1), { exact: true }).waitFor({ timeout: 120_000 });
  await on.getByRole('tab', { name: 'Lecture notes' }).click();
  await on.getByRole('heading', { name: 'Speak notes' }).waitFor();
}

// Watches, on the page's own clock, for the next click and then for the
// first frame painted with the first pupil's first score; `opened` resolves
// with both times.
function watchOpening(on, firstLabel) {
  return on.evaluate((firstLabel) => {
    window.gradebookOpened = new Promise((resolve) => {
      let clicked;
      document.addEventListener('click', () => (clicked = performance.now()), { capture: true, once: true });
      new MutationObserver((_, observer) => {
        if (!document.querySelector(`input[aria-label="${firstLabel}"]`)) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve({ clicked, shown: performance.now() })));
      }).observe(document.body, { childList: true, subtree: true });
    });
  }, firstLabel);
}

// The page's clock at the last change of the number of score fields, once
// that number has held for a few frames with the page idle between them.
function settledFields(on) {
  return on.evaluate(async () => {
    const count = () => document.querySelectorAll('input.score').length;
    const idleFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    let last = count();
    let changedAt = performance.now();
    for (let steady = 0; steady < 3; ) {
      await idleFrame();
      const now = count();
      if (now === last) steady += 1;
      else [last, changedAt, steady] = [now, performance.now(), 0];
    }
    return { at: changedAt, fields: last };
  });
}

// The page's JavaScript heap after a collection, and its DOM nodes.
async function pageMemory(on) {
  const cdp = await on.context().newCDPSession(on);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  const metric = (name) => metrics.find((m) => m.name === name).value;
  return { js_heap_mb: Math.round(metric('JSHeapUsedSize') / 1e5) / 10, dom_nodes: metric('Nodes') };
}

const storedPoints = async (pupil, task) => {
  const rows = await host.sql('SELECT points FROM grades WHERE student_id = ?1 AND assignment_id = ?2',
    [`00000000-0000-4000-8000-${String(pupil).padStart(12, '0')}`, `00000000-0000-4000-9000-${String(task - 1).padStart(12, '0')}`]);
  return rows.length ? rows[0][0] : undefined;
};
const focused = (on) => on.evaluate(() => document.activeElement?.getAttribute('aria-label'));

test(`the portal's gradebook of ${PUPILS} pupils by ${ASSIGNMENTS} assignments opens at once and scrolls to its last pupil`, async () => {
  await openOnAnotherTab(page);
  await watchOpening(page, label(0, 1));
  const asked = await page.evaluate(() => performance.getEntriesByType('resource').length);
  await page.getByRole('tab', { name: 'Gradebook' }).click();
  await page.getByLabel(label(0, 1), { exact: true }).waitFor({ timeout: 120_000 });
  const { clicked, shown } = await page.evaluate(() => window.gradebookOpened);
  const settled = await settledFields(page);
  const answer = await page.evaluate((asked) => {
    const entry = performance.getEntriesByType('resource').slice(asked).find((e) => e.name.includes('/api/web/teacher/gradebook'));
    return { bytes: entry.encodedBodySize, ms: Math.round(entry.responseEnd - entry.startTime) };
  }, asked);
  // Only what is in view is drawn, and assistive technology is told the whole grid.
  const grid = page.getByRole('grid');
  assert.deepEqual([await grid.getAttribute('aria-rowcount'), await grid.getAttribute('aria-colcount')], [String(PUPILS + 1), String(ASSIGNMENTS + 1)]);
  assert.ok(settled.fields > 0 && settled.fields < (PUPILS * ASSIGNMENTS) / 2, `${settled.fields} fields drawn`);
  assert.equal(await page.getByLabel(label(0, 1), { exact: true }).inputValue(), graded(0, 1) ? String(seededPoints(0, 1)) : '');
  const memory = await pageMemory(page);
  const byScreens = await scrollGridToLast(page, `${pupilName(PUPILS - 1)} — `, undefined, '[role=grid]');
  // About what one turn of a mouse wheel moves.
  const byWheel = await scrollGridToLast(page, `${pupilName(PUPILS - 1)} — `, 100, '[role=grid]');
  await screenshot(page, 'portal-gradebook-large-end');

  const report = {
    page: 'portal',
    pupils: PUPILS,
    assignments: ASSIGNMENTS,
    gradebook_answer_mb: Math.round(answer.bytes / 1e5) / 10,
    gradebook_answer_ms: answer.ms,
    open_to_first_rows_ms: Math.round(shown - clicked),
    open_to_settled_page_ms: Math.round(settled.at - clicked),
    fields_drawn: settled.fields,
    scroll_first_to_last_pupil_a_screen_a_frame: byScreens,
    scroll_first_to_last_pupil_100px_a_frame: byWheel,
    ...memory,
  };
  console.log(`portal gradebook ${PUPILS}x${ASSIGNMENTS}: ${JSON.stringify(report)}`);
  const dir = process.env.HALVORN_UI_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    appendFileSync(join(dir, 'gradebook-scale.jsonl'), `${JSON.stringify(report)}\n`);
  }
});

test('the keyboard reaches every score, drawn or not, past the header row and the names, and a typed score is saved', async () => {
  await signIn(page, DEMO.teacher);
  const grid = page.getByRole('grid');
  const cell = (pupil, task) => page.getByLabel(label(pupil, task), { exact: true });
  await cell(0, 1).waitFor();
  assert.equal(await cell(PUPILS - 1, ASSIGNMENTS).count(), 0);

  await cell(0, 1).focus();
  for (let i = 1; i < PUPILS; i++) await page.keyboard.press('ArrowDown');
  for (let i = 1; i < ASSIGNMENTS; i++) await page.keyboard.press('ArrowRight');
  assert.equal(await focused(page), label(PUPILS - 1, ASSIGNMENTS));
  // The far corner shows whole, clear of the header row and the names, which stay in view.
  const box = (locator) => locator.boundingBox();
  const [frame, corner, name, target] = await Promise.all([
    box(grid), box(grid.getByRole('columnheader', { name: 'Student' })),
    box(grid.getByRole('rowheader', { name: pupilName(PUPILS - 1) })), box(cell(PUPILS - 1, ASSIGNMENTS)),
  ]);
  assert.deepEqual([Math.round(corner.y - frame.y), Math.round(name.x - frame.x)], [1, 1], 'inside the grid\'s border');
  assert.ok(target.y >= corner.y + corner.height - 1 && target.y + target.height <= frame.y + frame.height, 'the cell is below the header');
  assert.ok(target.x >= name.x + name.width - 1 && target.x + target.width <= frame.x + frame.width, 'the cell is right of the names');
  // Its place in the whole grid is told with it.
  const place = await page.evaluate(() => {
    const field = document.activeElement;
    return [field.closest('[role=row]').getAttribute('aria-rowindex'), field.closest('[role=gridcell]').getAttribute('aria-colindex')];
  });
  assert.deepEqual(place, [String(PUPILS + 1), String(ASSIGNMENTS + 1)]);

  // A score typed there is saved when the keyboard moves on, and stays
  // shown when its field is drawn again.
  await page.keyboard.type('9.5');
  await page.keyboard.press('ArrowUp');
  await page.getByText('Grade saved').waitFor();
  assert.equal(await storedPoints(PUPILS - 1, ASSIGNMENTS), 9.5);
  await grid.evaluate(async (box) => {
    box.scrollTo(0, 0);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
  await cell(0, 1).waitFor();
  await page.keyboard.press('ArrowDown');
  assert.equal(await cell(PUPILS - 1, ASSIGNMENTS).inputValue(), '9.5');

  // Tab runs along a row and on to the next; past the last score it leaves the grid.
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), label(PUPILS - 1, 1));
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(page), label(PUPILS - 2, ASSIGNMENTS));
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[role=grid]')), null);
  // The grid is one stop for Tab from outside: it enters at the last score that had the keyboard.
  await page.getByRole('tab', { name: 'Announcements' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), label(PUPILS - 1, ASSIGNMENTS));
  // Moving stepped and saved nothing else on the way.
  assert.equal(await storedPoints(PUPILS - 2, ASSIGNMENTS), graded(PUPILS - 2, ASSIGNMENTS) ? seededPoints(PUPILS - 2, ASSIGNMENTS) : undefined);

  // Scrolled down and across, the header row and the names lie over the cells that passed under them.
  const shown = await grid.evaluate(async (box) => {
    box.scrollTo(box.scrollWidth / 2, box.scrollHeight / 2);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const view = box.getBoundingClientRect();
    const head = box.querySelector('[role=rowgroup]').getBoundingClientRect();
    const at = (x, y) => document.elementFromPoint(view.left + x * view.width, y)?.closest('[role]')?.getAttribute('role');
    return [at(0.6, head.top + head.height / 2), at(0.01, view.top + view.height * 0.6), at(0.6, view.top + view.height * 0.6)];
  });
  assert.deepEqual(shown, ['columnheader', 'rowheader', 'gridcell']);
  assert.deepEqual(seriousFindings(await axeViolations(page), 'the grid scrolled into the middle'), []);
  // Last: a whole-page picture lays the page out anew and takes the keyboard away.
  await screenshot(page, 'portal-gradebook-large-middle');
});

test('on a phone the cards draw the scores in view, Tab goes on from card to card, and an entry that is no number is kept', async () => {
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await signIn(phone, DEMO.teacher);
  const cell = (pupil, task) => phone.getByLabel(label(pupil, task), { exact: true });
  await cell(0, 1).waitFor();
  const drawn = await phone.locator('input.score').count();
  assert.ok(drawn > 0 && drawn < 40, `${drawn} fields drawn`);
  assert.equal(await phone.getByRole('grid').count(), 0);
  const cards = phone.getByRole('list', { name: 'Gradebook — A Large Course' });
  assert.equal(await cards.getByRole('listitem').first().getAttribute('aria-setsize'), String(PUPILS));

  // From the last score of the first card on to the second card, which is
  // drawn as the page scrolls to it.
  await cell(0, 1).focus();
  for (let i = 1; i < ASSIGNMENTS; i++) await phone.keyboard.press('Tab');
  assert.equal(await focused(phone), label(0, ASSIGNMENTS));
  await phone.keyboard.press('Tab');
  assert.equal(await focused(phone), label(1, 1));
  const field = cell(1, 1);
  const fieldBox = await field.boundingBox();
  assert.ok(fieldBox.y >= 0 && fieldBox.y + fieldBox.height <= 844, 'the field is in view');

  await phone.keyboard.type('9/10');
  await phone.keyboard.press('Shift+Tab');
  await phone.getByText('Invalid score', { exact: true }).first().waitFor();
  assert.equal(await field.getAttribute('aria-invalid'), 'true');
  assert.equal(await storedPoints(1, 1), graded(1, 1) ? seededPoints(1, 1) : undefined);
  // Scrolled away, and back with the keyboard, the field still holds what was typed.
  await phone.evaluate(async () => {
    scrollTo(0, document.body.scrollHeight);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
  await cell(PUPILS - 1, ASSIGNMENTS).waitFor();
  assert.equal(await cell(1, 1).count(), 0);
  await phone.keyboard.press('Tab');
  assert.equal(await focused(phone), label(1, 1));
  assert.deepEqual([await cell(1, 1).inputValue(), await cell(1, 1).getAttribute('aria-invalid')], ['9/10', 'true']);
  await cell(1, 1).fill('4');
  await cell(1, 1).press('Tab');
  await phone.getByText('Grade saved').waitFor();
  assert.equal(await storedPoints(1, 1), 4);
  assert.equal(await cell(1, 1).getAttribute('aria-invalid'), null);
  assert.deepEqual(seriousFindings(await axeViolations(phone), 'the cards'), []);

  // Wider, the same scores as a grid.
  await phone.setViewportSize({ width: 1024, height: 768 });
  await phone.getByRole('grid').waitFor();
  assert.equal(await phone.getByRole('grid').getByLabel(label(1, 1), { exact: true }).inputValue(), '4');
  await phone.close();
});
