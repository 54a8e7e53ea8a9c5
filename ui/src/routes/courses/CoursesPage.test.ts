// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge, type Handler } from '../../lib/testing/fake_bridge';
import type { CourseRow, EnrollmentRow } from '../../lib/types';
import CoursesPage from './CoursesPage.svelte';

const course = (id: string, title: string): CourseRow => ({
  id, title, code: id.toUpperCase(), description: null, teacher_id: null, teacher_name: null, term: null, student_count: 0, created_at: '',
});
const enrolment = (id: string, name: string): EnrollmentRow => ({
  id, course_id: '', student_id: id, student_name: name, student_email: '', status: 'active', enrolled_at: '',
});

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

function show(handlers: Record<string, Handler>) {
  const calls = installBridge({ list_users: () => [], list_students: () => [], list_course_lectures: () => [], ...handlers });
  page = mount(CoursesPage, { target: document.body });
  return calls;
}

const text = (selector: string) => [...document.querySelectorAll(selector)].map((n) => n.textContent?.trim());
const button = (label: string, within: ParentNode = document) =>
  [...within.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement;

describe('courses page', () => {
  it('shows the empty school and creates a course without its empty optional keys', async () => {
    let created: unknown = null;
    const calls = show({ list_courses: () => [], create_course: (args) => ((created = args.input), course('c1', 'X')) });
    await eventually(() => expect(text('.empty')).toEqual(['No courses yet.', 'Select a course to manage content.']));
    button('New course').click();
    flushSync();
    const inputs = document.querySelectorAll<HTMLInputElement>('.course-form input');
    for (const [index, value] of [[0, 'Biology'], [1, 'BIO-1'], [2, '']] as const) {
      inputs[index].value = value;
      inputs[index].dispatchEvent(new Event('input'));
    }
    (document.querySelector('.course-form') as HTMLFormElement).requestSubmit();
    await eventually(() => expect(created).toEqual({ title: 'Biology', code: 'BIO-1' }));
    await eventually(() => expect(calls.filter((c) => c.command === 'list_courses')).toHaveLength(2));
    expect(document.querySelector('.course-form')).toBeNull();
  });

  it('never shows a course the pupils of another one when an old reply arrives late', async () => {
    let releaseFirst: (rows: EnrollmentRow[]) => void = () => undefined;
    show({
      list_courses: () => [course('a', 'Algebra'), course('b', 'Biology')],
      list_assignments: () => [],
      list_enrollments: (args) =>
        args.courseId === 'a' ? new Promise<EnrollmentRow[]>((resolve) => (releaseFirst = resolve)) : [enrolment('e2', 'Bea')],
    });
    await eventually(() => expect(text('.detail h2')).toEqual(['A — Algebra']));
    button('Manage', document.querySelectorAll('tbody tr')[1]).click();
    await eventually(() => expect(text('.enrolled li span')).toEqual(['Bea']));
    releaseFirst([enrolment('e1', 'Ann')]);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(text('.detail h2')).toEqual(['B — Biology']);
    expect(text('.enrolled li span')).toEqual(['Bea']);
  });

  it('shows only the fixed text of a failed action', async () => {
    show({
      list_courses: () => [course('a', 'Algebra')],
      list_assignments: () => [{ id: 'x', course_id: 'a', title: 'Essay', description: null, due_at: null, max_points: 20, created_at: '' }],
      list_enrollments: () => [],
      get_assignment_rubric: () => null,
      save_assignment_rubric: () => {
        throw 'Criterion points must be positive';
      },
    });
    await eventually(() => expect(text('.assignments li span:first-child')).toEqual(['Essay (20 pts)']));
    button('Rubric').click();
    await eventually(() => expect(text('.rubric-editor .muted')).toEqual(['Total: 25 points']));
    button('Save rubric').click();
    await eventually(() => expect(text('.error')).toEqual(['Failed to save rubric']));
    expect(document.querySelector('.rubric-editor')).not.toBeNull();
  });
});
