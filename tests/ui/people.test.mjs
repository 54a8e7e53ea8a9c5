// The users and parent pages and the shell's own password change in a real
// browser over the real commands: the administrator makes an account, gives
// it a phone and a password, the new user changes it again, a parent reads
// the children's grades and downloads the digest, and an administrator picks a
// parent by name and links a pupil to them.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

async function open(label, heading) {
  await page.locator('.nav').getByRole('link', { name: label, exact: true }).click();
  await page.getByRole('heading', { name: heading, level: 1 }).waitFor();
}

async function signInAtMainCampus(account) {
  await signIn(page, host, account);
  await page.getByLabel('Active school').selectOption({ label: 'Main Campus' });
  await page.waitForFunction(() => document.querySelector('.school-switch select')?.selectedOptions[0]?.text === 'Main Campus');
}

const canSignIn = (email, password) =>
  host.call('login', { input: { email, password } }).then(() => true, () => false);

test('an administrator makes an account with a phone and sets its password', async () => {
  await signInAtMainCampus(DEMO.admin);
  await open('Users', 'Users');
  await page.getByRole('button', { name: 'Add user' }).click();
  await page.getByLabel('Full name').fill('Cora Teach');
  await page.getByLabel('Email').fill('cora@halvorn.local');
  await page.getByLabel('Role').selectOption({ label: 'Teacher' });
  await page.getByLabel('Password').fill('first-pass');
  await page.getByRole('button', { name: 'Create user' }).click();
  const row = page.locator('tbody tr', { hasText: 'cora@halvorn.local' });
  await row.waitFor();
  assert.equal(await page.getByRole('button', { name: 'Add user' }).count(), 1);

  await row.getByRole('button', { name: 'Edit' }).click();
  await row.getByPlaceholder('+1 555 123 4567').fill('  +1 555 0100 ');
  await row.getByRole('button', { name: 'Save' }).click();
  await row.getByText('+1 555 0100').waitFor();
  await row.getByRole('button', { name: 'WhatsApp GDPR' }).waitFor();

  await row.getByRole('button', { name: 'Set password' }).click();
  await row.getByLabel('New password for Cora Teach').fill('set-by-admin');
  await row.getByRole('button', { name: 'Save' }).click();
  await page.getByText('Password changed for Cora Teach.').waitFor();
  await screenshot(page, 'users');
  assert.equal(await canSignIn('cora@halvorn.local', 'first-pass'), false);
  assert.equal(await canSignIn('cora@halvorn.local', 'set-by-admin'), true);
});

test('a signed-in user changes the own password after giving the current one', async () => {
  await signIn(page, host, { email: 'cora@halvorn.local', password: 'set-by-admin' });
  await page.getByRole('button', { name: 'Change my password' }).click();
  const dialog = page.getByRole('dialog', { name: 'Change my password' });
  await dialog.getByLabel('Current password').fill('not-it');
  await dialog.getByLabel('New password', { exact: true }).fill('my-own-pass');
  await dialog.getByLabel('Repeat new password').fill('my-own-pass');
  await dialog.getByRole('button', { name: 'Change password' }).click();
  await dialog.getByText('The password was not changed. Check the current password.').waitFor();
  await dialog.getByLabel('Current password').fill('set-by-admin');
  await dialog.getByRole('button', { name: 'Change password' }).click();
  await dialog.getByText('Your password has been changed.').waitFor();
  await screenshot(page, 'own-password');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(await canSignIn('cora@halvorn.local', 'set-by-admin'), false);
  assert.equal(await canSignIn('cora@halvorn.local', 'my-own-pass'), true);
});

test('a parent reads the children\'s grades and downloads the weekly digest', async () => {
  await signIn(page, host, DEMO.parent);
  await open('Parent', 'Parent portal');
  await page.locator('.child h2', { hasText: 'Demo Student' }).waitFor();
  await page.locator('.course', { hasText: 'Introduction to Science' }).waitFor();
  assert.equal(await page.getByLabel('Parent account').count(), 0);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export HTML digest' }).click()]);
  assert.match(download.suggestedFilename(), /^halvorn-digest-\d{4}-\d{2}-\d{2}\.html$/);
  assert.match(await readFile(await download.path(), 'utf8'), /Demo Student/);
  await page.getByText('Weekly digest downloaded.').waitFor();
  await screenshot(page, 'parent');
});

test('an administrator chooses a parent by name and links a pupil', async () => {
  await host.call('login', { input: DEMO.admin });
  const main = (await host.call('get_tenancy_context')).schools.find((school) => school.code === 'MAIN');
  await host.call('set_active_school', { schoolId: main.id });
  const parent = await host.call('create_user', { input: { email: 'pat@halvorn.local', name: 'Pat Parent', role: 'parent', password: 'parent-pass' } });
  await signInAtMainCampus(DEMO.admin);
  await open('Parent', 'Parent portal');
  await page.getByText('No linked students yet.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Export HTML digest' }).count(), 0);
  const choice = page.getByLabel('Parent account');
  // The list of parents comes in its own call, after the page has drawn.
  await choice.locator('option', { hasText: 'Pat Parent' }).waitFor({ state: 'attached' });
  assert.deepEqual(await choice.locator('option').allInnerTexts(), ['Select parent', 'Demo Parent (parent@halvorn.local)', 'Pat Parent (pat@halvorn.local)']);
  await choice.selectOption({ label: 'Pat Parent (pat@halvorn.local)' });
  await page.getByRole('button', { name: 'Export HTML digest' }).waitFor();
  await page.getByLabel('Link student').selectOption({ label: 'Demo Student' });
  await page.getByRole('button', { name: 'Link student' }).click();
  await page.locator('.child h2', { hasText: 'Demo Student' }).waitFor();
  const children = await host.call('get_parent_dashboard', { parentId: parent.id });
  assert.deepEqual(children.map((child) => child.student_name), ['Demo Student']);
});
