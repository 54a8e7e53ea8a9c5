// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import * as i18n from '../i18n.svelte';
import { installBridge, removeBridge, type Handler } from '../testing/fake_bridge';
import type { TenancyContext, UiPreferences, User } from '../types';
import { auth } from './auth';
import { DEFAULT_PREFERENCES, preferences } from './preferences';
import { tenancy } from './tenancy';
import { createValueStore } from './value_store';

const pupil: User = {
  id: 'u1',
  email: 'student@halvorn.local',
  name: 'Demo Student',
  role: 'student',
  phone: null,
  created_at: '2026-01-01T00:00:00+00:00',
};

const mainCampus: TenancyContext = {
  active_school_id: 's1',
  active_school_name: 'Main Campus',
  schools: [{ id: 's1', name: 'Main Campus', code: 'MAIN', member_count: 4, course_count: 1 }],
  is_org_admin: false,
};

const eastCampus: TenancyContext = { ...mainCampus, active_school_id: 's2', active_school_name: 'East Campus' };

// The stores live as long as the document, so each test first brings them
// back to the state of a fresh start through their own operations.
async function loadStores(handlers: Record<string, Handler>) {
  installBridge({ logout: () => null, set_ui_preferences: () => null });
  await auth.logout();
  await preferences.save({ ...DEFAULT_PREFERENCES });
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('data-theme');
  const calls = installBridge(handlers);
  return { calls, auth, tenancy, preferences, DEFAULT_PREFERENCES, i18n };
}

const refuse = (message: string) => () => {
  throw message;
};

afterEach(removeBridge);

describe('value stores', () => {
  it('call a new subscriber at once, notify in subscription order, and stop after unsubscribing', async () => {
    const store = createValueStore(1);
    const seen: string[] = [];
    const record = (tag: string) => (v: number) => seen.push(`${tag}${v}`);
    const stopA = store.subscribe(record('a'));
    store.subscribe(record('b'));
    const same = record('c');
    const stopC1 = store.subscribe(same);
    store.subscribe(same);
    store.set(2);
    stopA();
    stopC1();
    store.set(3);
    expect(seen).toEqual(['a1', 'b1', 'c1', 'c1', 'a2', 'b2', 'c2', 'c2', 'b3', 'c3']);
  });
});

describe('auth', () => {
  it('init with somebody signed in loads the school context before it resolves', async () => {
    const { auth, tenancy, calls } = await loadStores({
      get_session: () => pupil,
      get_tenancy_context: () => mainCampus,
    });
    const seen: Array<User | null> = [];
    auth.subscribe((u) => seen.push(u));
    await expect(auth.init()).resolves.toEqual(pupil);
    expect(tenancy.context).toEqual(mainCampus);
    expect(calls.map((c) => c.command)).toEqual(['get_session', 'get_tenancy_context']);
    expect(seen).toEqual([null, pupil]);
  });

  it('init with nobody signed in asks for no school context', async () => {
    const { auth, tenancy, calls } = await loadStores({ get_session: () => null });
    await expect(auth.init()).resolves.toBeNull();
    expect(tenancy.context).toBeNull();
    expect(calls.map((c) => c.command)).toEqual(['get_session']);
  });

  it('a failed session query rejects and changes nothing', async () => {
    const { auth, tenancy } = await loadStores({
      login: () => pupil,
      get_tenancy_context: () => mainCampus,
      get_session: refuse('poisoned lock: another task failed inside'),
    });
    await auth.login('a', 'b');
    await expect(auth.init()).rejects.toBe('poisoned lock: another task failed inside');
    expect(auth.user).toEqual(pupil);
    expect(tenancy.context).toEqual(mainCampus);
  });

  it('login sends the two fields as the input record and loads the context', async () => {
    const { auth, tenancy, calls } = await loadStores({
      login: () => pupil,
      get_tenancy_context: () => mainCampus,
    });
    await expect(auth.login('student@halvorn.local', 'pennack274')).resolves.toEqual(pupil);
    expect(calls[0].args).toStrictEqual({ input: { email: 'student@halvorn.local', password: 'pennack274' } });
    expect(auth.user).toEqual(pupil);
    expect(tenancy.context).toEqual(mainCampus);
  });

  it('a refused login rejects before anything changes', async () => {
    const { auth, calls } = await loadStores({ login: refuse('Invalid email or password') });
    const seen: Array<User | null> = [];
    auth.subscribe((u) => seen.push(u));
    await expect(auth.login('x', 'y')).rejects.toBe('Invalid email or password');
    expect(auth.user).toBeNull();
    expect(seen).toEqual([null]);
    expect(calls.map((c) => c.command)).toEqual(['login']);
  });

  it('a user without school membership signs in with no school context', async () => {
    const { auth, tenancy } = await loadStores({
      login: () => pupil,
      get_tenancy_context: refuse('No school membership found for this user'),
    });
    await expect(auth.login('a', 'b')).resolves.toEqual(pupil);
    expect(tenancy.context).toBeNull();
    expect(tenancy.missing).toBe(true);
    tenancy.clear();
    expect(tenancy.missing).toBe(false);
  });

  it('logout clears the user and then the school context; a failed one leaves both', async () => {
    let logoutWorks = false;
    const { auth, tenancy } = await loadStores({
      login: () => pupil,
      get_tenancy_context: () => mainCampus,
      logout: () => {
        if (!logoutWorks) throw 'poisoned lock: another task failed inside';
        return null;
      },
    });
    await auth.login('a', 'b');
    await expect(auth.logout()).rejects.toBe('poisoned lock: another task failed inside');
    expect(auth.user).toEqual(pupil);
    expect(tenancy.context).toEqual(mainCampus);

    logoutWorks = true;
    const order: string[] = [];
    auth.subscribe((u) => order.push(`auth:${u?.id ?? null}`));
    tenancy.subscribe((c) => order.push(`tenancy:${c?.active_school_id ?? null}`));
    order.length = 0;
    await auth.logout();
    expect(auth.user).toBeNull();
    expect(tenancy.context).toBeNull();
    expect(order).toEqual(['auth:null', 'tenancy:null']);
  });
});

