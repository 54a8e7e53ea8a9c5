// The interface in Spanish, in a real browser over the real commands: every
// page each role reaches, with its forms, tools and dialogs open, shows none
// of the English texts of the interface's translations and no time or day as
// the core stores it; dates, times and numbers take the Spanish form, the
// document says it is Spanish, and roles, statuses and question kinds are
// words. The courses, materials, quizzes and submissions pages are checked
// with axe-core in both themes as well.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { DEMO, axeViolations, browserSuite, screenshot } from './harness.mjs';

const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const esbuild = require('esbuild');

let host;
let page;
let seeded;
browserSuite({
  async setUp(suite) {
    ({ host, page } = suite);
    seeded = await seedSchoolDay();
  },
});

/** The interface's texts, each leaf with its key, as the texts files hold them. */
async function interfaceTexts() {
  const dir = new URL('../../ui/src/lib/texts/', import.meta.url).pathname;
  const entry = readdirSync(dir)
    .filter((name) => name.endsWith('.ts') && !name.endsWith('.test.ts') && name !== 'text_tree.ts')
    .map((name) => `export * from './${name.slice(0, -3)}';`)
    .join('\n');
  const built = esbuild.buildSync({ stdin: { contents: entry, resolveDir: dir, loader: 'ts' }, bundle: true, format: 'esm', write: false });
  const texts = await import(`data:text/javascript;base64,${Buffer.from(built.outputFiles[0].text).toString('base64')}`);
  const leaves = [];
  const walk = (node, key) => {
    if (typeof node.en === 'string') leaves.push({ key, en: node.en, es: node.es });
    else for (const [name, child] of Object.entries(node)) walk(child, key ? `${key}.${name}` : name);
  };
  for (const tree of Object.values(texts)) walk(tree, '');
  return leaves;
}

const asWord = (text) => {
  const escaped = text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`(?<![\\p{L}\\p{N}_])${escaped}(?![\\p{L}\\p{N}_])`, 'u');
};

/**
 * What of each English text can betray it on a Spanish page: its parts
 * between placeholders, each with four letters or more, as whole words. A
 * part that the Spanish texts use as well (a name such as "WhatsApp
 * Business", a path such as "/api/student/") betrays nothing.
 */
function englishMarks(leaves) {
  const spanish = leaves.map((leaf) => leaf.es).join('\n');
  const marks = [];
  for (const { key, en, es } of leaves) {
    if (en === es) continue;
    for (const part of en.split(/\{\w+\}/)) {
      const text = part.trim().replace(/^[\s·—:,.()+-]+|[\s·—:,.()+-]+$/g, '');
      if ((text.match(/\p{L}/gu) ?? []).length < 4) continue;
      const pattern = asWord(text);
      if (!pattern.test(spanish)) marks.push({ key, text, pattern });
    }
  }
  return marks;
}

