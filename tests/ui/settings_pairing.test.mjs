// Two installations paired through their settings pages: the sync token read
// on the one that serves is typed into the other, which pulls the first's
// data (after confirming that its own is replaced) and pushes its own back.
// The serving one binds the fixed sync port, so ctest runs this file alone
// with the other users of that port.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn, startHost } from './harness.mjs';

let served;
let pulling;
let servedPage;
let pullingPage;

browserSuite({
  start: () => Promise.all([startHost(), startHost()]),
  async setUp(suite) {
    [served, pulling] = suite.hosts;
    servedPage = suite.page;
    pullingPage = await servedPage.context().newPage();
  },
});

async function openSettings(page, host) {
  await page.goto(new URL('settings', host.url).href);
  await page.locator('.sync-card .sync-server').waitFor();
  await page.locator('.lti-card').waitFor();
}

async function addTool(page, name) {
  const lti = page.locator('.lti-card');
  await lti.getByPlaceholder('Tool name').fill(name);
  await lti.getByPlaceholder('Launch URL').fill(`https://tools.example.org/${name.replaceAll(' ', '-')}`);
  await lti.getByRole('button', { name: 'Add tool' }).click();
  await lti.locator('li', { hasText: name }).waitFor();
}

const toolNames = async (host) => (await host.call('list_lti_tools')).map((tool) => tool.name).sort();

test('the token read on one installation lets the other pull its data and push its own back', async () => {
  await signIn(servedPage, served, DEMO.admin);
  await openSettings(servedPage, served);
  await addTool(servedPage, 'Served tool');
  const servedSync = servedPage.locator('.sync-card');
  await servedSync.getByRole('button', { name: 'Start sync server' }).click();
  await servedPage.locator('.success', { hasText: 'LAN sync server started.' }).waitFor();
  await servedSync.getByText('Server: Running · Port 8766').waitFor();
  const token = await servedSync.getByLabel('Sync token').inputValue();
  assert.match(token, /^[0-9a-f]{12}$/);

  await signIn(pullingPage, pulling, DEMO.admin);
  await openSettings(pullingPage, pulling);
  const sync = pullingPage.locator('.sync-card');
  assert.notEqual(await sync.getByLabel('Sync token').inputValue(), token);
  await sync.getByLabel('Sync token').fill(token);
  await sync.getByRole('button', { name: 'Save token' }).click();
  await pullingPage.locator('.success', { hasText: 'Sync token updated.' }).waitFor();
  await sync.getByLabel('Peer URL').fill('http://127.0.0.1:8766');

  // Declining the confirmation pulls nothing.
  const dialogs = [];
  pullingPage.once('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  await sync.getByRole('button', { name: 'Pull from peer' }).click();
  assert.equal(await pullingPage.locator('.success').textContent(), 'Sync token updated.');
  assert.deepEqual(await toolNames(pulling), []);

  pullingPage.once('dialog', (dialog) => {
    dialogs.push(dialog.message());
    dialog.accept();
  });
  await sync.getByRole('button', { name: 'Pull from peer' }).click();
  await pullingPage.locator('.success', { hasText: /^Pulled full backup from peer \(.+\)$/ }).waitFor();
  assert.deepEqual(dialogs, Array(2).fill("Pull from this peer? All data here will be replaced by the peer's data."));
  // The page reads the pulled data at once.
  await pullingPage.locator('.lti-card li', { hasText: 'Served tool' }).waitFor().catch(async (error) => {
    await screenshot(pullingPage, 'settings-pull-not-shown');
    throw new Error(`${error.message}\nThe page showed: ${await pullingPage.locator('main').innerText().catch(() => '?')}\nStored tools: ${JSON.stringify(await toolNames(pulling).catch((e) => String(e)))}`);
  });
  assert.deepEqual(await toolNames(pulling), ['Served tool']);
  await screenshot(pullingPage, 'settings-pulled-from-peer');

  await addTool(pullingPage, 'Pushed tool');
  await sync.getByLabel('Peer URL').fill('http://127.0.0.1:8766');
  await sync.getByRole('button', { name: 'Push to peer' }).click();
  await pullingPage.locator('.success', { hasText: /^Pushed full backup to peer \(.+\)$/ }).waitFor();
  assert.deepEqual(await toolNames(served), ['Pushed tool', 'Served tool']);
  await openSettings(servedPage, served);
  await servedPage.locator('.lti-card li', { hasText: 'Pushed tool' }).waitFor();

  // A token the serving side does not hold is refused, and the page says so.
  await sync.getByLabel('Sync token').fill('wrong-token');
  await sync.getByRole('button', { name: 'Save token' }).click();
  await pullingPage.locator('.success', { hasText: 'Sync token updated.' }).waitFor();
  await sync.getByLabel('Peer URL').fill('http://127.0.0.1:8766');
  await sync.getByRole('button', { name: 'Push to peer' }).click();
  await pullingPage.locator('.error', { hasText: 'Push to peer failed' }).waitFor();

  // Stopped here, so that its threads have ended before the host does.
  await servedPage.locator('.sync-card').getByRole('button', { name: 'Stop sync server' }).click();
  await servedPage.locator('.success', { hasText: 'LAN sync server stopped.' }).waitFor();
  await servedPage.locator('.sync-card').getByText('Server: Stopped · Port 8766').waitFor();
});
