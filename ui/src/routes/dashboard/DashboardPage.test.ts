// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { localDateTime } from '../../lib/format';
import { eventually } from '../../lib/testing/eventually';
import { auth } from '../../lib/stores/auth';
import { installBridge, removeBridge, type BridgeCall, type Handler } from '../../lib/testing/fake_bridge';
import type { AnalyticsReport, DashboardStats, User } from '../../lib/types';
import DashboardPage from './DashboardPage.svelte';

const stats: DashboardStats = { user_count: 7, course_count: 2, student_count: 4, assignment_count: 3, active_sessions: 1 };

const report: AnalyticsReport = {
  at_risk_students: [
    { student_id: 'p1', student_name: 'Ana Low', course_id: 'c1', course_title: 'Algebra', average_percent: 42.5 },
  ],
  course_summaries: [
    { course_id: 'c1', course_title: 'Algebra', student_count: 12, average_percent: 77.5, attendance_rate: 91.49 },
    { course_id: 'c2', course_title: 'Art', student_count: 3, average_percent: null, attendance_rate: null },
  ],
  recent_sessions: [
    { session_id: 's1', course_title: 'Algebra', title: 'Week 1', attendance_count: 9, started_at: '2026-03-02T09:00:00+00:00' },
    { session_id: 's2', course_title: 'Art', title: 'Week 2', attendance_count: 0, started_at: '' },
    { session_id: 's3', course_title: 'Art', title: 'Week 3', attendance_count: 2, started_at: null },
  ],
  total_quiz_attempts: 5,
};

function user(role: User['role']): User {
  return { id: 'u1', email: `${role}@halvorn.local`, name: 'Someone', role, phone: null, created_at: '' };
}

const cleanups: Array<() => void> = [];
function closePage() {
  for (const cleanup of cleanups.splice(0)) cleanup();
  document.body.innerHTML = '';
}
afterEach(() => {
  closePage();
  removeBridge();
});

async function show(role: User['role'], handlers: Record<string, Handler>): Promise<BridgeCall[]> {
  installBridge({ login: () => user(role), get_tenancy_context: () => null });
  await auth.login('x', 'y');
  const calls = installBridge(handlers);
  const page = mount(DashboardPage, { target: document.body });
  cleanups.push(() => unmount(page));
  return calls;
}

const lines = (selector: string) => [...document.querySelectorAll(selector)].map((n) => n.textContent?.trim());

describe('dashboard page', () => {
  it('shows the counters and the three lists with whole-number percentages', async () => {
    await show('teacher', { get_dashboard_stats: () => stats, get_analytics: () => report });
    await eventually(() => expect(document.querySelector('.stats-grid')).not.toBeNull());
    expect(lines('.stats-grid .card')).toEqual([
      'Users 7', 'Courses 2', 'Students 4', 'Assignments 3', 'Live sessions 1', 'Quiz attempts 5',
    ]);
    expect(lines('.entry .muted')).toEqual([
      '12 students · Avg grade 78% · Attendance 91%',
      '3 students',
      'Algebra · 43%',
      `Algebra · 9 checked in · ${localDateTime('2026-03-02T09:00:00+00:00')}`,
      'Art · 0 checked in',
      'Art · 2 checked in',
    ]);
  });

  it('shows only the fixed failure text when either load fails', async () => {
    const cases: Array<{ why: string; handlers: Record<string, Handler> }> = [
      { why: 'analytics refused', handlers: { get_dashboard_stats: () => stats, get_analytics: () => Promise.reject('Command get_analytics not found') } },
      { why: 'counters refused', handlers: { get_dashboard_stats: () => Promise.reject('Access denied'), get_analytics: () => report } },
    ];
    for (const c of cases) {
      await show('admin', c.handlers);
      await eventually(() => expect(document.querySelector('.error')?.textContent, c.why).toBe('Failed to load dashboard'));
      expect(document.querySelector('.stats-grid'), c.why).toBeNull();
      expect(document.body.textContent, c.why).not.toContain('Loading dashboard...');
      closePage();
    }
  });

  it('shows a parent the counters alone, without asking for the staff analytics', async () => {
    const calls = await show('parent', { get_dashboard_stats: () => stats, get_analytics: () => Promise.reject('Access denied') });
    await eventually(() => expect(document.querySelector('.stats-grid')).not.toBeNull());
    expect(lines('.stats-grid .card')).toEqual(['Users 7', 'Courses 2', 'Students 4', 'Assignments 3', 'Live sessions 1']);
    expect(calls.map((c) => c.command)).toEqual(['get_dashboard_stats']);
    expect(document.querySelector('.error')).toBeNull();
    expect(document.querySelectorAll('h2')).toHaveLength(0);
  });

  it('sends a pupil on to the own courses without asking the core for anything', async () => {
    vi.spyOn(window, 'scrollTo').mockImplementation(() => undefined);
    const calls = await show('student', {});
    expect(location.pathname).toBe('/my-courses');
    expect(calls).toEqual([]);
  });
});