// A school day's worth of data in the demo school, named in Spanish, so that
// every list, badge and form has something to show.
async function seedSchoolDay() {
  await host.call('login', { input: DEMO.teacher });
  const context = await host.call('get_tenancy_context');
  await host.call('set_active_school', { schoolId: context.schools.find((s) => s.code === 'MAIN').id });
  const science = (await host.call('list_courses')).find((c) => c.code === 'SCI-101');
  const lab = (await host.call('list_assignments', { courseId: science.id })).find((a) => a.title === 'Lab Report 1');
  const essay = await host.call('create_assignment', { input: { course_id: science.id, title: 'Redacción', max_points: 10 } });
  for (const [title, kind, content] of [
    ['Tabla periódica', 'link', 'https://example.org/tabla'],
    ['Seguridad', 'note', 'Gafas siempre'],
    ['Dictado', 'speak_note', JSON.stringify({ body: 'El agua hierve', outline: 'Estados' })],
    ['Libro', 'textbook', JSON.stringify({ provider: 'openstax', book_slug: 'quimica', book_title: 'Química', subjects: ['Science'],
      read_url: 'https://example.org/libro', pdf_url: 'https://example.org/libro.pdf', notes: 'Leer el tema 2' })],
  ])
    await host.call('create_material', { input: { course_id: science.id, title, kind, content } });

  const draft = await host.call('create_quiz', { input: { course_id: science.id, title: 'Borrador de estados' } });
  const boiling = await host.call('create_quiz', { input: { course_id: science.id, title: 'Ebullición' } });
  for (const quiz of [draft, boiling]) {
    await host.call('add_quiz_question', { input: { quiz_id: quiz.id, prompt: '¿A qué temperatura?', kind: 'mcq', options: ['50', '100'], correct_index: 1, points: 1.5 } });
    await host.call('add_quiz_question', { input: { quiz_id: quiz.id, prompt: '¿Qué cambio?', kind: 'short_answer', options: [], correct_index: 0, correct_text: 'Evaporación', points: 1 } });
  }
  await host.call('publish_quiz', { quizId: boiling.id });
  const questions = (await host.call('get_quiz_detail', { quizId: boiling.id })).questions;

  await host.call('start_class_hub', { input: { course_id: science.id, title: 'Laboratorio', enable_video: false } });
  await host.call('stop_class_hub');

  await host.call('login', { input: DEMO.student });
  for (const assignment of [lab, essay])
    await host.call('submit_my_assignment', { input: { assignment_id: assignment.id, body: 'El agua hierve a 100 C.' } });
  await host.call('submit_quiz', {
    input: { quiz_id: boiling.id, student_name: 'Demo Student', answers: [
      { question_id: questions[0].id, selected_index: 1 },
      { question_id: questions[1].id, text_answer: 'ebullición' },
    ] },
  });

  // The administrator's dated lines: a kept backup with its next run, a cash book entry.
  await host.call('login', { input: DEMO.admin });
  await host.call('set_active_school', { schoolId: context.schools.find((s) => s.code === 'MAIN').id });
  await host.call('set_auto_backup_settings', { input: { enabled: true, interval: 'daily', max_keep: 3 } });
  await host.call('run_auto_backup_now');
  await host.call('create_cashbook_entry', {
    input: { direction: 'income', category: 'student_fee', amount: 125.5, payment_method: 'cash', description: 'Cuota', entry_date: '2026-03-01' },
  });

  await host.call('login', { input: DEMO.teacher });
  const handedIn = (await host.call('list_submissions', { courseId: science.id })).find((s) => s.assignment_id === lab.id);
  await host.call('grade_submission', {
    input: { submission_id: handedIn.id, points: 75.5, rubric_scores: [{ criterion_id: 'crit-1', points: 40 }, { criterion_id: 'crit-2', points: 35.5 }] },
  });
  return { science, handedIn };
}

// Members whose values a page shows through a word of its own ("profesor"
// for "teacher"): they are no data shown as it is.
const WORDED = new Set(['role', 'user_role', 'status', 'kind', 'review_status', 'broadcast_kind', 'direction', 'platform', 'provider', 'interval']);

/** Every text the core holds for these pages, in every school: a page shows them as they are, in any language. */
async function dataTexts() {
  const found = new Set();
  const collect = (value, member = '') => {
    if (WORDED.has(member)) return;
    if (typeof value === 'string') {
      if (value.trim().length >= 3) found.add(value.trim());
      // The structured contents of a material show their members.
      if (value.startsWith('{')) {
        try {
          collect(JSON.parse(value));
        } catch {
          // not JSON: shown as it is
        }
      }
    } else if (Array.isArray(value)) for (const child of value) collect(child, member);
    else if (value && typeof value === 'object') for (const [name, child] of Object.entries(value)) collect(child, name);
  };
  const ask = async (command, args = {}) => {
    const answer = await host.call(command, args).catch(() => null);
    collect(answer);
    return answer ?? [];
  };
  await host.call('login', { input: DEMO.admin });
  for (const school of (await host.call('get_tenancy_context')).schools) {
    await host.call('set_active_school', { schoolId: school.id });
    for (const command of ['list_users', 'get_tenancy_context', 'get_video_status', 'get_sync_status', 'get_help_info']) await ask(command);
    for (const command of ['list_announcements', 'list_schedule', 'list_class_sessions', 'list_certificates', 'list_whatsapp_groups'])
      await ask(command, { courseId: null });
    for (const course of await ask('list_courses')) {
      for (const command of ['list_enrollments', 'list_course_lectures', 'list_submissions', 'list_forum_topics'])
        await ask(command, { courseId: course.id });
      for (const assignment of await ask('list_assignments', { courseId: course.id }))
        await ask('get_assignment_rubric', { assignmentId: assignment.id });
      for (const quiz of await ask('list_quizzes', { courseId: course.id })) await ask('get_quiz_detail', { quizId: quiz.id });
    }
  }
  return [...found].sort((a, b) => b.length - a.length);
}

