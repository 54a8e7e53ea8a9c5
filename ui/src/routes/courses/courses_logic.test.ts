import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../lib/i18n.svelte';
import { appendFinal, withInterim } from './materials';
import { rubricInput, rubricTotal, workingCriteria } from './rubric';

afterEach(() => setLocale('en'));

describe('rubric editor list', () => {
  it('starts from one criterion of 25 points without a rubric and keeps stored criteria in order', () => {
    expect(workingCriteria(null)).toEqual([{ name: '', description: '', max_points: '25' }]);
    const stored = workingCriteria({
      assignment_id: 'a',
      updated_at: '',
      criteria: [
        { id: 'c2', name: 'Clarity', description: null, max_points: 10 },
        { id: 'c1', name: 'Method', description: 'Shown', max_points: 15 },
      ],
    });
    expect(stored.map((c) => [c.id, c.name, c.description])).toEqual([['c2', 'Clarity', ''], ['c1', 'Method', 'Shown']]);
    expect(rubricTotal(stored)).toBe(25);
  });

  it('counts an empty or non-numeric point field as 0, sends an empty one as null and refuses one that is no number', () => {
    const list = [
      { id: 'c1', name: 'A', description: '', max_points: '10' },
      { name: 'B', description: '', max_points: '' },
      { name: 'D', description: 'd', max_points: '2,5' },
    ];
    expect(rubricTotal(list)).toBe(12.5);
    expect(rubricInput('a1', list)).toEqual({
      assignment_id: 'a1',
      criteria: [
        { id: 'c1', name: 'A', description: '', max_points: 10 },
        { name: 'B', description: '', max_points: null },
        { name: 'D', description: 'd', max_points: 2.5 },
      ],
    });
    const mistyped = [...list, { name: 'C', description: '', max_points: '9/10' }];
    expect(rubricTotal(mistyped)).toBe(12.5);
    expect(rubricInput('a1', mistyped)).toBeNull();
  });

  it('shows and reads the points in the interface\'s language', () => {
    setLocale('es');
    const stored = workingCriteria({ assignment_id: 'a', updated_at: '', criteria: [{ id: 'c1', name: 'Clarity', description: null, max_points: 7.5 }] });
    expect(stored[0].max_points).toBe('7,5');
    expect(rubricInput('a', [...stored, { name: 'Method', description: '', max_points: '1.000' }])?.criteria.map((c) => c.max_points)).toEqual([7.5, 1000]);
  });
});

describe('materials tools', () => {
  it('appends final dictation and replaces the last transcript line with interim text', () => {
    expect(appendFinal('', 'Hello')).toBe('Hello');
    expect(appendFinal('Hello', 'world')).toBe('Hello world');
    expect(withInterim('', 'wor')).toBe('wor');
    expect(withInterim('first line\nsec', 'second')).toBe('first line\nsecond');
  });
});
