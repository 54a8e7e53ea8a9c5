// The settings page's video room and backup cards in a real browser over the
// real commands: the Galene status, the automatic-backup schedule saved and
// read back, a backup made now and restored, the whole database exported and
// imported again after confirming (the import's button reached and pressed
// with the keyboard), the cloud token never shown back, a card whose load
// fails saving nothing, and for a teacher neither the backup card nor the
// video servers, which only an administrator may change.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const card = (name) => page.locator(`.${name}-card`);

async function openSettings({ backup = true } = {}) {
  await page.goto(new URL('settings', host.url).href);
  await page.getByRole('heading', { name: 'Settings & sync', level: 1 }).waitFor();
  await card('video').locator('button:enabled', { hasText: 'Save video settings' }).waitFor();
  await card('video').locator('.video-state').waitFor();
  if (backup) {
    await card('backup').locator('button:enabled', { hasText: 'Save schedule' }).waitFor();
    await card('backup').locator('.backup-last').waitFor();
  }
}

async function saved(button, text) {
  await button.click();
  await page.locator('.success', { hasText: text }).waitFor();
}

/** Answers the next confirmation dialog, and hands over its text. */
function nextDialog(accept) {
  return new Promise((resolve) =>
    page.once('dialog', async (dialog) => {
      const text = dialog.message();
      await (accept ? dialog.accept() : dialog.dismiss());
      resolve(text);
    }));
}

const courseTitles = async () => (await host.call('list_courses')).map((c) => c.title);

test('an administrator schedules, makes, exports, imports and restores backups and reads the settings back', async () => {
  await signIn(page, host, DEMO.admin);
  await openSettings();

  const video = card('video');
  await video.getByText('Install Galene with scripts/install-galene.ps1 for live video.').waitFor();
  assert.equal((await video.locator('.video-state').textContent()).trim(), 'Installed: No · Running: No');
  await video.getByRole('button', { name: 'Start video' }).click();
  await page.locator('.error', { hasText: 'Failed to start video' }).waitFor();
  await video.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('.error').waitFor({ state: 'detached' });

  const backup = card('backup');
  await backup.getByLabel('Cloud endpoint URL').fill('http://127.0.0.1:9/api/sync/backup');
  await backup.getByLabel('Cloud sync token').fill('cloud-secret-1');
  await saved(backup.getByRole('button', { name: 'Save cloud settings' }), 'Settings saved.');
  assert.equal(await backup.getByLabel('Cloud sync token').inputValue(), '');
  await backup.locator('.cloud-backup .secret-set').waitFor();
  await backup.getByRole('button', { name: 'Push backup to cloud' }).click();
  await page.locator('.error', { hasText: 'Cloud push failed' }).waitFor();

  assert.equal(await backup.locator('.backup-last').textContent(), 'Last backup: Never');
  assert.equal(await backup.locator('.backup-files').count(), 0);
  await backup.getByLabel('Enable auto-backup').check();
  await backup.getByLabel('Interval').selectOption('weekly');
  await backup.getByLabel('Keep newest backups').fill('3');
  await saved(backup.getByRole('button', { name: 'Save schedule' }), 'Auto-backup settings saved.');
  await saved(backup.getByRole('button', { name: 'Backup now' }), 'Backup saved.');
  await backup.locator('.backup-files li').waitFor();
  assert.match(await backup.locator('.backup-files li').textContent(), /^halvorn-backup-.+\.json · \d+\.\d KB/);
  assert.notEqual(await backup.locator('.backup-last').textContent(), 'Last backup: Never');

  const [download] = await Promise.all([page.waitForEvent('download'), backup.getByRole('button', { name: 'Export backup' }).click()]);
  const exported = JSON.parse(readFileSync(await download.path(), 'utf8'));
  assert.equal(download.suggestedFilename(), `halvorn-backup-${exported.exported_at.slice(0, 10)}.json`);

  // An import replaces what was added since the export, once confirmed.
  await host.call('create_course', { input: { code: 'LATE-1', title: 'Added after export' } });
  const importing = nextDialog(true);
  // Enter on the button, which the press itself focuses first: a focus
  // given a step before could have moved on by the time the key came.
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    backup.getByRole('button', { name: 'Import backup' }).press('Enter'),
  ]);
  await chooser.setFiles(await download.path());
  assert.equal(await importing, 'Import this backup? Current data will be replaced.');
  await page.locator('.success', { hasText: 'Backup restored.' }).waitFor();
  assert.equal((await courseTitles()).includes('Added after export'), false);
  await openSettings();

  // A declined restore changes nothing; an accepted one brings the file's data back.
  await host.call('create_course', { input: { code: 'LATE-2', title: 'Added after the backup' } });
  const declined = nextDialog(false);
  await card('backup').getByRole('button', { name: 'Restore' }).click();
  assert.equal(await declined, 'Restore this backup? Current data will be replaced.');
  assert.equal((await courseTitles()).includes('Added after the backup'), true);
  const accepted = nextDialog(true);
  await card('backup').getByRole('button', { name: 'Restore' }).click();
  await accepted;
  await page.locator('.success', { hasText: 'Backup restored.' }).waitFor();
  assert.equal((await courseTitles()).includes('Added after the backup'), false);
  await screenshot(page, 'settings-backup');

  await page.reload();
  await openSettings();
  const again = card('backup');
  assert.equal(await again.getByLabel('Enable auto-backup').isChecked(), true);
  assert.equal(await again.getByLabel('Interval').inputValue(), 'weekly');
  assert.equal(await again.getByLabel('Keep newest backups').inputValue(), '3');
  assert.equal(await again.getByLabel('Cloud endpoint URL').inputValue(), 'http://127.0.0.1:9/api/sync/backup');
  assert.equal(await again.getByLabel('Cloud sync token').inputValue(), '');
  await again.locator('.cloud-backup .secret-set').waitFor();
  assert.equal((await page.content()).includes('cloud-secret-1'), false);
});

