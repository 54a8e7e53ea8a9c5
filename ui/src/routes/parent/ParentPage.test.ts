// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { auth } from '../../lib/stores/auth';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge, type Handler } from '../../lib/testing/fake_bridge';
import type { ParentChildSummary, ParentGradeRow, User } from '../../lib/types';
import ParentPage from './ParentPage.svelte';
import { averageText, digestFileName, rubricLines } from './parent_view';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

const children: ParentChildSummary[] = [
  {
    student_id: 's1',
    student_name: 'Ana',
    courses: [
      { course_id: 'c1', course_title: 'Algebra', average_percent: 87.46, assignment_count: 4 },
      { course_id: 'c2', course_title: 'Art', average_percent: null, assignment_count: 0 },
    ],
  },
];
const grade: ParentGradeRow = {
  student_id: 's1', student_name: 'Ana', course_title: 'Algebra', assignment_id: 'a1', assignment_title: 'Fractions',
  points: 8, max_points: 10, feedback: null, graded_at: null, rubric_scores: null,
};

async function show(role: User['role'], handlers: Record<string, Handler>) {
  installBridge({ login: () => ({ id: `u-${role}`, email: 'x', name: 'X', role, phone: null, created_at: '' }), get_tenancy_context: () => null });
  await auth.login('x', 'y');
  const calls = installBridge(handlers);
  page = mount(ParentPage, { target: document.body });
  return calls;
}

describe('parent view', () => {
  it('names the digest by its date, rounds averages to one decimal and lists rubric lines', () => {
    expect(digestFileName('2026-03-02T18:00:00+00:00')).toBe('halvorn-digest-2026-03-02.html');
    expect(averageText(children[0].courses[0])).toBe('87.5');
    expect(averageText(children[0].courses[1])).toBeNull();
    expect(rubricLines(grade)).toEqual([]);
    expect(rubricLines({ ...grade, rubric_scores: [{ criterion_id: 'r', name: 'Method', points: 3, max_points: 5 }] })).toEqual(['Method: 3/5']);
  });
});

describe('parent page', () => {
  it('shows a parent the own children and grades at once, without the linking card', async () => {
    const calls = await show('parent', {
      get_parent_dashboard: () => children,
      list_parent_grades: () => [grade],
      get_smtp_settings: () => ({ configured: false }),
    });
    await eventually(() => expect(document.querySelector('.child h2')?.textContent).toBe('Ana'));
    expect([...document.querySelectorAll('.course .muted')].map((n) => n.textContent)).toEqual([
      '87.5% avg · 4 assignments',
      'No grades yet · 0 assignments',
    ]);
    expect([...document.querySelectorAll('tbody td')].map((n) => n.textContent?.trim())).toEqual(['Ana', 'Algebra', 'Fractions', '8/10', '—']);
    expect(document.querySelector('form.linking')).toBeNull();
    expect(document.body.textContent).toContain('Export HTML digest');
    expect(document.body.textContent).not.toContain('Email digest');
    expect(calls.find((c) => c.command === 'get_parent_dashboard')?.args).toEqual({ parentId: 'u-parent' });
  });

  it('offers an administrator the school\'s parents by name, shows the chosen one\'s children and links a pupil', async () => {
    let linked = false;
    const calls = await show('admin', {
      list_students: () => [{ id: 's1', name: 'Ana' }],
      list_users: () => [
        { id: 'u-teacher', name: 'Tess', email: 'tess@school.org', role: 'teacher' },
        { id: 'u-parent', name: 'Pat Parent', email: 'pat@home.org', role: 'parent' },
      ],
      get_smtp_settings: () => ({ configured: true }),
      link_parent_student: () => {
        linked = true;
        return null;
      },
      get_parent_dashboard: () => (linked ? children : []),
      list_parent_grades: () => [],
    });
    const [parentChoice, pupilChoice] = document.querySelectorAll<HTMLSelectElement>('form.linking select');
    await eventually(() => expect([...parentChoice.options].map((o) => o.text)).toEqual(['Select parent', 'Pat Parent (pat@home.org)']));
    expect([...pupilChoice.options].map((o) => o.text)).toEqual(['Select student', 'Ana']);
    expect(document.body.textContent).toContain('No linked students yet.');
    expect(document.body.textContent).not.toContain('Export HTML digest');
    expect(document.body.textContent).toContain('Email override (optional)');
    expect(calls.some((c) => c.command === 'get_parent_dashboard')).toBe(false);

    parentChoice.value = 'u-parent';
    parentChoice.dispatchEvent(new Event('change', { bubbles: true }));
    await eventually(() => expect(calls.find((c) => c.command === 'get_parent_dashboard')?.args).toEqual({ parentId: 'u-parent' }));
    await eventually(() => expect(document.body.textContent).toContain('Export HTML digest'));
    pupilChoice.value = 's1';
    pupilChoice.dispatchEvent(new Event('change', { bubbles: true }));
    document.querySelector<HTMLFormElement>('form.linking')!.requestSubmit();
    await eventually(() => expect(document.querySelector('.child h2')?.textContent).toBe('Ana'));
    expect(calls.find((c) => c.command === 'link_parent_student')?.args.input).toEqual({ parent_id: 'u-parent', student_id: 's1' });
    expect(pupilChoice.value).toBe('');
    expect(parentChoice.value).toBe('u-parent');
    expect(document.body.textContent).toContain('Email digest');
  });

  it('shows another role neither the card nor anybody\'s data', async () => {
    const calls = await show('teacher', {});
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(calls).toEqual([]);
    expect(document.querySelector('form.linking')).toBeNull();
    expect(document.body.textContent).not.toContain('No linked students yet.');
  });
});