async function usePreferences(changes) {
  await host.call('login', { input: DEMO.admin });
  await host.call('set_ui_preferences', { input: { ...(await host.call('get_ui_preferences')), ...changes } });
}

/** Waits until the page has drawn what it loaded: its text stays the same for a moment. */
async function settled() {
  await page.locator('main h1').first().waitFor();
  for (let last = '', same = 0; same < 2; ) {
    await page.waitForTimeout(150);
    const now = await page.evaluate(() => document.body.innerText);
    same = now === last ? same + 1 : 0;
    last = now;
  }
}

/** What the page shows and says: its text, and what people read in its attributes and choices. */
const shownTexts = () =>
  page.evaluate(() => {
    const visible = (el) => el.checkVisibility({ visibilityProperty: true });
    const out = [document.body.innerText];
    for (const el of document.querySelectorAll('[placeholder], [aria-label], [title], [alt]')) {
      if (!visible(el)) continue;
      for (const name of ['placeholder', 'aria-label', 'title', 'alt']) if (el.hasAttribute(name)) out.push(el.getAttribute(name));
    }
    for (const option of document.querySelectorAll('option')) if (visible(option.parentElement)) out.push(option.textContent);
    return out.join('\n');
  });

test('no page shows an English text of the interface or a stored time in Spanish, whatever is open on it', async () => {
  const marks = englishMarks(await interfaceTexts());
  assert.ok(marks.length > 500, `only ${marks.length} English texts to look for`);
  const data = await dataTexts();
  const found = new Set();
  const look = async (where) => {
    let text = await shownTexts();
    // A time or a day as the core stores it is no Spanish form.
    for (const stored of text.match(/(?<![\w.-])\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}[^\s)]*)?/g) ?? []) found.add(`${where}: ${stored}`);
    // What people typed or the core holds shows as it is; e-mail addresses too.
    for (const value of data) text = text.replaceAll(value, ' ');
    text = text.replace(/[\w.+-]+@[\w.-]+/g, ' ');
    for (const mark of marks) if (mark.pattern.test(text)) found.add(`${where}: "${mark.text}" (${mark.key})`);
  };
  const click = async (name) => {
    await page.getByRole('button', { name, exact: true }).first().click();
    await page.waitForTimeout(100);
  };

  await usePreferences({ theme: 'default', locale: 'es' });
  await host.call('logout');
  await page.goto(new URL('help', host.url).href);
  await page.getByRole('heading', { name: 'Ayuda y guía de instalación', level: 1 }).waitFor();
  await look('signed out /help');

  for (const role of ['admin', 'teacher', 'student', 'parent']) {
    await host.call('login', { input: DEMO[role] });
    await page.goto(host.url);
    await page.locator('.nav a').first().waitFor();
    for (const href of await page.locator('.nav a').evaluateAll((as) => as.map((a) => a.getAttribute('href')))) {
      await page.locator(`.nav a[href="${href}"]`).click();
      await settled();
      await look(`${role} ${href}`);
      if (role !== 'teacher') continue;
      // What the pages of the issue open, each looked at once it shows.
      if (href === '/courses') {
        await page.locator('.assignments li').first().waitFor();
        for (const button of ['Nuevo curso', 'Añadir', 'Rúbrica']) await click(button);
        await look('teacher /courses, forms open');
        for (const tool of ['Dictar apuntes', 'Escritura en tableta', 'Añadir nota o enlace']) {
          await click(tool);
          await look(`teacher /courses, ${tool}`);
        }
        await click('Escritura en tableta');
        await page.getByLabel('Título de la sesión').fill('Diagramas');
        await click('Abrir la pizarra de la tableta');
        await page.getByText('Esperando la tinta de tu tableta…').waitFor();
        await look('teacher /courses, tablet pad open');
        await screenshot(page, 'spanish-materials');
        await page.locator('.materials .section-head').getByRole('button', { name: 'Cancelar' }).click();
        await screenshot(page, 'spanish-courses');
      }
      if (href === '/quizzes') {
        await page.locator('.quiz-btn', { hasText: 'Borrador de estados' }).click();
        await page.locator('.question-form').waitFor();
        await page.locator('.question-form').getByLabel('Tipo').selectOption('short_answer');
        await look('teacher /quizzes, a draft');
        await page.locator('.quiz-btn', { hasText: 'Ebullición' }).click();
        await page.getByRole('button', { name: 'Revisar' }).click();
        await page.getByRole('dialog').waitFor();
        await look('teacher /quizzes, the review');
        await screenshot(page, 'spanish-quiz-review');
        await page.getByRole('dialog').getByRole('button', { name: 'Cancelar' }).click();
        await screenshot(page, 'spanish-quizzes');
      }
      if (href === '/submissions') {
        await page.locator('.submission').first().waitFor();
        await click('Calificar');
        await page.locator('form.grading').waitFor();
        await look('teacher /submissions, grading');
        await screenshot(page, 'spanish-submissions');
      }
    }
  }
  assert.deepEqual([...found], []);
});

