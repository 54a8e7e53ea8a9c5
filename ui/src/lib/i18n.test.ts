import { afterEach, describe, expect, it } from 'vitest';
import { connectionText, coreText, english, fill, forCount, LOCALES, lookupPath, navLabel, setLocale, t, type CoreTextKey } from './i18n.svelte';
import { NAV_ITEMS } from '../routes/routes';

type Texts = { [name: string]: string | Texts };

function leaves(texts: Texts, prefix = ''): string[] {
  return Object.entries(texts).flatMap(([name, value]) =>
    typeof value === 'string' ? [prefix + name] : leaves(value, `${prefix}${name}.`),
  );
}

afterEach(() => setLocale('en'));

describe('translations', () => {
  it('carry exactly the same 1112 keys in English and Spanish, none of them empty', () => {
    const english = leaves(LOCALES.en);
    expect(Object.keys(LOCALES).sort()).toEqual(['en', 'es']);
    expect(english).toHaveLength(1112);
    expect(leaves(LOCALES.es).sort()).toEqual([...english].sort());
    for (const code of ['en', 'es'])
      for (const key of english) expect(lookupPath(LOCALES[code], key), `${code} ${key}`).not.toBe('');
  });

  it('hold the expected number of keys per group', () => {
    const groups: Record<string, number> = {};
    for (const key of leaves(LOCALES.en)) {
      const group = key.includes('.') ? key.slice(0, key.lastIndexOf('.')) : '';
      groups[group] = (groups[group] ?? 0) + 1;
    }
    expect(groups).toEqual({
      '': 9, nav: 18, roles: 4, tenancy: 1, noSchool: 2, gradebook: 16, login: 9, dashboard: 23, announcements: 9, forums: 13, certificates: 12,
      hub: 45, share: 34, sessions: 11, schedule: 17, days: 7, parent: 26, users: 25, roleNames: 4, password: 10, student: 31, appearance: 11,
      courses: 46, materials: 65, 'materials.subjects': 8, 'materials.padStatuses': 3, 'materials.kinds': 6, 'materials.kindChoices': 3,
      aiLab: 8, quizzes: 50, 'quizzes.kinds': 2, 'quizzes.statuses': 3, submissions: 15, 'submissions.statuses': 2,
      settings: 9, 'settings.changers': 5, 'settings.video': 19, 'settings.sync': 31, 'settings.backup': 37, 'settings.whatsapp': 3,
      'settings.whatsappBusiness': 31, 'settings.schools': 23, 'settings.push': 38, 'settings.smtp': 35, 'settings.aiLab': 6,
      'settings.oneroster': 4, 'settings.lti': 7, fees: 56, help: 3, 'help.toc': 7, 'help.download': 6,
      'help.local': 6, 'help.demo': 3, 'help.domain': 9, 'help.sync': 8, 'help.hub': 5,
      'help.whatsapp': 6, 'help.security': 4, groups: 4, 'groups.create': 11, 'groups.list': 12, 'groups.link': 13,
      'groups.members': 14, 'groups.native': 19, 'groups.roster': 29, 'groups.delivery': 16, 'groups.inbound': 22, 'groups.scheduled': 19,
      files: 5, 'words.statuses': 11, 'words.kinds': 13, 'words.platforms': 2, core: 13,
    });
  });

  it('keep the same placeholders in both languages', () => {
    for (const key of leaves(LOCALES.en)) {
      const names = (text: string | undefined) => (text ?? '').match(/\{\w+\}/g)?.sort() ?? [];
      expect(names(lookupPath(LOCALES.es, key)), key).toEqual(names(lookupPath(LOCALES.en, key)));
    }
  });

  it('name every sidebar entry in both languages', () => {
    for (const code of ['en', 'es']) {
      setLocale(code);
      for (const item of NAV_ITEMS) expect(navLabel(item.labelKey)).not.toBe(`nav.${item.labelKey}`);
    }
  });
});

