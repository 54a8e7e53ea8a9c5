import { afterEach, describe, expect, it } from 'vitest';
import { fixedNumber, formatMoney, formatNumber, localDate, localDateTime, localDateTimeToMinute, wholeNumber } from './format';
import { setLocale } from './i18n.svelte';

afterEach(() => setLocale('en'));

// A time given in local time, so the cases hold in every time zone.
const evening = new Date(2026, 11, 16, 21, 54, 3).toISOString();

describe('display forms', () => {
  it('write dates, times, numbers and money as the interface language does', () => {
    const cases: Array<{ locale: string; shown: string[] }> = [
      {
        locale: 'en',
        shown: ['12/16/2026, 9:54:03 PM', '12/16/2026, 9:54 PM', '12/16/2026', '3/1/2026', '8.5', '1023', '12,345.25', '85.0', '38', '$1,234.50', '12.30 ZZ'],
      },
      {
        locale: 'es',
        shown: ['16/12/2026, 21:54:03', '16/12/2026, 21:54', '16/12/2026', '1/3/2026', '8,5', '1023', '12.345,25', '85,0', '38', '1234,50 US$', '12,30 ZZ'],
      },
    ];
    for (const c of cases) {
      setLocale(c.locale);
      const shown = [
        localDateTime(evening),
        localDateTimeToMinute(evening),
        localDate(evening),
        localDate('2026-03-01'),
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

  it('show a text that is no time as it stands', () => {
    setLocale('es');
    expect(localDateTime('not a time')).toBe('not a time');
    expect(localDate('')).toBe('');
  });
});
