// The gradebook page of a course larger than the screen. The times from
// the click that opens the page to its first rows on the screen and to a
// settled grid (on the page's own clock), the time to scroll from the first
// pupil to the last and the page's memory are reported (figures to watch,
// never limits); bench/gradebook_page/run.sh runs this at the sizes of
// large courses.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, scrollGridToLast, signIn } from './harness.mjs';

// Larger than the screen both ways; HALVORN_GRADEBOOK_SCALE=N tries N by N,
// and PxA tries P pupils by A assignments.
const [PUPILS, ASSIGNMENTS] = (() => {
  const [pupils, assignments = pupils] = (process.env.HALVORN_GRADEBOOK_SCALE || '36').split('x').map(Number);
  return [pupils, assignments];
})();
const pupilName = (i) => `Pupil ${String(i).padStart(3, '0')}`;

let host;
let page;
let course;
browserSuite({
  async setUp(suite) {
    ({ host, page } = suite);
    course = await seedLargeCourse();
  },
});

async function seedLargeCourse() {
  // One import hashes the pupils' passwords on every core; the import adds
  // no school membership, which the administrator then gives in the teacher's school.
  await host.call('login', { input: DEMO.admin });
  const rows = Array.from({ length: PUPILS }, (_, i) => `pupil${i}@big.example,Pupil,${String(i).padStart(3, '0')},student`);
  const imported = await host.call('import_oneroster_csv', { csv: ['email,givenName,familyName,role', ...rows].join('\n') });
  assert.equal(imported.imported, PUPILS, JSON.stringify(imported.errors));
  const school = (await host.call('get_tenancy_context')).schools.find((s) => s.code === 'MAIN').id;
  for (let i = 0; i < PUPILS; i++) await host.call('add_school_member', { input: { school_id: school, user_email: `pupil${i}@big.example` } });
  await host.call('login', { input: DEMO.teacher });
  // Sorted first by title, so the page opens on it.
  const course = await host.call('create_course', { input: { title: 'A Large Course', code: 'BIG-1' } });
  const pupils = (await host.call('list_students')).filter((u) => u.email.endsWith('@big.example'));
  for (let i = 0; i < ASSIGNMENTS; i++)
    await host.call('create_assignment', { input: { course_id: course.id, title: `Task ${i + 1}`, max_points: 10 } });
  for (const pupil of pupils) await host.call('enroll_student', { input: { course_id: course.id, student_id: pupil.id } });
  return course;
}

