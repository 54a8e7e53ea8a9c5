// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '../lib/testing/eventually';
import { DEFAULT_PREFERENCES } from '../lib/stores/preferences';
import { installBridge, removeBridge, type Handler } from '../lib/testing/fake_bridge';
import Layout from './Layout.svelte';

afterEach(() => {
  removeBridge();
  document.body.innerHTML = '';
});

const refuse = (message: string) => () => Promise.reject(message);

describe('boot', () => {
  it('shows the boot screen until the session is known, and a failed session query as nobody signed in', async () => {
    vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
    const cases: Array<{ why: string; start: string; session: Handler; lands: string; shows: string }> = [
      {
        why: 'a refused session query',
        start: '/',
        session: refuse('poisoned lock: another task failed inside'),
        lands: '/login',
        shows: 'Sign in to your local workspace',
      },
      { why: 'nobody signed in', start: '/courses/', session: () => null, lands: '/login', shows: 'Sign in to your local workspace' },
      { why: 'the help page', start: '/help', session: refuse('database is locked'), lands: '/help', shows: 'Help & setup guide' },
    ];
    for (const c of cases) {
      history.replaceState(null, '', c.start);
      let answerSession!: () => void;
      const session = new Promise<void>((resolve) => (answerSession = resolve)).then(() => c.session({}));
      installBridge({
        get_session: () => session,
        get_ui_preferences: () => ({ ...DEFAULT_PREFERENCES }),
        get_help_info: refuse('Command get_help_info not found'),
      });
      const app = mount(Layout, { target: document.body });
      await eventually(() => expect(document.querySelector('.boot')?.textContent, c.why).toBe('Loading Halvorn...'));

      answerSession();
      await eventually(() => expect(document.body.textContent, c.why).toContain(c.shows));
      expect(location.pathname, c.why).toBe(c.lands);
      expect(document.querySelector('.boot'), c.why).toBeNull();
      expect(document.querySelector('.sidebar'), c.why).toBeNull();
      unmount(app);
    }
  });
});
