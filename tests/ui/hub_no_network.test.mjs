// The class hub on a computer with no network address: the test runs in a
// network namespace of its own with only its loopback (see
// cmake/ui_tests.cmake); elsewhere it is skipped. The Class Hub page shows
// the PIN and, in place of a join address, a line saying that no network
// address was found and what to do, in English and in Spanish.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

const PRIVATE = process.env.HALVORN_UI_PRIVATE_NETWORK === '1';

let host;
let page;

if (PRIVATE) {
  browserSuite({
    finish: ({ host }) => host?.call('stop_class_hub').catch(() => {}),
    async setUp(suite) {
      ({ host, page } = suite);
      // Nothing but the loopback has an IPv4 address here.
      assert.deepEqual(execFileSync('ip', ['-4', '-o', 'addr', 'show'], { encoding: 'utf8' }).trim().split('\n').map((line) => line.split(/\s+/)[1]), ['lo']);
    },
  });
}

const rounds = [
  {
    locale: 'en', nav: 'Class Hub', statusCard: 'Live status', course: 'Course', start: 'Start class hub', stop: 'Stop', joined: 'Students joined: 0', idle: 'No active class hub.',
    line: 'No network address was found on this computer, so students cannot join yet. Connect it to the classroom Wi‑Fi or network (or set a public address in Settings): the join URL appears here once it has one.',
  },
  {
    locale: 'es', nav: 'Aula en vivo', statusCard: 'Estado en vivo', course: 'Curso', start: 'Iniciar aula en vivo', stop: 'Detener', joined: 'Estudiantes conectados: 0', idle: 'No hay un aula en vivo activa.',
    line: 'No se encontró ninguna dirección de red en este equipo, así que los estudiantes aún no pueden unirse. Conéctalo a la red Wi‑Fi o a la red del aula (o indica una dirección pública en Ajustes): el enlace de acceso aparecerá aquí en cuanto tenga una.',
  },
];

for (const round of rounds) {
  test(`a hub without a network address says so and what to do (${round.locale})`, { skip: !PRIVATE && 'no network namespace of its own' }, async () => {
    await signIn(page, host, DEMO.teacher);
    await host.call('set_ui_preferences', { input: { ...(await host.call('get_ui_preferences')), locale: round.locale } });
    await page.reload();
    await page.locator('.nav').getByRole('link', { name: round.nav, exact: true }).click();
    await page.getByLabel(round.course).selectOption({ label: 'SCI-101 — Introduction to Science' });
    await page.getByRole('button', { name: round.start }).click();
    const card = page.locator('section', { has: page.getByRole('heading', { name: round.statusCard }) });
    await card.getByText(round.joined).waitFor();
    const status = await host.call('get_hub_status');
    assert.deepEqual([status.running, status.local_ip, status.join_url], [true, null, null]);
    assert.match(await card.innerText(), /PIN: ?\d{6}/);
    assert.equal((await card.getByRole('status').filter({ hasText: round.line }).innerText()).trim(), round.line);
    await screenshot(page, `hub-no-network-address-${round.locale}`);

    await page.getByRole('button', { name: round.stop }).click();
    await page.getByText(round.idle, { exact: false }).waitFor();
    assert.equal(await card.getByText(round.line).count(), 0);
  });
}
