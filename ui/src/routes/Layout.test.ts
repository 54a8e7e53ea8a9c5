// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '../lib/testing/eventually';
import { auth } from '../lib/stores/auth';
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

describe('sign-in', () => {
  it('keeps the page chosen while the sign-in still loads the school context, and sends a pupil to the own courses', async () => {
    vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
    const context = {
      active_school_id: 's1',
      active_school_name: 'Main Campus',
      schools: [{ id: 's1', name: 'Main Campus', code: 'MAIN', member_count: 4, course_count: 1 }],
      is_org_admin: false,
    };
    const cases = [
      { role: 'teacher', chooses: '/gradebook', lands: '/gradebook' },
      { role: 'student', chooses: null, lands: '/my-courses' },
    ];
    for (const c of cases) {
      history.replaceState(null, '', '/login');
      let answerContext!: () => void;
      const contextLoaded = new Promise<void>((resolve) => (answerContext = resolve)).then(() => context);
      const user = { id: 'u1', email: `${c.role}@halvorn.local`, name: 'Demo', role: c.role, phone: null, created_at: '2026-01-01T00:00:00+00:00' };
      installBridge({
        get_session: () => null,
        get_ui_preferences: () => ({ ...DEFAULT_PREFERENCES }),
        login: () => user,
        logout: () => null,
        get_tenancy_context: () => contextLoaded,
        get_dashboard_stats: refuse('not answered here'),
        get_analytics: refuse('not answered here'),
        list_courses: () => [],
      });
      const app = mount(Layout, { target: document.body });
      await eventually(() => expect(document.querySelector('form')).not.toBeNull());
      const password = document.querySelector<HTMLInputElement>('input[type=password]')!;
      password.value = 'secret';
      password.dispatchEvent(new Event('input'));
      document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
      await eventually(() => expect(document.querySelector('.app-shell'), c.role).not.toBeNull());
      if (c.chooses) document.querySelector<HTMLAnchorElement>(`.nav a[href="${c.chooses}"]`)!.click();

      answerContext();
      await contextLoaded;
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(location.pathname, c.role).toBe(c.lands);
      unmount(app);
      await auth.logout();
    }
  });
});

describe('an account in no school', () => {
  it('signs in with no school switcher, and every page says to ask an administrator; a school to work in hides it', async () => {
    vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
    const user = { id: 'u9', email: 'imported@school.test', name: 'Imported', role: 'teacher', phone: null, created_at: '2026-01-01T00:00:00+00:00' };
    let member = false;
    const context = {
      active_school_id: 's1',
      active_school_name: 'Main Campus',
      schools: [{ id: 's1', name: 'Main Campus', code: 'MAIN', member_count: 4, course_count: 1 }],
      is_org_admin: false,
    };
    installBridge({
      get_session: () => null,
      get_ui_preferences: () => ({ ...DEFAULT_PREFERENCES }),
      login: () => user,
      logout: () => null,
      get_tenancy_context: () => (member ? context : Promise.reject('No school membership found for this user')),
      get_dashboard_stats: refuse('No school membership found for this user'),
      get_analytics: refuse('No school membership found for this user'),
      list_courses: refuse('No school membership found for this user'),
    });
    history.replaceState(null, '', '/login');
    const app = mount(Layout, { target: document.body });
    await eventually(() => expect(document.querySelector('form')).not.toBeNull());
    document.querySelector('form')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await eventually(() => expect(document.querySelector('.no-school')?.textContent).toContain('Ask an administrator to add you to a school.'));
    expect(document.querySelector('.school-switch')).toBeNull();
    expect(location.pathname).toBe('/');
    document.querySelector<HTMLAnchorElement>('.nav a[href="/gradebook"]')!.click();
    await eventually(() => expect(location.pathname).toBe('/gradebook'));
    expect(document.querySelector('.no-school')).not.toBeNull();

    // Once a membership is there, the next sign-in finds the school.
    await auth.logout();
    member = true;
    await auth.login('imported@school.test', 'x');
    await eventually(() => expect(document.querySelector('.school-switch')).not.toBeNull());
    expect(document.querySelector('.no-school')).toBeNull();
    unmount(app);
    await auth.logout();
  });
});
