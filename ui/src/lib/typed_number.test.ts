import { describe, expect, it } from 'vitest';
import { parseScore } from './format';
import { readTypedNumber, scoreOutsideRange } from './typed_number.js';
import table from './typed_number_cases.json';

const expected = (reads: number | string | null) => (reads === 'invalid' ? undefined : reads);

describe('typed numbers', () => {
  it('reads every entry of the shared table as the portal page and the gradebook grid do', () => {
    for (const { typed, reads } of table.cases) expect(readTypedNumber(typed), JSON.stringify(typed)).toBe(expected(reads));
  });

  it('takes a number field\'s number as it is, and a score as the grid reads it', () => {
    const cases: Array<[number | string | null | undefined, number | null | undefined]> = [
      [8.5, 8.5], [Number.NaN, undefined], [Number.POSITIVE_INFINITY, undefined], [null, null], [undefined, null],
      ['1' + '0'.repeat(400), undefined], ['+3', 3], ['- 3', undefined], ['7,5,1', undefined], ['\u00a08,5\t', 8.5],
    ];
    for (const [typed, reads] of cases) expect(readTypedNumber(typed), String(typed)).toBe(reads);
    for (const { typed } of table.cases) expect(parseScore(typed), typed).toBe(readTypedNumber(typed));
  });

  it('tells a score above the maximum or below zero, and nothing for an empty one', () => {
    const cases: Array<[number | null, number, 'above' | 'below' | null]> = [
      [150, 100, 'above'], [100, 100, null], [100.5, 100, 'above'], [0, 100, null], [-5, 100, 'below'], [-0.5, 10, 'below'], [null, 100, null],
    ];
    for (const [points, max, side] of cases) expect(scoreOutsideRange(points, max), `${points}/${max}`).toBe(side);
  });
});
