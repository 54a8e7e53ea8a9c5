// The settings page in a real browser over the real commands: each card saves
// and shows its values again after a reload, secrets are never shown back, a
// card whose load fails keeps its stored values while the other cards work,
// and a teacher sees only what a teacher may save, without the sync token,
// while the page makes no call that the core refuses.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const card = (name) => page.locator(`.${name}-card`);
const success = () => page.locator('.success');

// Waits for every card's load to be in: each card's save is on once it has
// read its values, or the card shows that it could not.
async function openSettings({ failed = [] } = {}) {
  await page.goto(new URL('settings', host.url).href);
  await page.getByRole('heading', { name: 'Settings & sync', level: 1 }).waitFor();
  const saves = {
    video: 'Save video settings', appearance: 'Save appearance', 'whatsapp-business': 'Save API settings',
    push: 'Save push settings', smtp: 'Save SMTP settings',
  };
  for (const [name, label] of Object.entries(saves)) {
    if (failed.includes(name)) await card(name).locator('.card-load-failed').waitFor();
    else await card(name).locator('button:enabled', { hasText: label }).waitFor();
  }
  await card('smtp').getByText(/^SMTP (not )?configured · \d+ linked parents?$/).waitFor();
  await card('push').getByText(/registered devices?$/).waitFor();
  await card('sync').locator('.sync-server').waitFor();
}

async function saved(button, text) {
  await button.click();
  await page.locator('.success', { hasText: text }).waitFor();
}

