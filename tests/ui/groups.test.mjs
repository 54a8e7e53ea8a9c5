// The groups page in a real browser over the real commands, its Cloud API
// requests answered by the loopback stand-in: a course group is created and
// synced, its chat linked, a native group created and its roster compared
// with the participants the stand-in reports, a scheduled broadcast run, and
// everything read back after a reload.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn, startHost } from './harness.mjs';

const PHONE_NUMBER_ID = '1098765';

let cloud;
let host;
let page;
browserSuite({
  standIn: true,
  start({ standIn }) {
    standIn.reply('POST', `/v21.0/${PHONE_NUMBER_ID}/groups`, 200, '{"id":"grp-1","invite_link":"https://chat.whatsapp.com/Native1"}');
    standIn.reply('GET', '/v21.0/grp-1', 200, '{"id":"grp-1","participants":[{"wa_id":"15550000001"},{"wa_id":"19990000009"}]}');
    standIn.reply('POST', `/v21.0/${PHONE_NUMBER_ID}/messages`, 200, '{"messaging_product":"whatsapp","messages":[{"id":"wamid.{n}"}]}');
    return startHost({ cloudApi: standIn.origin });
  },
  setUp: (suite) => ({ standIn: cloud, host, page } = suite),
});

const card = (name) => page.locator(`.${name}-card`);

async function openGroups() {
  await page.goto(new URL('groups', host.url).href);
  await page.getByRole('heading', { name: 'WhatsApp groups', level: 1 }).waitFor();
  await card('scheduled').waitFor();
}

async function succeeds(button, text) {
  await button.click();
  await page.locator('.groups-success', { hasText: text }).waitFor();
}

test('a teacher builds a course group with its linked and native chats and reads it all back', async () => {
  await signIn(page, host, DEMO.admin);
  await host.call('save_whatsapp_business_settings', { input: { phone_number_id: PHONE_NUMBER_ID, access_token: 'EAAG-ui-test' } });
  // The pupil's own number, which the native group's participants list holds.
  await signIn(page, host, DEMO.student);
  const pupil = await host.call('get_session');
  await host.call('update_user_phone', { input: { user_id: pupil.id, phone: '+1 555 000 0001' } });
  await signIn(page, host, DEMO.teacher);
  await openGroups();
  await page.locator('.api-badge', { hasText: 'API connected' }).waitFor();
  await card('groups').getByText('No groups for this course yet.').waitFor();

  const create = card('create');
  await create.getByLabel('Name').fill('  Science pupils ');
  await succeeds(create.getByRole('button', { name: 'Create group' }), 'Group created.');
  await succeeds(card('groups').getByRole('button', { name: 'Sync from course' }), 'Synced 1 member(s).');
  const members = card('members');
  await members.locator('tbody tr', { hasText: pupil.name }).waitFor();
  assert.equal(await members.getByRole('button', { name: 'Remove' }).count(), 0);
  assert.equal(await card('groups').locator('select option').first().textContent(), 'Science pupils · students · 1 member');

  const link = card('link');
  await link.getByLabel('Invite link').fill(' https://chat.whatsapp.com/Linked1 ');
  await link.getByLabel('Group name (optional)').fill('SCI-101 Students');
  await succeeds(link.getByRole('button', { name: 'Save link' }), 'WhatsApp group link saved.');
  assert.equal(await link.getByRole('link', { name: 'Open group' }).getAttribute('rel'), 'noopener noreferrer');

  const native = card('native');
  // A creation the service refuses is a failure on the page, and the group shows why.
  const groupsPath = `/v21.0/${PHONE_NUMBER_ID}/groups`;
  cloud.reply('POST', groupsPath, 503, '{"error":{"message":"Service temporarily unavailable"}}');
  await native.getByRole('button', { name: 'Create native group' }).click();
  await page.locator('.error', { hasText: 'Failed to create native group' }).waitFor();
  assert.equal(await page.locator('.groups-success').count(), 0);
  await native.getByText('Status: failed').waitFor();
  await native.locator('.creation-error', { hasText: 'WhatsApp API error (503): {"error":{"message":"Service temporarily unavailable"}}' }).waitFor();
  cloud.reply('POST', groupsPath, 200, '{"id":"grp-1","invite_link":"https://chat.whatsapp.com/Native1"}');
  await native.getByLabel('Join approval').selectOption('approval_required');
  await succeeds(native.getByRole('button', { name: 'Create native group' }), 'Native WhatsApp group created.');
  assert.equal(await native.locator('.creation-error').count(), 0);
  await native.getByText('Status: active · ID: grp-1').waitFor();
  // The native group's own invite link takes the place of the pasted one.
  assert.equal(await link.getByLabel('Invite link').inputValue(), 'https://chat.whatsapp.com/Native1');
  assert.equal(await link.getByLabel('Group name (optional)').inputValue(), 'Science pupils');
  assert.equal(await native.getByRole('link', { name: 'Open group' }).getAttribute('href'), 'https://chat.whatsapp.com/Native1');
  const created = cloud.requests().findLast((r) => r.method === 'POST' && r.path === groupsPath);
  assert.match(created.body, /approval_required/);
  // Without a group invite template the invites wait, and so does a native sync that would send them.
  await native.getByText('Configure a group invite template in Settings to send invites to opted-in members.').waitFor();
  const roster = card('roster');
  await roster.getByText('Matched: 1').waitFor();
  assert.deepEqual(await roster.locator('.only-whatsapp li').allTextContents(), ['19990000009']);
  assert.equal(await roster.getByRole('button', { name: 'Sync native roster' }).isDisabled(), true);
  await roster.getByLabel('Send group invites to members missing from WhatsApp').uncheck();
  assert.equal(await roster.getByRole('button', { name: 'Sync native roster' }).isDisabled(), false);

  const group = (await host.call('list_whatsapp_groups', { courseId: null })).find((g) => g.name === 'Science pupils');
  await host.call('create_whatsapp_scheduled_broadcast', {
    input: { broadcast_kind: 'text', kind: 'custom', custom_message: 'Field trip tomorrow', group_id: group.id, scheduled_at: '2026-01-01T08:00:00+00:00' },
  });
  await page.reload();
  await openGroups();
  const scheduled = card('scheduled');
  await scheduled.locator('tbody tr', { hasText: 'Science pupils' }).getByRole('button', { name: 'Cancel' }).waitFor();
  await succeeds(scheduled.getByRole('button', { name: 'Run due now' }), 'Processed 1 scheduled broadcast(s).');
  await scheduled.locator('tbody tr', { hasText: 'Science pupils' }).getByText(/^\d+ sent, \d+ failed$/).waitFor();
  assert.equal(await scheduled.getByRole('button', { name: 'Cancel' }).count(), 0);
  // The opted-in pupil's message went out through the Cloud API and is in the group's delivery cards.
  const sent = cloud.requests().filter((r) => r.method === 'POST' && r.path === `/v21.0/${PHONE_NUMBER_ID}/messages`);
  assert.equal(sent.length, 1);
  assert.match(sent[0].body, /Field trip tomorrow/);
  assert.match(sent[0].body, /15550000001/);
  await card('delivery').locator('tbody tr', { hasText: pupil.name }).getByText('sent', { exact: true }).waitFor();
  assert.deepEqual(await card('summary').locator('tbody tr td').allTextContents().then((cells) => cells.slice(1)), ['custom', '1', '1', '0', '0', '0']);

  // What the page shows after a reload is what was stored.
  assert.equal(await link.getByLabel('Invite link').inputValue(), 'https://chat.whatsapp.com/Native1');
  assert.equal(await link.getByLabel('Group name (optional)').inputValue(), 'Science pupils');
  await native.getByText('Status: active · ID: grp-1').waitFor();
  await roster.getByText('Matched: 1').waitFor();
  await screenshot(page, 'groups');
});

