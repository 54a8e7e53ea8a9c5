// The web portal's pages in headless Chromium against the sync server's
// router on loopback: each role signs in from the landing page and sees its
// view of the seeded school; the teacher grades, dictates a note (speech
// stubbed in the browser), opens a capture session, and the pad on a
// phone-sized page draws strokes that reach the database and appear in the
// teacher's view, then files them as a lecture note the pupil reads.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { promisify } from 'node:util';
import { DEMO, browserSuite, screenshot, startPortalHost } from './harness.mjs';

let host;
let browser;
const requests = [];

// The browser's speech features, stubbed: recognition hears one sentence,
// synthesis records what it was asked to say.
const speechStub = () => {
  window.__spoken = [];
  class FakeRecognition {
    start() {
      setTimeout(() => {
        const result = [{ transcript: 'Plants make sugar from light' }];
        result.isFinal = true;
        this.onresult?.({ resultIndex: 0, results: [result] });
      }, 50);
    }
    stop() { setTimeout(() => this.onend?.(), 0); }
  }
  window.SpeechRecognition = FakeRecognition;
  window.webkitSpeechRecognition = FakeRecognition;
  window.SpeechSynthesisUtterance = class { constructor(text) { this.text = text; } };
  Object.defineProperty(window, 'speechSynthesis', {
    configurable: true,
    value: { cancel() { window.__spoken.push('cancel'); }, speak(u) { window.__spoken.push(`${u.lang}: ${u.text}`); } },
  });
};

// A page of its own (its own cookies), watched for requests that leave the host.
async function device(options = { viewport: { width: 1280, height: 860 } }) {
  const page = await browser.newPage(options);
  await page.addInitScript(speechStub);
  page.on('request', (r) => requests.push(r.url()));
  page.on('dialog', (d) => d.accept());
  return page;
}

async function signIn(page, { email, password }) {
  await page.goto(new URL('/#login', host.url).href);
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in to portal' }).click();
  await page.waitForURL(new URL('/portal', host.url).href);
}

browserSuite({
  start: startPortalHost,
  async setUp(suite) {
    ({ host, browser } = suite);
    // The pad address the teacher is shown leads back to this host.
    await host.sql("INSERT INTO settings (key, value) VALUES ('public_base_url', ?1)", [host.url.replace(/\/$/, '')]);
  },
});

// Once the browser has closed and the host has stopped.
after(() => {
  const origin = new URL(host.url).origin;
  const outside = requests.filter((url) => !url.startsWith(origin) && !url.startsWith('data:'));
  assert.deepEqual(outside, [], 'the pages fetch nothing from elsewhere');
});

test('the landing page signs in, refuses a wrong password and shows no password', async () => {
  const page = await device();
  await page.goto(host.url);
  assert.equal(await page.title(), 'Halvorn · Brixwell Limited UK');
  const text = await page.locator('body').innerText();
  assert.match(text, /student@halvorn\.local/);
  for (const account of Object.values(DEMO)) assert.ok(!text.includes(account.password), 'no demo password shown');
  assert.ok(!(await page.content()).includes(DEMO.student.password));

  await page.getByRole('link', { name: 'Student / parent login' }).click();
  await page.getByLabel('Email').fill(DEMO.student.email);
  await page.getByLabel('Password').fill('wrong-password');
  await page.getByRole('button', { name: 'Sign in to portal' }).click();
  await page.locator('#login-error', { hasText: 'Invalid email or password' }).waitFor();
  assert.equal(await page.getByLabel('Email').inputValue(), DEMO.student.email);
  await screenshot(page, 'portal-landing-refused');

  // Without a session the portal sends the browser back to the sign-in card.
  await page.goto(new URL('/portal', host.url).href);
  await page.waitForURL(new URL('/#login', host.url).href);
  await page.close();
});

