import { afterEach, describe, expect, it } from 'vitest';
import { dateTimeForField, fixedNumber, formatMoney, formatNumber, localDate, localDateTime, readDate, readDateTime, wholeNumber } from './format';
import { setLocale } from './i18n.svelte';

afterEach(() => setLocale('en'));

// A time given in local time, so the cases hold in every time zone.
const evening = new Date(2026, 11, 16, 21, 54, 3).toISOString();
const morning = new Date(2026, 0, 2, 9, 5, 59).toISOString();

describe('display forms', () => {
  it('write dates, times, numbers and money as the interface language does', () => {
    const cases: Array<{ locale: string; shown: string[] }> = [
      {
        locale: 'en',
        shown: ['2026-12-16 21:54', '2026-12-16', '2026-03-01', '2026-01-02 09:05', '8.5', '1023', '12,345.25', '85.0', '38', '$1,234.50', '12.30 ZZ'],
      },
      {
        locale: 'es',
        shown: ['16/12/2026 21:54', '16/12/2026', '01/03/2026', '02/01/2026 09:05', '8,5', '1023', '12.345,25', '85,0', '38', '1234,50 US$', '12,30 ZZ'],
      },
    ];
    for (const c of cases) {
      setLocale(c.locale);
      const shown = [
        localDateTime(evening),
        localDate(evening),
        localDate('2026-03-01'),
        localDateTime(morning),
        formatNumber(8.5),
        formatNumber(1023),
        formatNumber(12345.25),
        fixedNumber(85, 1),
        wholeNumber(37.5),
        formatMoney(1234.5, 'USD'),
        formatMoney(12.3, 'ZZ'),
      ].map((text) => text.replace(/\u00a0|\u202f/g, ' '));
      expect(shown, c.locale).toEqual(c.shown);
    }
  });

  it('read a typed day in the form of the interface\'s language, or as a calendar date, and nothing else', () => {
    const cases: Array<{ typed: string; en: string | null | undefined; es: string | null | undefined }> = [
      { typed: '2026-12-17', en: '2026-12-17', es: '2026-12-17' },
      { typed: ' 2026-3-1 ', en: '2026-03-01', es: '2026-03-01' },
      { typed: '17/12/2026', en: undefined, es: '2026-12-17' },
      { typed: '1/3/2026', en: undefined, es: '2026-03-01' },
      { typed: '17-12-2026', en: undefined, es: '2026-12-17' },
      { typed: '17.12.2026', en: undefined, es: '2026-12-17' },
      { typed: '12/17/2026', en: undefined, es: undefined },
      { typed: '31/04/2026', en: undefined, es: undefined },
      { typed: '2026-02-29', en: undefined, es: undefined },
      { typed: '2028-02-29', en: '2028-02-29', es: '2028-02-29' },
      { typed: '2026-13-01', en: undefined, es: undefined },
      { typed: '00/01/2026', en: undefined, es: undefined },
      { typed: '17/12/26', en: undefined, es: undefined },
      { typed: 'tomorrow', en: undefined, es: undefined },
      { typed: '  ', en: null, es: null },
    ];
    for (const language of ['en', 'es'] as const) {
      setLocale(language);
      for (const c of cases) expect(readDate(c.typed), `${language} ${c.typed}`).toBe(c[language]);
    }
  });

  it('read a typed time to the minute in the form of the interface\'s language, as UTC, and nothing else', () => {
    const at = (...parts: number[]) => new Date(parts[0], parts[1] - 1, parts[2], parts[3], parts[4]).toISOString();
    const cases: Array<{ typed: string; en: string | null | undefined; es: string | null | undefined }> = [
      { typed: '2030-01-02 08:00', en: at(2030, 1, 2, 8, 0), es: at(2030, 1, 2, 8, 0) },
      { typed: ' 02/01/2030  8:05 ', en: undefined, es: at(2030, 1, 2, 8, 5) },
      { typed: '2030-01-02 24:00', en: undefined, es: undefined },
      { typed: '2030-01-02 08:60', en: undefined, es: undefined },
      { typed: '2030-01-02', en: undefined, es: undefined },
      { typed: '2030-01-02T08:00', en: undefined, es: undefined },
      { typed: '8:00 2030-01-02', en: undefined, es: undefined },
      { typed: '', en: null, es: null },
    ];
    for (const language of ['en', 'es'] as const) {
      setLocale(language);
      for (const c of cases) expect(readDateTime(c.typed), `${language} ${c.typed}`).toBe(c[language]);
      // What a field is given reads back as the same minute.
      const minute = new Date(2026, 11, 17, 17, 31);
      expect(readDateTime(dateTimeForField(minute))).toBe(minute.toISOString());
    }
  });

  it('show a text that is no time as it stands', () => {
    setLocale('es');
    expect(localDateTime('not a time')).toBe('not a time');
    expect(localDate('')).toBe('');
  });
});