test('a custom group takes members by hand, and a failing call in one card leaves the others working', async () => {
  await signIn(page, host, DEMO.teacher);
  await page.route('**/__halvorn/invoke', async (route) => {
    const [command] = JSON.parse(route.request().postData());
    if (command === 'list_whatsapp_scheduled_broadcasts')
      await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: 'database is locked' }) });
    else await route.continue();
  });
  try {
    await openGroups();
    await card('scheduled').locator('.card-load-failed').waitFor();
    const create = card('create');
    await create.getByLabel('Name').fill('Helpers');
    await create.getByLabel('Kind').selectOption('custom');
    await succeeds(create.getByRole('button', { name: 'Create group' }), 'Group created.');
    await card('groups').getByLabel('Select group').selectOption({ label: 'Helpers · custom · 0 members' });
    const members = card('members');
    await members.getByText('No members yet. Sync from course or add users manually.').waitFor();
    assert.equal(await members.getByRole('button', { name: 'Add member' }).isDisabled(), true);
    await members.getByLabel('Add user').selectOption({ label: 'Demo Teacher (teacher)' });
    await members.getByRole('button', { name: 'Add member' }).click();
    await members.locator('tbody tr', { hasText: 'Demo Teacher' }).waitFor();
    assert.equal(await members.locator('tbody tr td').nth(2).textContent(), '—');
    assert.equal(await page.locator('.error:not(.card-load-failed)').count(), 0);
    await screenshot(page, 'groups-card-failed');
    await members.getByRole('button', { name: 'Remove' }).click();
    await members.getByText('No members yet. Sync from course or add users manually.').waitFor();
  } finally {
    await page.unroute('**/__halvorn/invoke');
  }
});