test('an administrator saves every card and reads the same values after a reload', async () => {
  await signIn(page, host, DEMO.admin);
  await openSettings();

  const video = card('video');
  await video.getByLabel('plugNmeet server URL').fill('http://10.1.2.3:8080');
  await video.getByLabel('Default room ID').fill('science-wing');
  await video.getByLabel('Fallback external video URL').fill('https://meet.example.org/room');
  await saved(video.getByRole('button', { name: 'Save video settings' }), 'Settings saved.');

  const schools = card('schools');
  const activeName = schools.locator('.active-school').getByLabel('School name');
  const schoolName = (await host.call('get_tenancy_context')).active_school_name;
  assert.equal(await activeName.inputValue(), schoolName);
  await activeName.fill(`${schoolName} North`);
  await saved(schools.getByRole('button', { name: 'Save active school' }), 'School updated.');
  await schools.locator('.new-school').getByLabel('School name').fill('West Campus');
  await schools.locator('.new-school').getByLabel('School code').fill('WEST');
  await saved(schools.getByRole('button', { name: 'Create school' }), 'School created.');
  await page.locator('.school-switch option', { hasText: 'West Campus' }).waitFor({ state: 'attached' });
  await schools.getByLabel('User email to add').fill('nobody@nowhere.test');
  await schools.getByRole('button', { name: 'Add member' }).click();
  await page.locator('.error', { hasText: 'Failed to add member' }).waitFor();

  const appearance = card('appearance');
  await appearance.getByLabel('School name').fill('Ridge Academy');
  await appearance.getByLabel('Text size').selectOption('125');
  await saved(appearance.getByRole('button', { name: 'Save appearance' }), 'Appearance saved.');
  assert.equal(await page.locator('.brand-title').textContent(), 'Ridge Academy');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), '18.75px');

  const sync = card('sync');
  await sync.getByLabel('Public base URL').fill('https://ridge.example.org');
  await sync.getByLabel('Hub URL path').fill('');
  await saved(sync.getByRole('button', { name: 'Save public URLs' }), 'Public URL settings saved.');
  await sync.getByText('Class Hub (public): https://ridge.example.org/hub/student').waitFor();
  // The WhatsApp card's webhook address follows at once.
  await card('whatsapp-business').getByText('Webhook URL: https://ridge.example.org/api/whatsapp/webhook').waitFor();
  await sync.getByLabel('TESSIVO base URL').fill('https://labs.ridge.example.org');
  await saved(sync.getByRole('button', { name: 'Save TESSIVO URL' }), 'TESSIVO settings saved.');
  await sync.getByLabel('Sync token').fill('ridge-token-42');
  await saved(sync.getByRole('button', { name: 'Save token' }), 'Sync token updated.');

  const sharing = card('whatsapp');
  await sharing.getByLabel('Default country code').fill(' 52 ');
  await saved(sharing.getByRole('button', { name: 'Settings saved.' }), 'Settings saved.');
  const business = card('whatsapp-business');
  await business.getByLabel('Phone number ID').fill('10987654321');
  await business.getByLabel('Access token').fill('EAAG-secret-token');
  await business.getByLabel('Webhook verify token').fill('verify-me');
  await business.getByLabel('App secret').fill('app-secret-7');
  await saved(business.getByRole('button', { name: 'Save API settings' }), 'Settings saved.');
  await business.getByText('API configured', { exact: true }).waitFor();
  await business.locator('label', { hasText: 'App secret' }).locator('.secret-set').waitFor();
  assert.deepEqual(await Promise.all(['Access token', 'App secret'].map((label) => business.getByLabel(label).inputValue())), ['', '']);
  // The verify token, once stored, shows as eight bullets; what is typed replaces them whole.
  const verify = business.getByLabel('Webhook verify token');
  assert.equal(await verify.inputValue(), '••••••••');
  await verify.focus();
  await page.keyboard.type('verify-again');
  assert.equal(await verify.inputValue(), 'verify-again');
  await business.getByRole('button', { name: 'Save API settings' }).click();
  await page.waitForFunction((field) => field.value === '••••••••', await verify.elementHandle());
  assert.equal((await page.content()).includes('verify-again'), false);
  await business.locator('.assignment-template').getByLabel('Template name').fill('assignment_reminder');
  await business.locator('.invite-template').getByLabel('Template name').fill('group_invite');
  await business.locator('.invite-template').getByLabel('Language code').fill('');
  await saved(business.getByRole('button', { name: 'Save group invite template' }), 'Template settings saved.');

  const push = card('push');
  await push.getByLabel('Enable push notifications').check();
  await push.getByLabel('FCM project ID').fill('ridge-app');
  await push.getByLabel('Service account JSON').fill('{"type":"service_account"}');
  await saved(push.getByRole('button', { name: 'Save push settings' }), 'Push settings saved.');
  // A saved private value is not shown again, not even as typed.
  assert.equal(await push.getByLabel('Service account JSON').inputValue(), '');
  await push.getByLabel('Daily assignment due reminders').check();
  await saved(push.getByRole('button', { name: 'Save reminder schedule' }), 'Reminder settings saved.');
  await saved(push.getByRole('button', { name: 'Run reminders now' }), 'Sent 0, failed 0');

  const smtp = card('smtp');
  await smtp.getByLabel('SMTP host').fill('mail.ridge.example.org');
  await smtp.getByLabel('Port').fill('2525');
  await smtp.getByLabel('Username').fill('office');
  await smtp.getByLabel('From address').fill('office@ridge.example.org');
  await smtp.getByLabel('Password').fill('smtp-pass-1');
  await saved(smtp.getByRole('button', { name: 'Save SMTP settings' }), 'Settings saved.');
  assert.equal(await smtp.getByLabel('Password').inputValue(), '');
  await smtp.getByLabel('Enable scheduled digest').check();
  await smtp.locator('select').selectOption('daily');
  await saved(smtp.getByRole('button', { name: 'Save digest schedule' }), 'Digest schedule saved.');

  const roster = card('oneroster');
  await roster.locator('textarea').fill('email,givenName,familyName,role\nnew.pupil@ridge.test,Nia,Okafor,student\n');
  await roster.getByRole('button', { name: 'Import users' }).click();
  await roster.getByText('Imported 1, skipped 0').waitFor();
  await roster.getByRole('button', { name: 'Import users' }).click();
  await roster.getByText('Imported 0, skipped 1').waitFor();

  const lti = card('lti');
  await lti.getByPlaceholder('Tool name').fill('Lab simulator');
  await lti.getByPlaceholder('Launch URL').fill('https://tool.example.org/launch');
  await lti.getByPlaceholder('Consumer key').fill('key-1');
  await lti.getByPlaceholder('Shared secret').fill('secret-1');
  await lti.getByRole('button', { name: 'Add tool' }).click();
  await lti.getByText('Lab simulator — https://tool.example.org/launch').waitFor();
  assert.equal(await lti.getByPlaceholder('Tool name').inputValue(), '');
  await screenshot(page, 'settings-saved');

  await page.reload();
  await openSettings();
  const values = async (locator, labels) => Promise.all(labels.map((label) => locator.getByLabel(label).inputValue()));
  assert.deepEqual(await values(video, ['plugNmeet server URL', 'Default room ID', 'Fallback external video URL']),
    ['http://10.1.2.3:8080', 'science-wing', 'https://meet.example.org/room']);
  assert.equal(await activeName.inputValue(), `${schoolName} North`);
  await page.locator('.school-switch option', { hasText: `${schoolName} North` }).waitFor({ state: 'attached' });
  assert.deepEqual(await values(appearance, ['School name', 'Text size']), ['Ridge Academy', '125']);
  assert.deepEqual(await values(sync, ['Public base URL', 'Hub URL path', 'TESSIVO base URL', 'Sync token']),
    ['https://ridge.example.org', '/hub', 'https://labs.ridge.example.org', 'ridge-token-42']);
  assert.equal(await sharing.getByLabel('Default country code').inputValue(), '52');
  // A stored verify token shows as eight bullets; the other secrets as an empty field.
  assert.deepEqual(await values(business, ['Phone number ID', 'Access token', 'Webhook verify token', 'App secret']),
    ['10987654321', '', '••••••••', '']);
  assert.equal(await business.locator('.secret-set').count(), 3);
  await business.getByText('Webhook URL: https://ridge.example.org/api/whatsapp/webhook').waitFor();
  assert.deepEqual(await values(business.locator('.assignment-template'), ['Template name', 'Language code']), ['assignment_reminder', 'en']);
  assert.deepEqual(await values(business.locator('.invite-template'), ['Template name', 'Language code']), ['group_invite', 'en']);
  assert.deepEqual(await values(push, ['FCM project ID', 'Service account JSON']), ['ridge-app', '']);
  assert.equal(await push.getByLabel('Enable push notifications').isChecked(), true);
  assert.equal(await push.getByLabel('Daily assignment due reminders').isChecked(), true);
  assert.deepEqual(await values(smtp, ['SMTP host', 'Port', 'Username', 'From address', 'Password']),
    ['mail.ridge.example.org', '2525', 'office', 'office@ridge.example.org', '']);
  assert.equal(await smtp.locator('select').inputValue(), 'daily');
  assert.equal(await smtp.getByLabel('Enable scheduled digest').isChecked(), true);
  // Secrets are shown only as stored, never as their text.
  await smtp.locator('.secret-set').waitFor();
  await push.locator('.secret-set').first().waitFor();
  assert.equal((await page.content()).includes('smtp-pass-1'), false);
  assert.equal((await page.content()).includes('service_account'), false);
  assert.equal((await page.content()).includes('EAAG-secret-token'), false);
  assert.equal((await page.content()).includes('app-secret-7'), false);
  await lti.getByText('Lab simulator — https://tool.example.org/launch').waitFor();

  // Saving again with the secret fields blank keeps the stored secrets.
  await saved(smtp.getByRole('button', { name: 'Save SMTP settings' }), 'Settings saved.');
  await saved(push.getByRole('button', { name: 'Save push settings' }), 'Push settings saved.');
  await saved(business.getByRole('button', { name: 'Save API settings' }), 'Settings saved.');
  assert.equal((await host.call('get_smtp_settings')).password_set, true);
  assert.deepEqual(await host.call('get_whatsapp_business_settings'), {
    configured: true, api_version: 'v21.0', phone_number_id: '10987654321', access_token_set: true,
    webhook_verify_token_set: true, app_secret_set: true, webhook_url: 'https://ridge.example.org/api/whatsapp/webhook',
  });
  assert.equal((await host.call('get_push_settings')).fcm_service_account_set, true);
  await screenshot(page, 'settings-reloaded');
});