test('a backup card whose load fails saves no schedule while the other cards work', async () => {
  await signIn(page, host, DEMO.admin);
  const before = await host.call('get_auto_backup_status');
  await page.route('**/__halvorn/invoke', async (route) => {
    const [command] = JSON.parse(route.request().postData());
    if (command === 'get_auto_backup_status')
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: 'database is locked' }) });
    else await route.continue();
  });
  try {
    await openSettings({ backup: false });
    const backup = card('backup');
    await backup.locator('.auto-backup .card-load-failed').waitFor();
    assert.equal(await backup.getByRole('button', { name: 'Save schedule' }).isDisabled(), true);
    // Its defaults are not what is stored.
    assert.equal(await backup.getByLabel('Interval').inputValue(), 'daily');
    await card('video').getByLabel('Default room ID').fill('after-failure');
    await saved(card('video').getByRole('button', { name: 'Save video settings' }), 'Settings saved.');
    await screenshot(page, 'settings-backup-failed');
  } finally {
    await page.unroute('**/__halvorn/invoke');
  }
  assert.deepEqual((await host.call('get_auto_backup_status')).settings, before.settings);
  assert.equal(await host.call('get_setting', { key: 'plugnmeet_room' }), 'after-failure');
});

test('a teacher sees neither the backup card nor the video servers, and the core lets a teacher change neither', async () => {
  await signIn(page, host, DEMO.teacher);
  await page.goto(new URL('settings', host.url).href);
  await card('video').locator('.video-state').waitFor();
  await card('appearance').locator('button:enabled', { hasText: 'Save appearance' }).waitFor();
  assert.equal(await card('backup').count(), 0);
  assert.equal(await card('video').getByLabel('Default room ID').count(), 0);
  await assert.rejects(host.call('set_setting', { key: 'plugnmeet_room', value: 'teacher-room' }), /Access denied/);
  assert.equal(await host.call('get_setting', { key: 'plugnmeet_room' }), 'after-failure');
  await assert.rejects(host.call('get_setting', { key: 'cloud_backup_url' }), /Access denied/);
});
