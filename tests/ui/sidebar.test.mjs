// The sidebar at the window's own size (1200 x 800) and on a 1024 x 700
// screen, in both themes and both languages: every entry of each role shows
// without scrolling, and the sign-out button stays in view. With the text
// twice as large the list scrolls, its scroll bar is always drawn, and the
// keyboard brings each entry into view.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEMO, browserSuite, screenshot } from './harness.mjs';

let host;
let page;
browserSuite({ setUp: (suite) => ({ host, page } = suite) });

const SIZES = [
  { width: 1200, height: 800 },
  { width: 1024, height: 700 },
];
const ENTRIES = { admin: 17, teacher: 14, student: 4, parent: 3 };

async function usePreferences(changes) {
  await host.call('login', { input: DEMO.admin });
  const prefs = await host.call('get_ui_preferences');
  await host.call('set_ui_preferences', { input: { ...prefs, ...changes } });
}

async function showShellOf(role) {
  await host.call('login', { input: DEMO[role] });
  await page.goto(new URL(role === 'student' ? 'my-courses' : '', host.url).href);
  await page.locator('.content h1').waitFor();
}

/** What of the sidebar lies outside the window or needs scrolling. */
const sidebarView = () =>
  page.evaluate(() => {
    const nav = document.querySelector('.nav');
    const box = nav.getBoundingClientRect();
    const shown = (el) => {
      const r = el.getBoundingClientRect();
      return r.top >= box.top && r.bottom <= Math.min(box.bottom, innerHeight) && el.scrollWidth <= el.clientWidth;
    };
    const links = [...nav.querySelectorAll('a')];
    const signOut = document.querySelector('.sign-out').getBoundingClientRect();
    return {
      entries: links.length,
      hidden: links.filter((a) => !shown(a)).map((a) => a.textContent),
      scrolls: nav.scrollHeight > nav.clientHeight,
      signOutInView: signOut.top >= 0 && signOut.bottom <= innerHeight,
    };
  });

test('every entry of every role shows without scrolling at 1200 x 800 and 1024 x 700, in both themes and languages', async () => {
  for (const theme of ['default', 'high-contrast']) {
    for (const locale of ['en', 'es']) {
      await usePreferences({ theme, locale });
      for (const role of Object.keys(ENTRIES)) {
        await showShellOf(role);
        for (const size of SIZES) {
          await page.setViewportSize(size);
          const why = `${role}, ${size.width} x ${size.height}, ${theme}, ${locale}`;
          assert.deepEqual(await sidebarView(), { entries: ENTRIES[role], hidden: [], scrolls: false, signOutInView: true }, why);
          if (role === 'admin' || role === 'teacher') {
            const variant = theme === 'default' && locale === 'en' ? '' : `-${locale}-${theme}`;
            await screenshot(page, `sidebar-${size.width}x${size.height}-${role}${variant}`);
          }
        }
      }
    }
  }
  await usePreferences({ theme: 'default', locale: 'en' });
  await page.setViewportSize({ width: 1280, height: 860 });
});

test('with twice the text the list scrolls with a scroll bar always drawn, and Tab brings each entry into view', async () => {
  await usePreferences({ font_scale: '200' });
  await showShellOf('admin');
  await page.setViewportSize({ width: 1024, height: 700 });
  const bar = await page.evaluate(() => {
    const nav = document.querySelector('.nav');
    return { scrolls: nav.scrollHeight > nav.clientHeight, width: nav.offsetWidth - nav.clientWidth };
  });
  // A scroll bar drawn only on hover takes no room beside the list.
  assert.equal(bar.scrolls, true);
  assert.ok(bar.width >= 8, `the scroll bar is ${bar.width} px wide`);
  await screenshot(page, 'sidebar-1024x700-admin-200-percent');

  const labels = await page.locator('.nav a').allInnerTexts();
  await page.locator('.nav a').first().focus();
  for (const label of labels) {
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      const r = el.getBoundingClientRect();
      const box = el.closest('.nav').getBoundingClientRect();
      return { label: el.textContent, inView: r.top >= box.top - 1 && r.bottom <= box.bottom + 1 };
    });
    assert.deepEqual(focused, { label, inView: true });
    await page.keyboard.press('Tab');
  }
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('sign-out')), true);
  await usePreferences({ font_scale: '100' });
  await page.setViewportSize({ width: 1280, height: 860 });
});