describe('t', () => {
  it('looks the key up in the current locale, then in English, then gives the key back', () => {
    expect(t('nav.fees')).toBe('Cash book');
    setLocale('es');
    expect(t('nav.fees')).toBe('Libro de caja');
    expect(t('signOut')).toBe('Cerrar sesión');
    const spanish = LOCALES.es.nav as Record<string, string>;
    const saved = spanish.help;
    delete spanish.help;
    try {
      expect(t('nav.help')).toBe('Help');
    } finally {
      spanish.help = saved;
    }
    for (const key of ['nav', 'nav.fees.more', 'no.such.key', '', 'toString', 'nav.constructor'])
      expect(t(key)).toBe(key);
  });

  it('setLocale falls back to English for a locale we do not carry', () => {
    for (const code of ['fr', '', 'EN', 'toString']) {
      setLocale('es');
      setLocale(code);
      expect(t('signOut')).toBe('Sign out');
    }
  });

  it('english keeps to English in every locale, giving an unknown key back', () => {
    setLocale('es');
    expect(t('login.submit')).toBe('Entrar');
    expect(english('login.submit')).toBe('Sign in');
    expect(english('login')).toBe('login');
  });

  it('forCount takes the singular for exactly one thing, in both languages', () => {
    const cases: Array<[string, string, number, string]> = [
      ['en', 'dashboard.studentCount', 1, '1 student'],
      ['en', 'dashboard.studentCount', 0, '0 students'],
      ['en', 'dashboard.studentCount', 2, '2 students'],
      ['es', 'parent.assignmentCount', 1, '1 tarea'],
      ['es', 'parent.assignmentCount', 3, '3 tareas'],
      ['es', 'dashboard.checkedIn', 1, '1 presente'],
      ['en', 'courses.total', 1.5, 'Total: 1.5 points'],
      // A text with no singular of its own is the same for every number.
      ['en', 'groups.list.synced', 1, 'Synced 1 member(s).'],
    ];
    for (const [locale, key, count, shown] of cases) {
      setLocale(locale);
      expect(fill(forCount(key, count), { count, points: count, n: count }), `${locale} ${key} ${count}`).toBe(shown);
    }
  });

  it('give every singular text the placeholders of its plural', () => {
    for (const key of leaves(LOCALES.en).filter((k) => k.endsWith('One'))) {
      const plural = lookupPath(LOCALES.en, key.slice(0, -'One'.length));
      const names = (text: string | undefined) => (text ?? '').match(/\{\w+\}/g)?.sort() ?? [];
      expect(plural, key).toBeDefined();
      expect(names(lookupPath(LOCALES.en, key)), key).toEqual(names(plural));
    }
  });

  it('fill replaces the first occurrence of each placeholder', () => {
    expect(fill(t('settings.smtp.digestDone'), { sent: 3, failed: 0, skipped: 1 })).toBe('Sent 3, failed 0, skipped 1.');
    expect(fill('{a} and {a}', { a: '$&' })).toBe('$& and {a}');
  });
});

describe('coreText', () => {
  it('gives the fixed text of what succeeded in the current language', () => {
    const cases: Array<[string, CoreTextKey, string]> = [
      ['en', 'galeneStopped', 'Galene installed but not running.'],
      ['es', 'galeneStopped', 'Galene está instalado, pero no en marcha.'],
      ['es', 'peerPushed', 'Copia completa enviada al otro equipo'],
    ];
    for (const [locale, key, shown] of cases) {
      setLocale(locale);
      expect(coreText(key), `${locale} ${key}`).toBe(shown);
    }
  });

  it('gives a connection test its fixed text when it worked, and the core\'s reason when it did not', () => {
    setLocale('es');
    expect(connectionText({ ok: true, message: 'Connected, whatever the wording' }, 'invoiceNinjaConnected')).toBe('Conectado a Invoice Ninja');
    expect(connectionText({ ok: false, message: 'Invoice Ninja error (401): denied' }, 'invoiceNinjaConnected')).toBe(
      'Invoice Ninja error (401): denied',
    );
  });
});