test('the sections of a card stand as far apart as the cards do', async () => {
  await signIn(page, host, DEMO.admin);
  await openSettings();
  const cardGap = await page.locator('.settings-grid').evaluate((grid) => parseFloat(getComputedStyle(grid).rowGap));
  // The space between the bottom of what ends a section and the top of the
  // next section's heading.
  const between = async (above, heading) => {
    const [a, b] = [await above.boundingBox(), await heading.boundingBox()];
    return b.y - (a.y + a.height);
  };
  const video = card('video');
  const schools = card('schools');
  const pairs = [
    ['the Galene part and plugNmeet', video.locator('.galene'), video.getByRole('heading', { name: 'plugNmeet (full classroom)' })],
    ['"Save active school" and "Create school"', schools.getByRole('button', { name: 'Save active school' }),
      schools.getByRole('heading', { name: 'Create school' })],
    ['"Create school" and the members', schools.getByRole('button', { name: 'Create school' }),
      schools.getByRole('heading', { name: 'School members' })],
  ];
  for (const [why, above, heading] of pairs) assert.ok((await between(above, heading)) >= cardGap, why);
});

test('a card whose load fails keeps the stored values while the other cards work', async () => {
  await signIn(page, host, DEMO.admin);
  const before = await host.call('get_smtp_settings');
  await page.route('**/__halvorn/invoke', async (route) => {
    const [command, args] = JSON.parse(route.request().postData());
    const fails = command === 'get_smtp_settings' || (command === 'get_setting' && args.key === 'cloud_backup_url');
    if (fails) await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: 'database is locked' }) });
    else await route.continue();
  });
  try {
    await openSettings({ failed: ['smtp', 'video'] });
    // The general settings are shown by three cards, and none may save them.
    assert.equal(await page.locator('.card-load-failed').count(), 4);
    assert.equal(await card('backup').getByRole('button', { name: 'Save cloud settings' }).isDisabled(), true);
    assert.equal(await card('whatsapp').getByRole('button', { name: 'Settings saved.' }).isDisabled(), true);
    assert.equal(await card('smtp').getByRole('button', { name: 'Save SMTP settings' }).isDisabled(), true);
    assert.equal(await card('video').getByRole('button', { name: 'Save video settings' }).isDisabled(), true);
    assert.equal(await card('smtp').getByLabel('SMTP host').inputValue(), '');
    await screenshot(page, 'settings-card-failed');

    await card('push').getByLabel('FCM project ID').fill('after-failure');
    await saved(card('push').getByRole('button', { name: 'Save push settings' }), 'Push settings saved.');
    await card('appearance').getByLabel('School name').fill('Still Works');
    await saved(card('appearance').getByRole('button', { name: 'Save appearance' }), 'Appearance saved.');
  } finally {
    await page.unroute('**/__halvorn/invoke');
  }
  assert.deepEqual(await host.call('get_smtp_settings'), before);
  assert.equal(await host.call('get_setting', { key: 'plugnmeet_room' }), 'science-wing');
  assert.equal((await host.call('get_push_settings')).fcm_project_id, 'after-failure');
});

