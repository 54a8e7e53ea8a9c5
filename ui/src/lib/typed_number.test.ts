import { afterEach, describe, expect, it } from 'vitest';
import { readNumber } from './format';
import { setLocale } from './i18n.svelte';
import { readTypedNumber, scoreOutsideRange, writeTypedNumber } from './typed_number.js';
import table from './typed_number_cases.json';

type Reading = number | string | null;
const expected = (reads: Reading) => (reads === 'invalid' ? undefined : reads);
const LANGUAGES = ['en', 'es'] as const;

afterEach(() => setLocale('en'));

describe('typed numbers', () => {
  it('reads every entry of the shared table in each language as every page does', () => {
    for (const language of LANGUAGES) {
      setLocale(language);
      for (const entry of table.cases) {
        const reads = expected(entry[language] as Reading);
        expect(readTypedNumber(entry.typed, language), `${language} ${JSON.stringify(entry.typed)}`).toBe(reads);
        // The interface reads in the language it is shown in.
        expect(readNumber(entry.typed), `page in ${language}: ${JSON.stringify(entry.typed)}`).toBe(reads);
      }
    }
  });

  it('takes a number field\'s number as it is, a language tag by its language, and any other language as English', () => {
    const cases: Array<[number | string | null | undefined, string | undefined, number | null | undefined]> = [
      [8.5, 'es', 8.5],
      [Number.NaN, 'en', undefined],
      [Number.POSITIVE_INFINITY, 'en', undefined],
      [null, 'en', null],
      [undefined, 'es', null],
      ['1' + '0'.repeat(400), 'en', undefined],
      ['+3', 'en', 3],
      ['\u22123,5', 'es', -3.5],
      ['- 3', 'en', undefined],
      ['\u00a08,5\t', 'es', 8.5],
      ['1.500', 'es-ES', 1500],
      ['1.500', 'EN-gb', 1.5],
      ['1,000', 'de', 1000],
      ['1,000', undefined, 1000],
      [',', 'en', undefined],
      ['.', 'es', undefined],
      ['-', 'en', undefined],
      ['-,5', 'en', -0.5],
    ];
    for (const [typed, language, reads] of cases) expect(readTypedNumber(typed, language), `${language} ${String(typed)}`).toBe(reads);
  });

  it('writes a number for a field in the language\'s decimal mark, without grouping, so it reads back the same', () => {
    const cases: Array<[number | null, string, string]> = [
      [8.5, 'en', '8.5'], [8.5, 'es', '8,5'], [1500, 'es', '1500'], [1234.25, 'en', '1234.25'], [1234.25, 'es', '1234,25'],
      [-5, 'es', '-5'], [0.1 + 0.2, 'en', '0.3'], [1e21, 'en', '1000000000000000000000'], [null, 'es', ''],
    ];
    for (const [value, language, text] of cases) {
      expect(writeTypedNumber(value, language), `${value} ${language}`).toBe(text);
      if (value !== null && Number.isInteger(value * 100)) expect(readTypedNumber(text, language), text).toBe(value);
    }
  });

  it('tells a score above the maximum or below zero, and nothing for an empty one', () => {
    const cases: Array<[number | null, number, 'above' | 'below' | null]> = [
      [150, 100, 'above'], [100, 100, null], [100.5, 100, 'above'], [0, 100, null], [-5, 100, 'below'], [-0.5, 10, 'below'], [null, 100, null],
    ];
    for (const [points, max, side] of cases) expect(scoreOutsideRange(points, max), `${points}/${max}`).toBe(side);
  });
});