test('a teacher grades, dictates, and files the pad\'s strokes as a lecture note', async () => {
  const teacher = await device();
  await signIn(teacher, DEMO.teacher);
  await teacher.getByText('Teacher tools — gradebook, lecture notes (speak + tablet handwriting), and announcements.').waitFor();
  await teacher.getByRole('heading', { name: 'Gradebook — Introduction to Science' }).waitFor();
  const score = teacher.getByRole('grid').getByLabel('Demo Student — Lab Report 1');
  await score.fill('88');
  await score.press('Tab');
  await teacher.getByText('Grade saved').waitFor();
  assert.deepEqual(await host.sql("SELECT g.points FROM grades g JOIN assignments a ON a.id = g.assignment_id WHERE a.title = 'Lab Report 1'"), [[88]]);
  await screenshot(teacher, 'portal-teacher-gradebook');

  // Speak notes, dictated through the stubbed recogniser.
  await teacher.getByRole('tab', { name: 'Lecture notes' }).click();
  await teacher.getByRole('heading', { name: 'Speak notes' }).waitFor();
  await teacher.getByLabel('Title', { exact: true }).fill('Photosynthesis');
  await teacher.getByLabel('Outline').fill('Light, water, sugar');
  await teacher.getByRole('button', { name: 'Start speech-to-text' }).click();
  await teacher.getByRole('button', { name: 'Stop listening' }).waitFor();
  await teacher.waitForFunction(() => document.querySelector('textarea[name="speak-notes"]').value === 'Plants make sugar from light');
  await teacher.getByRole('button', { name: 'Read aloud' }).click();
  assert.deepEqual(await teacher.evaluate(() => window.__spoken), ['cancel', 'en-GB: Plants make sugar from light']);
  await teacher.getByRole('button', { name: 'Save speak notes' }).click();
  await teacher.getByText('Speak notes saved').waitFor();
  await teacher.locator('.note', { hasText: 'Photosynthesis' }).getByText('Plants make sugar from light').waitFor();

  // The capture session and its QR code, drawn in the page.
  await teacher.getByLabel('Session title').fill('Leaf diagrams');
  await teacher.getByRole('button', { name: 'Open tablet pad' }).click();
  await teacher.getByText('Tablet pad ready — scan QR on your device').waitFor();
  const padLink = teacher.locator('a[href*="/notes/pad?session="]');
  const padUrl = await padLink.getAttribute('href');
  assert.ok(padUrl.startsWith(new URL('/notes/pad?session=', host.url).href), padUrl);
  const sessionId = new URL(padUrl).searchParams.get('session');
  // The code as drawn: the finder pattern's top row, seven modules wide,
  // gives the module's size; the white around the dark modules must be at
  // least four modules on every side.
  const drawn = await teacher.locator('canvas.qr').evaluate((c) => {
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    const dark = (x, y) => data[(y * c.width + x) * 4] < 128;
    let [left, top, right, bottom] = [c.width, c.height, -1, -1];
    for (let y = 0; y < c.height; y++) {
      for (let x = 0; x < c.width; x++) {
        if (!dark(x, y)) continue;
        [left, top, right, bottom] = [Math.min(left, x), Math.min(top, y), Math.max(right, x), Math.max(bottom, y)];
      }
    }
    let finder = 0;
    while (dark(left + finder, top)) finder++;
    const module = finder / 7;
    return {
      quiet: [left, top, c.width - 1 - right, c.height - 1 - bottom].map((px) => px / module),
      png: c.toDataURL('image/png'),
    };
  });
  for (const side of drawn.quiet) assert.ok(side >= 4, `a quiet zone of four modules (${drawn.quiet})`);
  // Read back by an independent reader, as a phone's camera would.
  const qrFile = join(mkdtempSync(join(tmpdir(), 'halvorn-qr-')), 'pad.png');
  writeFileSync(qrFile, Buffer.from(drawn.png.split(',')[1], 'base64'));
  const { stdout: scanned } = await promisify(execFile)('zbarimg', ['--quiet', '--raw', qrFile]);
  assert.equal(scanned.trim(), padUrl);
  await screenshot(teacher, 'portal-teacher-capture-open');

  // The pad on a phone: two strokes, saved shortly after the last one.
  const pad = await device({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
  await pad.goto(padUrl);
  await pad.getByRole('heading', { name: 'Leaf diagrams' }).waitFor();
  await pad.getByText('Connected · write with pencil or finger').waitFor();
  const box = await pad.locator('#pad').boundingBox();
  const stroke = async (points) => {
    await pad.mouse.move(box.x + points[0][0], box.y + points[0][1]);
    await pad.mouse.down();
    for (const [x, y] of points.slice(1)) await pad.mouse.move(box.x + x, box.y + y, { steps: 4 });
    await pad.mouse.up();
  };
  await stroke([[40, 60], [200, 80], [260, 240]]);
  await pad.getByLabel('Colour').selectOption({ label: 'Red' });
  await pad.getByLabel('Width').selectOption({ label: 'Bold' });
  await stroke([[60, 300], [300, 320]]);
  await pad.locator('#status', { hasText: /^Synced / }).waitFor();
  // A periodic save may have come between the strokes: wait for the one after both.
  let ink;
  let preview;
  for (let tries = 0; tries < 50; tries++) {
    [[ink, preview]] = await host.sql('SELECT ink_json, preview_data_url FROM note_capture_sessions WHERE id = ?1', [sessionId]);
    if (JSON.parse(ink).length === 2) break;
    await pad.waitForTimeout(200);
  }
  const strokes = JSON.parse(ink);
  assert.equal(strokes.length, 2);
  assert.deepEqual(Object.keys(strokes[0]), ['color', 'width', 'points']);
  assert.deepEqual([strokes[0].color, strokes[0].width, strokes[1].color, strokes[1].width], ['#111827', 4, '#dc2626', 8]);
  assert.ok(strokes[0].points.length >= 3 && Object.keys(strokes[0].points[0]).join() === 'x,y,t');
  assert.ok(Math.abs(strokes[1].points[0].x - 60) < 1 && Math.abs(strokes[1].points[0].y - 300) < 1);
  assert.ok(preview.startsWith('data:image/png;base64,'));
  await screenshot(pad, 'portal-pad-phone');

  // The teacher's card picks the preview up by itself.
  await teacher.locator('img[alt="Handwriting preview"]').waitFor({ timeout: 10000 });
  await screenshot(teacher, 'portal-teacher-capture-preview');
  await teacher.getByRole('button', { name: 'Attach as lecture note' }).click();
  await teacher.getByText('Handwriting attached').waitFor();
  await teacher.locator('.note', { hasText: 'Leaf diagrams' }).locator('img[alt="Handwriting"]').waitFor();
  assert.deepEqual(await host.sql("SELECT kind FROM course_materials WHERE title = 'Leaf diagrams'"), [['handwriting']]);
  await teacher.getByRole('button', { name: 'Open tablet pad' }).waitFor();

  // The pad keeps its drawing, but the session takes no more ink.
  await pad.getByRole('button', { name: 'Sync now' }).click();
  await pad.locator('#status', { hasText: 'Capture session is no longer open' }).waitFor();

  // An announcement, whose markup stays text.
  await teacher.getByRole('tab', { name: 'Announcements' }).click();
  await teacher.getByLabel('Title').fill('Field trip <b>Friday</b>');
  await teacher.getByLabel('Body').fill('Bring <img src=x onerror="window.__owned=1"> boots');
  await teacher.getByRole('button', { name: 'Post announcement' }).click();
  await teacher.getByText('Announcement posted').waitFor();
  await teacher.getByText('Bring <img src=x onerror="window.__owned=1"> boots').waitFor();
  assert.equal(await teacher.evaluate(() => window.__owned), undefined);
  // Its time in the interface's English form, to the minute.
  const posted = teacher.locator('.note', { hasText: 'Field trip' }).locator('.muted');
  assert.match(await posted.innerText(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  await screenshot(teacher, 'portal-teacher-announcements');
  await pad.close();
  await teacher.close();
});

test('the pupil, the parent and the administrator each see their own view', async () => {
  const pupil = await device({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await signIn(pupil, DEMO.student);
  await pupil.getByText('My courses (1)').waitFor();
  await pupil.locator('.tile', { hasText: 'SCI-101' }).getByText('Avg: 88% · 1/1 graded').waitFor();
  await pupil.locator('.note', { hasText: 'Leaf diagrams' }).locator('img[alt="Handwriting"]').waitFor();
  await pupil.locator('.note', { hasText: 'Photosynthesis' }).getByText('Light, water, sugar').waitFor();
  await pupil.getByRole('cell', { name: '88 / 100 (88%)' }).waitFor();
  await screenshot(pupil, 'portal-pupil-phone');
  await pupil.getByRole('button', { name: 'Sign out' }).click();
  await pupil.waitForURL(host.url);

  const parent = await device();
  await signIn(parent, DEMO.parent);
  await parent.getByText('Parent dashboard — linked students and grade reports.').waitFor();
  await parent.locator('.note', { hasText: 'Demo Student' }).getByRole('cell', { name: '88%' }).waitFor();
  const row = parent.getByRole('row', { name: /Lab Report 1/ });
  assert.equal(await row.innerText(), ['Demo Student', 'Introduction to Science', 'Lab Report 1', '88 / 100', '—'].join('\t'));
  await screenshot(parent, 'portal-parent');

  const admin = await device();
  await signIn(admin, DEMO.admin);
  await admin.getByText('Admin console — manage users, courses, enrollments, and settings.').waitFor();
  await admin.getByRole('heading', { name: 'School overview' }).waitFor();
  await admin.getByRole('tab', { name: 'Users' }).click();
  await admin.getByLabel('Name').fill('<script>window.__owned=1</script>');
  await admin.getByLabel('Email').fill('new.pupil@halvorn.local');
  await admin.getByLabel('Password').fill('secret99');
  await admin.getByRole('button', { name: 'Create user' }).click();
  await admin.getByText('User created').waitFor();
  await admin.getByRole('cell', { name: '<script>window.__owned=1</script>' }).waitFor();
  assert.equal(await admin.evaluate(() => window.__owned), undefined);
  await screenshot(admin, 'portal-admin-users');
  for (const page of [pupil, parent, admin]) await page.close();
  assert.deepEqual(browser.takeThrown(), []);
});

test('the pad without a session asks for nothing', async () => {
  const pad = await device({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const before = requests.length;
  await pad.goto(new URL('/notes/pad', host.url).href);
  await pad.getByText('Missing session id. Open this page from Halvorn.').waitFor();
  assert.equal(await pad.locator('#status').innerText(), 'Error');
  assert.deepEqual(requests.slice(before).filter((url) => url.includes('/api/')), [], 'no request to the server');
  await pad.goto(new URL('/notes/pad?session=nope', host.url).href);
  await pad.getByText('Session not found or expired').waitFor();
  await pad.close();
});

test('the gradebook cards read a typed score as the desktop grid does, and the score reaches the parent', async () => {
  const { cases } = JSON.parse(readFileSync(new URL('../../ui/src/lib/typed_number_cases.json', import.meta.url), 'utf8'));
  // A phone, where the gradebook is one card per pupil; its own dialogs.
  const teacher = await browser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  teacher.on('request', (r) => requests.push(r.url()));
  const asked = [];
  let answer = true;
  teacher.on('dialog', (dialog) => {
    asked.push(dialog.message());
    return answer ? dialog.accept() : dialog.dismiss();
  });
  await signIn(teacher, DEMO.teacher);
  const card = teacher.locator('.grade-cards');
  const field = card.getByLabel('Demo Student — Lab Report 1');
  const message = card.locator('.score-message');
  const stored = async () => (await host.sql("SELECT g.points FROM grades g JOIN assignments a ON a.id = g.assignment_id WHERE a.title = 'Lab Report 1'"))[0][0];
  // Types over the field and leaves it; answers with the flash it showed.
  const enter = async (typed) => {
    await teacher.evaluate(() => document.getElementById('flash').replaceChildren());
    await field.fill(typed);
    await field.press('Tab');
  };
  const flashed = async () => {
    await teacher.locator('.flash').waitFor();
    return teacher.locator('.flash').innerText();
  };

  // The portal's pages are in English, and read numbers as English does.
  for (const { typed, en: reads } of cases) {
    const before = await stored();
    asked.length = 0;
    await enter(typed);
    if (reads === 'invalid') {
      assert.equal(await flashed(), 'Invalid score', typed);
      assert.equal(await field.inputValue(), typed, typed);
      assert.equal(await field.getAttribute('aria-invalid'), 'true', typed);
      assert.equal(await message.isVisible(), true, typed);
      assert.equal(await stored(), before, `${typed} keeps the stored score`);
      continue;
    }
    assert.equal(await flashed(), 'Grade saved', typed);
    assert.equal(await stored(), reads, typed);
    const questions = reads === null || (reads <= 100 && reads >= 0) ? []
      : [reads > 100 ? `${reads} is above the maximum of 100 — save anyway?` : `${reads} is below the minimum of 0 — save anyway?`];
    assert.deepEqual(asked, questions, typed);
    const shown = reads === null ? '' : String(reads);
    assert.equal(await field.inputValue(), shown, typed);
    assert.equal(await message.isVisible(), false, typed);
  }

  await enter('9/10');
  await message.waitFor();
  await screenshot(teacher, 'portal-gradebook-invalid-score');
  // A score out of range that the teacher does not confirm is not sent.
  answer = false;
  await enter('250');
  await teacher.waitForFunction(() => document.querySelector('.grade-cards input.score').value === '');
  assert.equal(await stored(), null);
  answer = true;
  await enter('8,5');
  assert.equal(await flashed(), 'Grade saved');
  // On a wider screen the same score, in the grid.
  await teacher.setViewportSize({ width: 1280, height: 860 });
  assert.equal(await teacher.getByRole('grid').getByLabel('Demo Student — Lab Report 1').inputValue(), '8.5');
  await teacher.close();

  const parent = await device();
  await signIn(parent, DEMO.parent);
  await parent.getByRole('row', { name: /Lab Report 1/ }).getByRole('cell', { name: '8.5 / 100' }).waitFor();
  await parent.close();
});

test('an account in no school signs in and is told to ask an administrator, not to sign in again', async () => {
  // An imported teacher with no school, who shares the demo teacher's password.
  await host.sql("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) SELECT 'roster-teacher', "
    + "'roster.teacher@import.test', 'Roster Teacher', 'teacher', password_hash, created_at, updated_at FROM users WHERE email = ?1",
  [DEMO.teacher.email]);
  const page = await device();
  await signIn(page, { email: 'roster.teacher@import.test', password: DEMO.teacher.password });
  await page.getByText('Your account belongs to no school yet. Ask an administrator to add you to a school.').waitFor();
  assert.equal(await page.getByText('Try signing in again').count(), 0);
  await screenshot(page, 'portal-no-school');
  await page.close();
});