// Watches, on the page's own clock, for the next click and then for the
// first frame painted with the first pupil's first cell; `opened` resolves
// with both times.
function watchOpening(firstLabel) {
  return page.evaluate((firstLabel) => {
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
const opened = () => page.evaluate(() => window.gradebookOpened);

// Resolves with the page's clock at the last change of the number of score
// fields, once that number has held for a few frames with the page idle
// between them.
function gridSettled() {
  return page.evaluate(async () => {
    const count = () => document.querySelectorAll('[role=gridcell] input').length;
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
async function pageMemory() {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  const metric = (name) => metrics.find((m) => m.name === name).value;
  return { js_heap_mb: Math.round(metric('JSHeapUsedSize') / 1e5) / 10, dom_nodes: metric('Nodes') };
}

test(`the gradebook of ${PUPILS} pupils by ${ASSIGNMENTS} assignments opens at once and scrolls to its last pupil`, async () => {
  const asked = Date.now();
  await host.call('get_gradebook', { courseId: course.id });
  const commandMs = Date.now() - asked;
  await signIn(page, host, DEMO.teacher);
  // The start page's own commands done first: the host runs one at a time.
  await page.waitForLoadState('networkidle');
  await watchOpening(`${pupilName(0)}: Task 1`);
  await page.locator('.nav').getByRole('link', { name: 'Gradebook', exact: true }).click();
  // A wait that ends without the grid says what the page showed instead.
  const reportShown = async (error) => {
    const shown = await page.evaluate(() => [location.pathname, document.querySelectorAll('[role=gridcell] input').length, document.querySelector('.error, .empty')?.textContent]);
    throw new Error(`${error.message}; shown: ${JSON.stringify(shown)}`);
  };
  await page.getByLabel(`${pupilName(0)}: Task 1`, { exact: true }).waitFor({ timeout: 120_000 }).catch(reportShown);
  const { clicked, shown } = await opened();
  const settled = await gridSettled();
  assert.equal(await page.getByLabel('Course').inputValue(), course.id);
  const memory = await pageMemory();
  const byScreens = await scrollGridToLast(page, `${pupilName(PUPILS - 1)}:`);
  // About what one turn of a mouse wheel moves.
  const byWheel = await scrollGridToLast(page, `${pupilName(PUPILS - 1)}:`, 100);

  // The command's own time on its own, for telling the core's share from the page's.
  const report = {
    pupils: PUPILS,
    assignments: ASSIGNMENTS,
    get_gradebook_ms: commandMs,
    open_to_first_rows_ms: Math.round(shown - clicked),
    open_to_settled_grid_ms: Math.round(settled.at - clicked),
    fields_drawn: settled.fields,
    scroll_first_to_last_pupil_a_screen_a_frame: byScreens,
    scroll_first_to_last_pupil_100px_a_frame: byWheel,
    ...memory,
  };
  console.log(`gradebook ${PUPILS}x${ASSIGNMENTS}: ${JSON.stringify(report)}`);
  const dir = process.env.HALVORN_UI_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    appendFileSync(join(dir, 'gradebook-scale.jsonl'), `${JSON.stringify(report)}\n`);
  }
});

test('the keyboard reaches every cell, drawn or not, past the sticky header and names', async () => {
  await signIn(page, host, DEMO.teacher);
  await page.locator('.nav').getByRole('link', { name: 'Gradebook', exact: true }).click();
  const grid = page.getByRole('grid');
  const cell = (pupil, task) => page.getByLabel(`${pupilName(pupil)}: Task ${task}`, { exact: true });
  await cell(0, 1).waitFor();
  // Assistive technology is told the whole grid; only what is in view is drawn.
  assert.deepEqual(
    [await grid.getAttribute('aria-rowcount'), await grid.getAttribute('aria-colcount')],
    [String(PUPILS + 1), String(ASSIGNMENTS + 1)],
  );
  const drawn = await grid.locator('input').count();
  assert.ok(drawn > 0 && drawn < PUPILS * ASSIGNMENTS / 2, `${drawn} fields drawn`);
  assert.equal(await cell(PUPILS - 1, 1).count(), 0);

  const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
  await cell(0, 1).focus();
  for (let i = 1; i < PUPILS; i++) await page.keyboard.press('ArrowDown');
  for (let i = 1; i < ASSIGNMENTS; i++) await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), `${pupilName(PUPILS - 1)}: Task ${ASSIGNMENTS}`);
  // The far corner shows whole, clear of the header row and the names, which stay in view.
  const box = (locator) => locator.boundingBox();
  const [frame, corner, name, target] = await Promise.all([
    box(grid), box(grid.getByRole('columnheader', { name: 'Student' })),
    box(grid.getByRole('rowheader', { name: pupilName(PUPILS - 1) })), box(cell(PUPILS - 1, ASSIGNMENTS)),
  ]);
  assert.deepEqual([Math.round(corner.x - frame.x), Math.round(corner.y - frame.y), Math.round(name.x - frame.x)], [0, 0, 0]);
  assert.ok(target.y >= corner.y + corner.height - 1 && target.y + target.height <= frame.y + frame.height, 'the cell is below the header');
  assert.ok(target.x >= name.x + name.width - 1 && target.x + target.width <= frame.x + frame.width, 'the cell is right of the names');
  await screenshot(page, 'gradebook-large-corner');
  // Its place in the whole grid is told with it, and a score typed there is
  // saved for that pupil and assignment when the keyboard moves on.
  const place = () => page.evaluate(() => {
    const field = document.activeElement;
    return [field.closest('[role=row]').getAttribute('aria-rowindex'), field.closest('[role=gridcell]').getAttribute('aria-colindex')];
  });
  assert.deepEqual(await place(), [String(PUPILS + 1), String(ASSIGNMENTS + 1)]);
  await page.keyboard.type('9');

  // Tab runs along a row and on to the next; past the last cell it leaves the grid.
  await page.keyboard.press('ArrowUp');
  await page.waitForFunction(() => !document.querySelector('[role=grid] input:disabled'));
  await page.keyboard.press('Tab');
  assert.equal(await focused(), `${pupilName(PUPILS - 1)}: Task 1`);
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), `${pupilName(PUPILS - 2)}: Task ${ASSIGNMENTS}`);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.closest('[role=grid]')), null);
  // The grid is one stop for Tab from outside: it enters at the last cell that had the keyboard.
  await page.getByRole('button', { name: 'Export CSV' }).focus();
  await page.keyboard.press('Tab');
  assert.equal(await focused(), `${pupilName(PUPILS - 1)}: Task ${ASSIGNMENTS}`);
  // Moving stepped and saved no score on the way: only the one typed is stored.
  const book = await host.call('get_gradebook', { courseId: course.id });
  const stored = book.students.flatMap((s) => Object.entries(s.grades).map(([id, grade]) => [s.student_name, id, grade.points]));
  assert.deepEqual(stored, [[pupilName(PUPILS - 1), book.assignments[ASSIGNMENTS - 1].id, 9]]);
  assert.equal(await cell(PUPILS - 1, ASSIGNMENTS).inputValue(), '9');
});

