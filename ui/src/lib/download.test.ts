import { describe, expect, it } from 'vitest';
import { gradebookFileName, safeFileName } from './download';
import { parseScore } from './format';

describe('download names and typed scores', () => {
  it('names the gradebook file after the course title', () => {
    expect(gradebookFileName('Introduction to Science')).toBe('Introduction-to-Science-grades.csv');
    expect(gradebookFileName('Year  7\tScience')).toBe('Year-7-Science-grades.csv');
    expect(gradebookFileName('../../etc/Maths')).toBe('.._.._etc_Maths-grades.csv');
  });

  it('keeps a download name to one file', () => {
    const cases: Array<[string, string]> = [
      ['report.pdf', 'report.pdf'],
      ['../secret/report.pdf', '.._secret_report.pdf'],
      ['C:\\Users\\x.doc', 'C:_Users_x.doc'],
      ['a\u0000b\nc', 'a_b_c'],
      ['..', 'download'],
      ['  ', 'download'],
    ];
    for (const [name, expected] of cases) expect(safeFileName(name), name).toBe(expected);
  });

  it('reads a typed score as a number, a decimal comma as the point, none for an empty field, undefined for anything else', () => {
    const cases: Array<[string | number | null, number | null | undefined]> = [
      [8.5, 8.5], [null, null], [Number.NaN, undefined], ['8.5', 8.5], [' 10 ', 10], ['0', 0], ['', null], ['  ', null], ['abc', undefined], ['1e999', undefined], ['7,5', 7.5], [' 0,25', 0.25], ['7,5,1', undefined], ['7.5,1', undefined],
    ];
    for (const [typed, expected] of cases) expect(parseScore(typed), String(typed)).toBe(expected);
  });
});
