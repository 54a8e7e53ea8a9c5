// The gradebook page of a course larger than the screen. The times from
// opening the page to its first rows and to a settled grid, the time to
// scroll from the first pupil to the last and the page's memory are
// reported (figures to watch, never limits); bench/gradebook_page/run.sh
// runs this at the sizes of large courses.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { DEMO, browserSuite, signIn } from './harness.mjs';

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

// Resolves with the page's clock (as Unix milliseconds) at the last change
// of the number of score fields, once that number has held for a few frames
// with the page idle between them.
function gridSettled() {
  return page.evaluate(async () => {
    const count = () => document.querySelectorAll('input[type=number]').length;
    const idleFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    let last = count();
    let changedAt = performance.now();
    for (let steady = 0; steady < 3; ) {
      await idleFrame();
      const now = count();
      if (now === last) steady += 1;
      else [last, changedAt, steady] = [now, performance.now(), 0];
    }
    return { at: performance.timeOrigin + changedAt, fields: last };
  });
}

// Scrolls the grid's scrolling box one screen per frame from the first pupil
// to the last, until the last pupil's row is drawn: the whole time and the
// longest frame.
function scrollToLastPupil(lastName) {
  return page.evaluate(async (lastName) => {
    const first = document.querySelector('input[type=number]');
    let box = first.parentElement;
    while (box && !(['auto', 'scroll'].includes(getComputedStyle(box).overflowY) && box.scrollHeight > box.clientHeight)) box = box.parentElement;
    box ??= document.scrollingElement;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await frame();
    const started = performance.now();
    let previous = started;
    let longest = 0;
    let frames = 0;
    const lastDrawn = () => document.querySelector(`input[aria-label^="${lastName}:"]`);
    while (box.scrollTop + box.clientHeight < box.scrollHeight - 1 || !lastDrawn()) {
      box.scrollTop += box.clientHeight;
      await frame();
      const now = performance.now();
      longest = Math.max(longest, now - previous);
      previous = now;
      frames += 1;
    }
    return { ms: Math.round(previous - started), frames, longest_frame_ms: Math.round(longest) };
  }, lastName);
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
  const started = Date.now();
  await page.locator('.nav').getByRole('link', { name: 'Gradebook', exact: true }).click();
  // A wait that ends without the grid says what the page showed instead.
  const reportShown = async (error) => {
    const shown = await page.evaluate(() => [location.pathname, document.querySelectorAll('input[type=number]').length, document.querySelector('.error, .empty')?.textContent]);
    throw new Error(`${error.message}; shown: ${JSON.stringify(shown)}`);
  };
  await page.getByLabel(`${pupilName(0)}: Task 1`, { exact: true }).waitFor({ timeout: 120_000 }).catch(reportShown);
  const firstRowsMs = Date.now() - started;
  const settled = await gridSettled();
  const settledMs = Math.round(settled.at - started);
  assert.equal(await page.getByLabel('Course').inputValue(), course.id);
  const memory = await pageMemory();
  const scroll = await scrollToLastPupil(pupilName(PUPILS - 1));

  // The command's own time on its own, for telling the core's share from the page's.
  const report = {
    pupils: PUPILS,
    assignments: ASSIGNMENTS,
    get_gradebook_ms: commandMs,
    open_to_first_rows_ms: firstRowsMs,
    open_to_settled_grid_ms: settledMs,
    fields_drawn: settled.fields,
    scroll_first_to_last_pupil: scroll,
    ...memory,
  };
  console.log(`gradebook ${PUPILS}x${ASSIGNMENTS}: ${JSON.stringify(report)}`);
  const dir = process.env.HALVORN_UI_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    appendFileSync(join(dir, 'gradebook-scale.jsonl'), `${JSON.stringify(report)}\n`);
  }
});