test('a teacher sees only what a teacher may save, never the sync token, and no call of the page is refused', async () => {
  await signIn(page, host, DEMO.teacher);
  const refused = [];
  const watch = async (response) => {
    if (!response.url().endsWith('/__halvorn/invoke')) return;
    const answer = await response.json().catch(() => null);
    if (answer && !('ok' in answer)) refused.push(`${JSON.parse(response.request().postData())[0]}: ${JSON.stringify(answer)}`);
  };
  page.on('response', watch);
  try {
    await page.goto(new URL('settings', host.url).href);
    await page.getByRole('heading', { name: 'Settings & sync', level: 1 }).waitFor();
    await card('appearance').locator('button:enabled', { hasText: 'Save appearance' }).waitFor();
    await card('sync').locator('button:enabled', { hasText: 'Save TESSIVO URL' }).waitFor();
    await card('sync').locator('.sync-server').waitFor();
    await card('video').locator('.video-state').waitFor();
    await card('lti').waitFor();
    await page.waitForLoadState('networkidle');

    for (const name of ['schools', 'backup', 'whatsapp', 'whatsapp-business', 'push', 'smtp'])
      assert.equal(await card(name).count(), 0, name);
    const sync = card('sync');
    for (const label of ['Sync token', 'Peer URL', 'Public base URL']) assert.equal(await sync.getByLabel(label).count(), 0, label);
    assert.equal(await sync.getByRole('button', { name: 'Start sync server' }).count(), 0);
    assert.equal(await card('video').getByLabel('Default room ID').count(), 0);
    await page.locator('.changed-elsewhere', { hasText: /^Not shown here, as only administrators can change them: .*Sync token.*SMTP email/ }).waitFor();
    assert.equal((await page.content()).includes('ridge-token-42'), false);
    assert.deepEqual(refused, []);
    await screenshot(page, 'settings-teacher');
  } finally {
    page.off('response', watch);
  }
  assert.equal((await host.call('get_sync_status')).sync_token, null);
});

