// Stored preferences in a real browser: the language, school name, theme,
// text size and accent colour are applied at boot and survive reloads.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot, signIn } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const texts = (locator) => locator.evaluateAll((nodes) => nodes.map((n) => n.innerText.trim()));

async function shell() {
  await page.locator('.nav a').first().waitFor();
  return {
    title: await page.locator('.brand-title').textContent(),
    nav: await texts(page.locator('.nav a')),
    school: await page.locator('.school-switch span').textContent(),
    signOut: await page.locator('.sign-out').textContent(),
    root: await page.evaluate(() => {
      const root = document.documentElement;
      return {
        theme: root.getAttribute('data-theme'),
        fontSize: getComputedStyle(root).fontSize,
        primary: root.style.getPropertyValue('--primary'),
      };
    }),
  };
}

test('a chosen language and appearance apply at boot and survive a reload', async () => {
  await signIn(page, host, DEMO.teacher);
  assert.deepEqual(await shell(), {
    title: 'Halvorn',
    nav: ['Dashboard', 'Courses', 'Gradebook', 'Quizzes', 'Submissions', 'Schedule', 'Announcements', 'Groups',
      'Forums', 'Class Hub', 'Sessions', 'Certificates', 'Settings', 'Help'],
    school: 'Active school',
    signOut: 'Sign out',
    root: { theme: 'default', fontSize: '15px', primary: '#2563eb' },
  });

  // Through the page's own bridge, as the settings page saves them.
  await page.evaluate(() =>
    window.__HALVORN__.invoke('set_ui_preferences', {
      input: { school_name: 'North High', theme: 'high-contrast', font_scale: '120', accent_color: '#ff0000', locale: 'es' },
    }),
  );
  const spanish = {
    title: 'North High',
    nav: ['Panel', 'Cursos', 'Calificaciones', 'Cuestionarios', 'Entregas', 'Horario', 'Anuncios', 'Grupos', 'Foros',
      'Aula en vivo', 'Sesiones', 'Certificados', 'Ajustes', 'Ayuda'],
    school: 'Escuela activa',
    signOut: 'Cerrar sesión',
    root: { theme: 'high-contrast', fontSize: '18px', primary: '#ff0000' },
  };
  for (const round of ['first reload', 'second reload']) {
    await page.reload();
    assert.deepEqual(await shell(), spanish, round);
  }
  await screenshot(page, 'spanish-high-contrast');

  // The help page follows the locale, the demo table's roles too; the
  // sign-in page stays English. The language of what is shown is marked.
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'es');
  await page.locator('.nav').getByRole('link', { name: 'Ayuda', exact: true }).click();
  await page.locator('.content h1', { hasText: 'Ayuda y guía de instalación' }).waitFor();
  assert.deepEqual(await texts(page.locator('table td:first-child')), ['Administrador', 'Profesor', 'Alumno', 'Padre o madre']);
  await page.locator('.sign-out').click();
  await page.waitForURL((url) => url.pathname === '/login');
  assert.equal(await page.getByRole('button').textContent(), 'Sign in');
  assert.equal(await page.getByLabel('Email', { exact: true }).count(), 1);
  assert.equal(await page.locator('.login-page').getAttribute('lang'), 'en');
});