describe('tenancy', () => {
  it('a school switch replaces the context; a refused one keeps the old context', async () => {
    const { tenancy, calls } = await loadStores({
      get_tenancy_context: () => mainCampus,
      set_active_school: (args) => {
        if (args.schoolId === 's2') return eastCampus;
        throw 'You do not have access to this school';
      },
    });
    await tenancy.init();
    await expect(tenancy.setActiveSchool('s2')).resolves.toEqual(eastCampus);
    expect(calls[1].args).toStrictEqual({ schoolId: 's2' });
    await expect(tenancy.setActiveSchool('s9')).rejects.toBe('You do not have access to this school');
    expect(tenancy.context).toEqual(eastCampus);
  });
});

describe('preferences', () => {
  const root = () => document.documentElement;
  const applied = () => ({
    primary: root().style.getPropertyValue('--primary'),
    hover: root().style.getPropertyValue('--primary-hover'),
    fontSize: root().style.fontSize,
    theme: root().getAttribute('data-theme'),
  });
  const stored: UiPreferences = {
    school_name: 'North High',
    theme: 'high-contrast',
    font_scale: '120',
    accent_color: '#ff0000',
    locale: 'es',
  };

  it('defaults to the product name, the default theme, normal size, blue and English', () => {
    expect(DEFAULT_PREFERENCES).toEqual({
      school_name: 'Halvorn',
      theme: 'default',
      font_scale: '100',
      accent_color: '#2563eb',
      locale: 'en',
    });
  });

  it('init applies the stored preferences to the document and the locale', async () => {
    const { preferences, i18n } = await loadStores({ get_ui_preferences: () => stored });
    await preferences.init();
    expect(preferences.current).toEqual(stored);
    expect(applied()).toEqual({ primary: '#ff0000', hover: '#ff0000', fontSize: '18px', theme: 'high-contrast' });
    expect(i18n.getLocale()).toBe('es');
    expect(i18n.t('nav.fees')).toBe('Libro de caja');
  });

  it('a failed load leaves the defaults applied', async () => {
    const { preferences, i18n } = await loadStores({ get_ui_preferences: refuse('poisoned lock: another task failed inside') });
    i18n.setLocale('es');
    await preferences.init();
    expect(preferences.current.accent_color).toBe('#2563eb');
    expect(applied()).toEqual({ primary: '#2563eb', hover: '#2563eb', fontSize: '15px', theme: 'default' });
    expect(i18n.getLocale()).toBe('en');
  });

  it('an empty locale means English', async () => {
    const { preferences, i18n } = await loadStores({ get_ui_preferences: () => ({ ...stored, locale: '' }) });
    await preferences.init();
    expect(i18n.getLocale()).toBe('en');
  });

  it('save stores the whole record, then keeps and applies what was given, not the answer', async () => {
    const { preferences, calls } = await loadStores({
      get_ui_preferences: () => stored,
      set_ui_preferences: () => ({ ...stored, school_name: 'from the core' }),
    });
    await preferences.init();
    const seen: UiPreferences[] = [];
    preferences.subscribe((p) => seen.push(p));
    const next = { ...stored, font_scale: '80', theme: 'default' };
    await preferences.save(next);
    expect(calls[1]).toMatchObject({ command: 'set_ui_preferences', args: { input: next } });
    expect(preferences.current).toEqual(next);
    expect(applied().fontSize).toBe('12px');
    expect(applied().theme).toBe('default');
    expect(seen.map((p) => p.font_scale)).toEqual(['120', '80']);
  });

  it('a failed save rejects and changes nothing', async () => {
    const { preferences } = await loadStores({
      get_ui_preferences: () => stored,
      set_ui_preferences: refuse('database is locked'),
    });
    await preferences.init();
    await expect(preferences.save({ ...stored, font_scale: '80' })).rejects.toBe('database is locked');
    expect(preferences.current).toEqual(stored);
    expect(applied().fontSize).toBe('18px');
  });

  it('an unusable accent colour or font scale leaves the earlier value in force', async () => {
    const { preferences } = await loadStores({
      get_ui_preferences: () => stored,
      set_ui_preferences: () => null,
    });
    await preferences.init();
    await preferences.save({ ...stored, accent_color: 'not-a-colour', font_scale: 'abc' });
    expect(applied()).toMatchObject({ primary: '#ff0000', hover: '#ff0000', fontSize: '18px' });
  });
});
