// An account the OneRoster import made, which belongs to no school yet, in a
// real browser over the real commands: it signs in through the sign-in page,
// has no school switcher, and every page it opens says to ask an
// administrator to add it to a school, in English and in Spanish, in both
// themes; once an administrator has added it, the next sign-in works in that
// school.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
// The password every imported account gets while none is set.
const IMPORTED = { email: 'nia.okafor@roster.test', password: 'plodvanix40' };

browserSuite({
  async setUp(suite) {
    ({ host, page } = suite);
    await host.call('login', { input: DEMO.admin });
    const imported = await host.call('import_oneroster_csv', { csv: `email,givenName,familyName,role\n${IMPORTED.email},Nia,Okafor,teacher\n` });
    assert.equal(imported.imported, 1, JSON.stringify(imported.errors));
    await host.call('logout');
  },
});

test('an imported account signs in with no school and each page says to ask an administrator', async () => {
  const rounds = [
    { locale: 'en', theme: 'default', nav: ['Dashboard', 'Courses', 'Gradebook', 'Settings'],
      says: 'Ask an administrator to add you to a school.', shot: 'no-school-sign-in' },
    { locale: 'es', theme: 'high-contrast', nav: ['Panel', 'Cursos', 'Calificaciones', 'Ajustes'],
      says: 'Pide a un administrador que te añada a una escuela.', shot: 'no-school-sign-in-es-high-contrast' },
  ];
  // The look and language are the installation's: an administrator sets
  // them, and the account in no school reads them.
  const setPreferences = async (prefs) => {
    await host.call('login', { input: DEMO.admin });
    await host.call('set_ui_preferences', { input: prefs });
    await host.call('logout');
  };
  for (const round of rounds) {
    await setPreferences({ school_name: 'Halvorn', theme: round.theme, font_scale: '100', accent_color: '#2563eb', locale: round.locale });
    await signIn(page, host, IMPORTED);
    await assert.rejects(page.evaluate(() => window.__HALVORN__.invoke('set_ui_preferences', {
      input: { school_name: 'Renamed by nobody', theme: 'default', font_scale: '100', accent_color: '#2563eb', locale: 'en' },
    })), /No school membership found for this user/);
    await page.reload();
    await page.locator('.app-shell').waitFor();
    assert.equal(await page.locator('.school-switch').count(), 0);
    assert.equal(await page.locator('.brand-subtitle').innerText(), round.locale === 'en' ? 'Nia Okafor · teacher' : 'Nia Okafor · profesor');
    for (const label of round.nav) {
      await page.locator('.nav').getByRole('link', { name: label, exact: true }).click();
      await page.locator('main h1').waitFor();
      await page.locator('.no-school', { hasText: round.says }).waitFor();
    }
    await page.locator('.nav').getByRole('link', { name: round.nav[0], exact: true }).click();
    await page.locator('.no-school').waitFor();
    await screenshot(page, round.shot);
  }
  await setPreferences({ school_name: 'Halvorn', theme: 'default', font_scale: '100', accent_color: '#2563eb', locale: 'en' });
});

test('once an administrator adds the account to a school, its next sign-in works there', async () => {
  await host.call('login', { input: DEMO.admin });
  const main = (await host.call('get_tenancy_context')).schools.find((s) => s.code === 'MAIN');
  await host.call('add_school_member', { input: { school_id: main.id, user_email: IMPORTED.email } });
  await signIn(page, host, IMPORTED);
  await page.locator('.school-switch').waitFor();
  assert.equal(await page.locator('.no-school').count(), 0);
  assert.equal(await page.locator('.school-switch select option:checked').innerText(), main.name);
});
