import { describe, expect, it } from 'vitest';
import { setLocale } from '../i18n.svelte';
import { defaultScheduleTime, sendSummary, shareInput, templateUsable } from './share';

describe('share dialog rules', () => {
  it('offers the assignment template only for an assignment, a configured API and template, and a group', () => {
    const on = { businessConfigured: true, templateConfigured: true };
    const cases: Array<[string, Parameters<typeof templateUsable>, boolean]> = [
      ['task with everything', [{ kind: 'task', assignmentId: 'a1' }, on, 'g1'], true],
      ['assignment counts as task', [{ kind: 'assignment', assignmentId: 'a1' }, on, 'g1'], true],
      ['announcement never', [{ kind: 'announcement', assignmentId: 'a1', announcementId: 'n1' }, on, 'g1'], false],
      ['hub never', [{ kind: 'hub' }, on, 'g1'], false],
      ['no assignment', [{ kind: 'task' }, on, 'g1'], false],
      ['no template', [{ kind: 'task', assignmentId: 'a1' }, { ...on, templateConfigured: false }, 'g1'], false],
      ['no API', [{ kind: 'task', assignmentId: 'a1' }, { ...on, businessConfigured: false }, 'g1'], false],
      ['no group', [{ kind: 'task', assignmentId: 'a1' }, on, ''], false],
    ];
    for (const [name, args, expected] of cases) expect(templateUsable(...args), name).toBe(expected);
  });

  it('builds the share from the given ids only', () => {
    expect(shareInput({ kind: 'hub' }, '')).toEqual({ kind: 'hub' });
    expect(shareInput({ kind: 'announcement', announcementId: 'n1', courseId: 'c1' }, 'g1')).toEqual({
      kind: 'announcement',
      announcement_id: 'n1',
      group_id: 'g1',
    });
    expect(shareInput({ kind: 'task', assignmentId: 'a1', announcementId: null }, 'g2')).toEqual({ kind: 'task', assignment_id: 'a1', group_id: 'g2' });
  });

  it('adds at most the first two errors of a send to its counts', () => {
    const result = (errors: string[]) => ({ sent: 1, failed: errors.length, skipped: 0, errors });
    expect(sendSummary('Sent 1.', result([]))).toBe('Sent 1.');
    expect(sendSummary('Sent 1.', result(['Ana: bad number']))).toBe('Sent 1. Ana: bad number');
    expect(sendSummary('Sent 1.', result(['one', 'two', 'three']))).toBe('Sent 1. one; two');
  });

  it('starts the schedule field an hour on, to the minute, in the interface\'s language', () => {
    const now = new Date(2024, 4, 1, 13, 30, 45, 500);
    expect(defaultScheduleTime(now)).toBe('2024-05-01 14:30');
    // One hour past the end of a day moves the date on.
    expect(defaultScheduleTime(new Date(2024, 11, 31, 23, 15))).toBe('2025-01-01 00:15');
    setLocale('es');
    try {
      expect(defaultScheduleTime(now)).toBe('01/05/2024 14:30');
    } finally {
      setLocale('en');
    }
  });
});