test('dates, times and numbers take the Spanish form; roles, statuses and question kinds are words', async () => {
  await usePreferences({ theme: 'default', locale: 'es' });
  await host.call('login', { input: DEMO.teacher });
  await page.goto(new URL('submissions', host.url).href);
  const graded = page.locator('.submission', { hasText: 'Lab Report 1' });
  await graded.locator('.score').waitFor();
  const shown = {
    brand: await page.locator('.brand-subtitle').innerText(),
    handedIn: await graded.locator('.head small').innerText(),
    score: await graded.locator('.score').innerText(),
    status: await graded.locator('.pill').innerText(),
  };
  const expectedTime = await page.evaluate((at) => {
    const d = new Date(at);
    const two = (n) => String(n).padStart(2, '0');
    return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
  }, seeded.handedIn.submitted_at);
  shown.language = await page.evaluate(() => document.documentElement.lang);
  assert.deepEqual(shown, {
    brand: 'Demo Teacher · profesor',
    handedIn: expectedTime,
    score: 'Puntuación: 75,5',
    status: 'calificada',
    language: 'es',
  });
  // Day before month, a 24-hour clock.
  assert.match(shown.handedIn, /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}$/);

  await page.goto(new URL('quizzes', host.url).href);
  await page.locator('.quiz-btn', { hasText: 'Borrador de estados' }).click();
  const detail = page.locator('.quiz-detail');
  await detail.locator('.question').first().waitFor();
  assert.deepEqual(await detail.locator('.question .pill').allInnerTexts(), ['Opción múltiple', 'Respuesta corta']);
  const pill = (title) => page.locator('.quiz-btn', { hasText: title }).locator('.pill').innerText();
  assert.deepEqual([await pill('Ebullición'), await pill('Borrador de estados')], ['publicado', 'borrador']);
  assert.match(await detail.innerText(), /Puntos máximos: 2,5/);

  await host.call('login', { input: DEMO.admin });
  const context = await host.call('get_tenancy_context');
  await host.call('set_active_school', { schoolId: context.schools.find((school) => school.code === 'MAIN').id });
  await page.goto(new URL('users', host.url).href);
  await page.locator('tbody tr').first().waitFor();
  const roles = new Set(await page.locator('tbody .badge').allInnerTexts());
  assert.deepEqual([...roles].sort(), ['administrador', 'alumno', 'padre o madre', 'profesor']);
});

test('the courses, materials, quizzes and submissions pages in Spanish have no moderate, serious or critical axe finding in either theme', async () => {
  const problems = [];
  for (const theme of ['default', 'high-contrast']) {
    await usePreferences({ theme, locale: 'es' });
    await host.call('login', { input: DEMO.teacher });
    for (const [path, open] of [
      ['courses', async () => page.getByRole('button', { name: 'Dictar apuntes' }).click()],
      ['quizzes', async () => page.locator('.question-form').waitFor()],
      ['submissions', async () => page.getByRole('button', { name: 'Calificar' }).click()],
    ]) {
      await page.goto(new URL(path, host.url).href);
      await settled();
      if (path === 'quizzes') await page.locator('.quiz-btn', { hasText: 'Borrador de estados' }).click();
      await open();
      await page.waitForTimeout(100);
      for (const v of await axeViolations(page)) if (v.impact !== 'minor') problems.push(`${theme} /${path}: ${v.rule} (${v.impact}) at ${v.nodes.join(', ')}`);
      if (theme === 'high-contrast') await screenshot(page, `spanish-${path}-high-contrast`);
    }
  }
  assert.deepEqual(problems, []);
});
