// The class hub on a classroom's own network that has no way out: this
// machine is 192.168.50.10/24 on an interface pair, with no default route.
// The Class Hub page shows the join address on that network, and a pupil's
// browser reaches the hub by it. The network is made in a network
// namespace of the test's own (see cmake/ui_tests.cmake); elsewhere the
// test is skipped.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

const PRIVATE = process.env.HALVORN_UI_PRIVATE_NETWORK === '1';

let host;
let browser;
let page;

if (PRIVATE) {
  browserSuite({
    finish: ({ host }) => host?.call('stop_class_hub').catch(() => {}),
    async setUp(suite) {
      ({ host, browser, page } = suite);
      execFileSync('sh', ['-c', 'ip link add hv0 type veth peer name hv1 && ip addr add 192.168.50.10/24 dev hv0 '
        + '&& ip link set hv0 up && ip link set hv1 up']);
      assert.equal(execFileSync('ip', ['-4', 'route', 'show', 'default'], { encoding: 'utf8' }).trim(), '');
    },
  });
}

test('the join address names the classroom network when it has no default route', { skip: !PRIVATE && 'no network namespace of its own' }, async () => {
  await signIn(page, host, DEMO.teacher);
  await page.locator('.nav').getByRole('link', { name: 'Class Hub', exact: true }).click();
  await page.getByLabel('Course').selectOption({ label: 'SCI-101 — Introduction to Science' });
  await page.getByRole('button', { name: 'Start class hub' }).click();
  const card = page.locator('section', { has: page.getByRole('heading', { name: 'Live status' }) });
  await card.getByText('Students joined: 0').waitFor();
  const status = await host.call('get_hub_status');
  assert.equal(status.local_ip, '192.168.50.10');
  const joinUrl = `http://192.168.50.10:${status.port}/student`;
  assert.equal(status.join_url, joinUrl);
  await card.getByText(joinUrl).waitFor();
  await card.getByText('Make sure student devices are on the same Wi‑Fi network as this computer (192.168.50.10).').waitFor();
  await screenshot(page, 'hub-join-address-without-default-route');

  // A pupil's browser opens the address shown.
  const pupil = await browser.newPage({ viewport: { width: 390, height: 844 } });
  await pupil.goto(joinUrl);
  await pupil.getByRole('heading', { name: 'Introduction to Science', level: 1 }).waitFor();
  await pupil.context().close();
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByText('No active class hub.', { exact: false }).waitFor();
});