test('in either language and theme, and at a larger text size, the grid keeps its sticky parts on top and reads a decimal comma', async () => {
  await signIn(page, host, DEMO.teacher);
  const saved = await page.evaluate(() => window.__HALVORN__.invoke('get_ui_preferences'));
  const setups = [
    { preferences: { theme: 'default', font_scale: '100', locale: 'en' }, nav: 'Gradebook' },
    { preferences: { theme: 'high-contrast', font_scale: '120', locale: 'es' }, nav: 'Calificaciones' },
  ];
  const typedInto = [];
  try {
    for (const { preferences, nav } of setups) {
      const why = JSON.stringify(preferences);
      await page.evaluate((input) => window.__HALVORN__.invoke('set_ui_preferences', { input }), { ...saved, ...preferences });
      await page.reload();
      await page.locator('.nav').getByRole('link', { name: nav, exact: true }).click();
      const grid = page.getByRole('grid');
      await page.getByLabel(`${pupilName(0)}: Task 1`, { exact: true }).waitFor();
      // Scrolled down and across, the header row and the names lie over the
      // cells that passed under them.
      const shown = await grid.evaluate(async (box) => {
        box.scrollTo(box.scrollWidth / 2, box.scrollHeight / 2);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const view = box.getBoundingClientRect();
        const head = box.querySelector('[role=rowgroup]').getBoundingClientRect();
        const at = (x, y) => document.elementFromPoint(view.left + x * view.width, y)?.closest('[role]');
        const cell = at(0.6, view.top + view.height * 0.6);
        return { header: at(0.6, head.top + head.height / 2)?.role, name: at(0.01, view.top + view.height * 0.6)?.role, cell: cell?.role, label: cell?.querySelector('input')?.ariaLabel };
      });
      assert.deepEqual([shown.header, shown.name, shown.cell], ['columnheader', 'rowheader', 'gridcell'], why);
      // Its field fits its row, and takes a decimal comma as the point.
      const cell = page.getByLabel(shown.label, { exact: true });
      const [field, row] = await Promise.all([cell.boundingBox(), page.getByRole('row').filter({ has: cell }).boundingBox()]);
      assert.ok(field.y >= row.y && field.y + field.height <= row.y + row.height, `${why}: the field fits its row`);
      await cell.click();
      await cell.pressSequentially('6,5');
      await cell.press('Tab');
      await page.waitForFunction(() => !document.querySelector('[role=grid] input:disabled'));
      // Shown back in the language's own number form.
      assert.equal(await cell.inputValue(), preferences.locale === 'es' ? '6,5' : '6.5', why);
      typedInto.push(shown.label);
      await screenshot(page, `gradebook-${preferences.locale}-${preferences.theme}`);
    }
  } finally {
    await page.evaluate((input) => window.__HALVORN__.invoke('set_ui_preferences', { input }), saved);
  }
  const book = await host.call('get_gradebook', { courseId: course.id });
  const points = (label) => {
    const [name, title] = label.split(': ');
    const assignment = book.assignments.find((a) => a.title === title);
    return book.students.find((s) => s.student_name === name).grades[assignment.id]?.points;
  };
  assert.deepEqual(typedInto.map(points), [6.5, 6.5]);
});
