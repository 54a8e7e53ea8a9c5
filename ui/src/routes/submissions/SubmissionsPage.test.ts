// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setLocale } from '../../lib/i18n.svelte';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import type { SubmissionRow } from '../../lib/types';
import SubmissionsPage from './SubmissionsPage.svelte';

const submission = (id: string, more: Partial<SubmissionRow>): SubmissionRow => ({
  id, assignment_id: 'a1', assignment_title: 'Essay', student_name: `Pupil ${id}`, student_id: null, body: '', file_name: null,
  file_data: null, points: null, feedback: null, status: 'submitted', submitted_at: '2026-03-02T09:00:00Z', graded_at: null, ...more,
});

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
  setLocale('en');
});

const buttons = (within: ParentNode) => [...within.querySelectorAll('button')].map((b) => b.textContent?.trim());

describe('submissions page', () => {
  it('offers downloads and grading only where they apply', async () => {
    installBridge({
      list_courses: () => [{ id: 'c1', code: 'EN', title: 'English' }],
      list_submissions: () => [
        submission('1', { file_name: 'essay.pdf', file_data: 'AAEC' }),
        submission('2', { file_name: 'ghost.pdf', file_data: null }),
        submission('3', { status: 'graded', points: null }),
        submission('4', { status: 'graded', points: 8, feedback: 'Good' }),
      ],
    });
    page = mount(SubmissionsPage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('.submission')).toHaveLength(4));
    expect([...document.querySelectorAll('.submission')].map(buttons)).toEqual([
      ['Download essay.pdf', 'Grade'], ['Grade'], ['Grade'], [],
    ]);
    expect(document.querySelector('.score')?.textContent).toBe('Score: 8 — Good');
  });

  it('marks a hand-in whose name is on no course list, which reaches no gradebook', async () => {
    installBridge({
      list_courses: () => [{ id: 'c1', code: 'EN', title: 'English' }],
      list_submissions: () => [submission('1', { student_id: 'u1' }), submission('2', { student_name: 'Demo Studnet' })],
    });
    page = mount(SubmissionsPage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('.submission')).toHaveLength(2));
    const marks = [...document.querySelectorAll('.submission')].map((s) => s.querySelector('.not-listed')?.textContent ?? null);
    expect(marks).toEqual([null, 'Not on the course list']);
  });

  it('totals the rubric scores and sends them with the total and no empty feedback', async () => {
    let graded: unknown = null;
    installBridge({
      list_courses: () => [{ id: 'c1', code: 'EN', title: 'English' }],
      list_submissions: () => [submission('1', {})],
      get_assignment_rubric: () => ({
        assignment_id: 'a1', updated_at: '', criteria: [
          { id: 'k1', name: 'Ideas', description: null, max_points: 10 },
          { id: 'k2', name: 'Style', description: null, max_points: 5 },
        ],
      }),
      grade_submission: (args) => void (graded = args.input),
    });
    page = mount(SubmissionsPage, { target: document.body });
    await eventually(() => expect(document.querySelector('.submission button')).not.toBeNull());
    (document.querySelector('.submission button') as HTMLButtonElement).click();
    await eventually(() => expect(document.querySelectorAll('.grading input[inputmode=decimal]')).toHaveLength(3));
    const [ideas, style, total] = document.querySelectorAll<HTMLInputElement>('.grading input[inputmode=decimal]');
    expect(total.value).toBe('0');
    for (const [input, value] of [[ideas, '7'], [style, '4']] as const) {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }
    flushSync();
    expect(total.value).toBe('11');
    (document.querySelector('.grading') as HTMLFormElement).requestSubmit();
    await eventually(() =>
      expect(graded).toEqual({
        submission_id: '1', points: 11, rubric_scores: [{ criterion_id: 'k1', points: 7 }, { criterion_id: 'k2', points: 4 }],
      }),
    );
  });

  it('reads the typed scores in Spanish and refuses a criterion score that is no number', async () => {
    setLocale('es');
    const graded: unknown[] = [];
    installBridge({
      list_courses: () => [{ id: 'c1', code: 'EN', title: 'English' }],
      list_submissions: () => [submission('1', {})],
      get_assignment_rubric: () => ({
        assignment_id: 'a1', updated_at: '', criteria: [
          { id: 'k1', name: 'Ideas', description: null, max_points: 10 },
          { id: 'k2', name: 'Style', description: null, max_points: 5 },
        ],
      }),
      grade_submission: (args) => void graded.push(args.input),
    });
    page = mount(SubmissionsPage, { target: document.body });
    await eventually(() => expect(document.querySelector('.submission button')).not.toBeNull());
    (document.querySelector('.submission button') as HTMLButtonElement).click();
    await eventually(() => expect(document.querySelectorAll('.grading input[inputmode=decimal]')).toHaveLength(3));
    const [ideas, style, total] = document.querySelectorAll<HTMLInputElement>('.grading input[inputmode=decimal]');
    const type = (input: HTMLInputElement, value: string) => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      flushSync();
    };
    type(ideas, '7,5');
    type(style, '9/10');
    expect(total.value).toBe('7,5');
    (document.querySelector('.grading') as HTMLFormElement).requestSubmit();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Escribe una puntuación válida'));
    expect(graded).toEqual([]);
    type(style, '4');
    expect(total.value).toBe('11,5');
    (document.querySelector('.grading') as HTMLFormElement).requestSubmit();
    await eventually(() =>
      expect(graded).toEqual([{ submission_id: '1', points: 11.5, rubric_scores: [{ criterion_id: 'k1', points: 7.5 }, { criterion_id: 'k2', points: 4 }] }]),
    );
  });
});
