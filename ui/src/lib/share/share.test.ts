import { describe, expect, it } from 'vitest';
import { defaultScheduleTime, fieldTimeAsUtc, localFieldTime, sendSummary, shareInput, templateUsable } from './share';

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

  it('writes schedule times as local field times and reads them back as UTC', () => {
    const now = new Date(2024, 4, 1, 13, 30, 45, 500);
    expect(localFieldTime(now)).toBe('2024-05-01T13:30');
    expect(defaultScheduleTime(now)).toBe('2024-05-01T14:30');
    // One hour past the end of a day moves the date on.
    expect(defaultScheduleTime(new Date(2024, 11, 31, 23, 15))).toBe('2025-01-01T00:15');

    expect(fieldTimeAsUtc('2024-05-01T14:30')).toBe(new Date(2024, 4, 1, 14, 30).toISOString());
    expect(fieldTimeAsUtc('2024-05-01T14:30')).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:00\.000Z$/);
    for (const bad of ['', 'tomorrow', '2024-13-45T99:99', '2024-05-01']) expect(fieldTimeAsUtc(bad), bad).toBeNull();
  });
});
