// The announcements, forums, certificates, schedule and sessions pages in a
// real browser over the real commands, on the seeded school: a teacher posts
// to the school and to a course, opens a forum topic that the pupil answers,
// issues a certificate and reads it in its frame, and edits the timetable.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

async function open(label, heading) {
  await page.locator('.nav').getByRole('link', { name: label, exact: true }).click();
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

test('a teacher posts one announcement to the school and one to the course', async () => {
  await signIn(page, host, DEMO.teacher);
  await open('Announcements', 'Announcements');
  await page.getByLabel('Title').fill('Sports day');
  await page.getByLabel('Body').fill('No lessons on Friday.');
  await page.getByRole('button', { name: 'Post announcement' }).click();
  await page.locator('.announcement', { hasText: 'Sports day' }).waitFor();

  await page.getByLabel('Course (optional)').selectOption({ label: 'SCI-101 — Introduction to Science' });
  await page.getByLabel('Title').fill('Lab coats');
  await page.getByLabel('Body').fill('Bring a lab coat.');
  await page.getByRole('button', { name: 'Post announcement' }).click();
  await page.locator('.announcement', { hasText: 'Lab coats' }).waitFor();
  // The course's list holds its own and the school-wide one, newest first.
  assert.deepEqual(await page.locator('.announcement strong').allTextContents(), ['Lab coats', 'Sports day']);
  const all = await host.call('list_announcements', { courseId: null });
  assert.deepEqual(all.map((a) => [a.title, a.course_id === null]), [['Lab coats', false], ['Sports day', true]]);
  await screenshot(page, 'announcements');
});

test("an announcement's share dialog prepares its message for the course's pupils", async () => {
  const course = (await host.call('list_courses')).find((c) => c.code === 'SCI-101');
  const group = await host.call('create_whatsapp_group', { input: { course_id: course.id, name: 'Pupils', kind: 'students' } });
  await host.call('sync_whatsapp_group_members', { groupId: group.id });
  await open('Announcements', 'Announcements');
  await page.locator('.announcement', { hasText: 'Lab coats' }).getByRole('button', { name: 'WhatsApp' }).click();

  const dialog = page.getByRole('dialog', { name: 'Share via WhatsApp' });
  await dialog.getByLabel('Message preview').waitFor();
  assert.deepEqual(await dialog.getByLabel('Contact group').locator('option').allTextContents(), ['Introduction to Science — Pupils (1)']);
  assert.match(await dialog.getByLabel('Message preview').inputValue(), /Lab coats/);
  await dialog.getByText('Send to members').waitFor();
  const member = dialog.locator('li', { hasText: '+15551234567' });
  await member.getByRole('button', { name: 'Open' }).waitFor();
  // Without the Business API only the copy for a group chat is offered.
  assert.equal(await dialog.getByRole('button', { name: 'Send via Business API' }).count(), 0);
  await screenshot(page, 'announcement-share');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
});

test('a teacher opens a forum topic and the pupil replies under their own name', async () => {
  await signIn(page, host, DEMO.teacher);
  await open('Forums', 'Forums');
  await page.getByLabel('Topic title').fill('Lab questions');
  await page.getByLabel('First post').fill('Ask about the lab here.');
  await page.getByRole('button', { name: 'Create topic' }).click();
  await page.getByRole('button', { name: 'Lab questions (1)' }).click();
  await page.locator('.post', { hasText: 'Ask about the lab here.' }).locator('strong', { hasText: 'Demo Teacher (Teacher)' }).waitFor();

  await signIn(page, host, DEMO.student);
  await open('Forums', 'Forums');
  await page.getByRole('button', { name: 'Lab questions (1)' }).click();
  await page.getByLabel('Reply').fill('Do we need goggles?');
  await page.getByRole('button', { name: 'Post reply' }).click();
  await page.getByRole('button', { name: 'Lab questions (2)' }).waitFor();
  // The core writes a pupil's posts under the pupil's own name.
  assert.deepEqual(await page.locator('.post strong').allTextContents(), ['Demo Teacher (Teacher)', 'Demo Student']);
  await screenshot(page, 'forums-pupil');
});

test('a teacher issues a certificate and reads it in a frame without scripts', async () => {
  await signIn(page, host, DEMO.teacher);
  await open('Certificates', 'Certificates');
  await page.getByLabel('Student').selectOption({ label: 'Demo Student' });
  await page.getByRole('button', { name: 'Issue certificate' }).click();
  const row = page.locator('tbody tr', { hasText: 'Demo Student' });
  await row.waitFor();
  await row.getByRole('button', { name: 'View' }).click();
  const frame = page.locator('iframe');
  assert.equal(await frame.getAttribute('sandbox'), '');
  await page.frameLocator('iframe').getByText('Demo Student').first().waitFor();
  // The frame's document has an origin of its own: it cannot reach the app.
  const reach = await page.frames()[1].evaluate(() => {
    try {
      return typeof window.parent.__HALVORN__;
    } catch {
      return 'blocked';
    }
  });
  assert.equal(reach, 'blocked');
  await screenshot(page, 'certificate');
});

test('a teacher adds a slot under "All courses" and removes it again', async () => {
  await signIn(page, host, DEMO.teacher);
  await open('Schedule', 'Schedule');
  const tuesday = page.getByRole('region', { name: 'Tuesday' });
  await tuesday.getByText('Morning lab · Lab 101').waitFor();
  await page.getByLabel('Course').first().selectOption({ label: 'All courses' });
  const form = page.locator('form', { has: page.getByRole('heading', { name: 'Add slot' }) });
  await form.getByLabel('Day').selectOption({ label: 'Friday' });
  await form.getByLabel('Start').fill('11:00');
  await form.getByLabel('End').fill('11:45');
  await form.getByLabel('Room').fill('Hall');
  await page.getByRole('button', { name: 'Add to schedule' }).click();
  const friday = page.getByRole('region', { name: 'Friday' });
  await friday.getByText('11:00 – 11:45').waitFor();
  assert.equal(await friday.locator('.slot .muted').textContent(), 'Introduction to Science · Hall');
  assert.equal(await page.locator('.content select').first().inputValue(), '');
  await screenshot(page, 'schedule');
  await friday.getByRole('button', { name: 'Remove' }).click();
  await friday.getByText('No sessions').waitFor();
});

test('the filter and the add form share one course choice, in English and in Spanish', async () => {
  await signIn(page, host, DEMO.teacher);
  const art = await host.call('create_course', { input: { title: 'Art', code: 'ART-1' } });
  await host.call('create_schedule_slot', { input: { course_id: art.id, day_of_week: 3, start_time: '13:00', end_time: '14:00', room: 'Studio' } });
  const rounds = [
    { locale: 'en', theme: 'default', heading: 'Schedule', filter: 'Filter', form: 'Add slot', course: 'Course', all: 'All courses', thursday: 'Thursday' },
    { locale: 'es', theme: 'high-contrast', heading: 'Horario', filter: 'Filtro', form: 'Añadir franja', course: 'Curso', all: 'Todos los cursos', thursday: 'Jueves' },
  ];
  for (const round of rounds) {
    await page.evaluate((prefs) => window.__HALVORN__.invoke('set_ui_preferences', { input: prefs }),
      { school_name: 'Halvorn', theme: round.theme, font_scale: '100', accent_color: '#2563eb', locale: round.locale });
    await page.goto(new URL('schedule', host.url).href);
    await page.getByRole('heading', { name: round.heading, level: 1 }).waitFor();
    const filter = page.locator('.card', { has: page.getByRole('heading', { name: round.filter }) }).getByLabel(round.course);
    const formCourse = page.locator('form', { has: page.getByRole('heading', { name: round.form }) }).getByLabel(round.course);
    const thursday = page.getByRole('region', { name: round.thursday });
    const chosen = async () => [await filter.inputValue(), await formCourse.inputValue()];
    // The first course by title is chosen in both at first.
    await thursday.getByText('13:00 – 14:00').waitFor();
    assert.deepEqual(await chosen(), [art.id, art.id]);
    const science = (await host.call('list_courses')).find((c) => c.code === 'SCI-101');
    await formCourse.selectOption({ label: 'SCI-101 — Introduction to Science' });
    await thursday.getByText('13:00 – 14:00').waitFor({ state: 'detached' });
    assert.deepEqual(await chosen(), [science.id, science.id]);
    await filter.selectOption({ label: 'ART-1 — Art' });
    await thursday.getByText('13:00 – 14:00').waitFor();
    assert.deepEqual(await chosen(), [art.id, art.id]);
    await filter.selectOption({ label: round.all });
    await page.getByText('Morning lab · Lab 101').waitFor();
    assert.deepEqual(await chosen(), ['', art.id]);
    await screenshot(page, round.locale === 'en' ? 'schedule-shared-course' : 'schedule-shared-course-es-high-contrast');
  }
  await page.evaluate(() => window.__HALVORN__.invoke('set_ui_preferences', {
    input: { school_name: 'Halvorn', theme: 'default', font_scale: '100', accent_color: '#2563eb', locale: 'en' },
  }));
});

test('a teacher sees the session history, empty before any class hub session', async () => {
  await signIn(page, host, DEMO.teacher);
  await open('Sessions', 'Session history');
  await page.getByText('No sessions recorded yet. Start a Class Hub session to create one.').waitFor();
  await page.getByLabel('Filter by course').selectOption({ label: 'SCI-101 — Introduction to Science' });
  await page.getByText('No sessions recorded yet.', { exact: false }).waitFor();
  assert.equal(await page.locator('.error').count(), 0);
});
