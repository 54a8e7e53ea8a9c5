// The gradebook page of a course too large to draw in one frame: the grid
// is built a few rows at a time and must end complete. The times from
// opening the page to its first rows and to the whole grid are reported
// (figures to watch, never limits); bench/gradebook_page/run.sh runs this
// at 200 pupils by 200 assignments.
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { DEMO, browserSuite, signIn } from './harness.mjs';

// Several steps of rows; HALVORN_GRADEBOOK_SCALE=N tries N by N instead.
const SIZE = Number(process.env.HALVORN_GRADEBOOK_SCALE) || 36;
const PUPILS = SIZE;
const ASSIGNMENTS = SIZE;

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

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
  const course = await host.call('create_course', { input: { title: 'A Large Course', code: 'BIG-1' } });
  const pupils = (await host.call('list_students')).filter((u) => u.email.endsWith('@big.example'));
  for (let i = 0; i < ASSIGNMENTS; i++)
    await host.call('create_assignment', { input: { course_id: course.id, title: `Task ${i + 1}`, max_points: 10 } });
  for (const pupil of pupils) await host.call('enroll_student', { input: { course_id: course.id, student_id: pupil.id } });
  return course;
}

test(`the gradebook of ${SIZE} pupils by ${SIZE} assignments is shown whole`, async () => {
  // Sorted first by title, so the page opens on it.
  const course = await seedLargeCourse();
  const asked = Date.now();
  await host.call('get_gradebook', { courseId: course.id });
  const commandMs = Date.now() - asked;
  await signIn(page, host, DEMO.teacher);
  const started = Date.now();
  await page.locator('.nav').getByRole('link', { name: 'Gradebook', exact: true }).click();
  // A wait that ends without the grid says what the page showed instead.
  const reportShown = async (error) => {
    const shown = await page.evaluate(() => [location.pathname, document.querySelectorAll('tbody input').length, document.querySelector('.error, .empty')?.textContent]);
    throw new Error(`${error.message}; shown: ${JSON.stringify(shown)}`);
  };
  await page.locator('tbody input').first().waitFor({ timeout: 120_000 }).catch(reportShown);
  const firstRowsMs = Date.now() - started;
  await page
    .waitForFunction((cells) => document.querySelectorAll('tbody input').length === cells, PUPILS * ASSIGNMENTS, { timeout: 200_000 })
    .catch(reportShown);
  const wholeGridMs = Date.now() - started;
  assert.equal(await page.getByLabel('Course').inputValue(), course.id);

  // The command's own time on its own, for telling the core's share from the page's.
  const report = { pupils: PUPILS, assignments: ASSIGNMENTS, get_gradebook_ms: commandMs, open_to_first_rows_ms: firstRowsMs, open_to_whole_grid_ms: wholeGridMs };
  console.log(`gradebook ${PUPILS}x${ASSIGNMENTS}: ${JSON.stringify(report)}`);
  const dir = process.env.HALVORN_UI_ARTIFACTS;
  if (dir) {
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'gradebook-scale.json'), `${JSON.stringify(report, null, 2)}\n`);
  }
});
