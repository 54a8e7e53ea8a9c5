// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { attendanceFileName } from '../../lib/download';
import { localDateTime } from '../../lib/format';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import type { ClassSessionSummary } from '../../lib/types';
import SessionsPage from './SessionsPage.svelte';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
  vi.restoreAllMocks();
});

const sessions: ClassSessionSummary[] = [
  { id: 's1', course_id: 'c1', course_title: 'Intro  to\tScience', title: 'Week 2', status: 'live', pin: '1234', started_at: '2026-03-02T09:00:00+00:00', ended_at: null, attendance_count: 0 },
  { id: 's2', course_id: 'c2', course_title: 'Art', title: 'Week 1', status: 'ended', pin: '9876', started_at: '2026-03-01T09:00:00+00:00', ended_at: '2026-03-01T10:00:00+00:00', attendance_count: 3 },
];

describe('attendance file name', () => {
  it('joins the course title with one "-" per run of white space, without path separators', () => {
    expect(attendanceFileName('Intro  to\tScience')).toBe('Intro-to-Science-attendance.csv');
    expect(attendanceFileName('Art/Design')).toBe('Art_Design-attendance.csv');
  });
});

describe('sessions page', () => {
  it('lists by the filter, with times and counts, and downloads the attendance', async () => {
    const calls = installBridge({
      list_courses: () => [{ id: 'c1', code: 'SCI', title: 'Intro to Science' }],
      list_class_sessions: (args) => sessions.filter((s) => args.courseId === null || s.course_id === args.courseId),
      export_attendance_csv: () => 'name,checked_in_at\n',
    });
    page = mount(SessionsPage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('.session')).toHaveLength(2));
    const lines = [...document.querySelectorAll('.session .muted')].map((n) => n.textContent);
    expect(lines).toEqual([
      'Intro  to\tScience · PIN 1234 · 0 checked in',
      localDateTime('2026-03-02T09:00:00+00:00'),
      'Art · PIN 9876 · 3 checked in',
      `${localDateTime('2026-03-01T09:00:00+00:00')} — ${localDateTime('2026-03-01T10:00:00+00:00')}`,
    ]);
    expect(document.querySelector('.pill')?.textContent).toBe('live');

    const select = document.querySelector('select')!;
    select.value = 'c1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await eventually(() => expect(document.querySelectorAll('.session')).toHaveLength(1));
    expect(calls.filter((c) => c.command === 'list_class_sessions').map((c) => c.args.courseId)).toEqual([null, 'c1']);

    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    URL.createObjectURL = () => 'blob:x';
    URL.revokeObjectURL = () => undefined;
    document.querySelector<HTMLButtonElement>('.session button')!.click();
    await eventually(() => expect(names).toEqual(['Intro-to-Science-attendance.csv']));
  });

  it('shows "Export failed" for a refused export', async () => {
    installBridge({
      list_courses: () => [],
      list_class_sessions: () => sessions.slice(1),
      export_attendance_csv: () => {
        throw 'Session not found';
      },
    });
    page = mount(SessionsPage, { target: document.body });
    const exportButton = await eventually(() => {
      const found = document.querySelector<HTMLButtonElement>('.session button');
      expect(found).not.toBeNull();
      return found!;
    });
    exportButton.click();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Export failed'));
  });
});