test('each card says its result beside the button pressed, to screen readers too, in English and in Spanish', async () => {
  await signIn(page, host, DEMO.admin);
  const rounds = [
    { locale: 'en', theme: 'default', title: 'Settings & sync', digestSave: 'Save digest schedule', digestSaved: 'Digest schedule saved.',
      memberEmail: 'User email to add', addMember: 'Add member', addFailed: 'Failed to add member', shot: 'settings-card-result' },
    { locale: 'es', theme: 'high-contrast', title: 'Ajustes y sincronización', digestSave: 'Guardar frecuencia del resumen',
      digestSaved: 'Frecuencia del resumen guardada.', memberEmail: 'Correo del usuario a añadir', addMember: 'Añadir miembro',
      addFailed: 'No se pudo añadir el miembro',
      shot: 'settings-card-result-es-high-contrast' },
  ];
  // The vertical distance between a button and a line, in pixels.
  const apart = async (button, line) => {
    const [a, b] = [await button.boundingBox(), await line.boundingBox()];
    return Math.abs(b.y - (a.y + a.height));
  };
  for (const round of rounds) {
    await page.evaluate((prefs) => window.__HALVORN__.invoke('set_ui_preferences', { input: prefs }),
      { school_name: 'Halvorn', theme: round.theme, font_scale: '100', accent_color: '#2563eb', locale: round.locale });
    await page.goto(new URL('settings', host.url).href);
    await page.getByRole('heading', { name: round.title, level: 1 }).waitFor();

    // Far down the page: the digest schedule's success is a status beside its buttons.
    const save = card('smtp').locator('button:enabled', { hasText: round.digestSave });
    await save.waitFor();
    await save.click();
    const saved = card('smtp').getByRole('status').filter({ hasText: round.digestSaved });
    await saved.waitFor();
    assert.ok(await apart(save, saved) < 120, `${round.locale}: the digest's result stands beside its button`);
    assert.ok(await saved.isVisible());

    // A refusal is an alert beside its own button, and the earlier success is gone.
    const schools = card('schools');
    await schools.getByLabel(round.memberEmail).fill('nobody@nowhere.test');
    const add = schools.getByRole('button', { name: round.addMember });
    await add.click();
    const refused = schools.getByRole('alert').filter({ hasText: round.addFailed });
    await refused.waitFor();
    assert.ok(await apart(add, refused) < 120, `${round.locale}: the refusal stands beside its button`);
    assert.equal(await page.locator('.success').count(), 0);
    await refused.scrollIntoViewIfNeeded();
    await screenshot(page, round.shot);
  }
  await page.evaluate(() => window.__HALVORN__.invoke('set_ui_preferences', {
    input: { school_name: 'Halvorn', theme: 'default', font_scale: '100', accent_color: '#2563eb', locale: 'en' },
  }));
});
