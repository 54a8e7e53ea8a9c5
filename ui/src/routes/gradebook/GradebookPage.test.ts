// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { eventually } from '../../lib/testing/eventually';
import { setLocale } from '../../lib/i18n.svelte';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import type { Gradebook } from '../../lib/types';
import GradebookPage from './GradebookPage.svelte';

const gradebook: Gradebook = {
  course_id: 'c1',
  course_title: 'Algebra',
  assignments: [{ id: 'a1', course_id: 'c1', title: 'Fractions', description: null, due_at: null, max_points: 10, created_at: '' }],
  students: [
    { student_id: 's1', student_name: 'Ana', grades: { a1: { assignment_id: 'a1', points: 6, feedback: 'Show working', graded_at: '' } } },
    { student_id: 's2', student_name: 'Ben', grades: {} },
  ],
};

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
  setLocale('en');
});

// jsdom carries the dialog element without its modal behaviour.
beforeAll(() => {
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.open = false;
    this.dispatchEvent(new Event('close'));
  };
});

function change(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

describe('gradebook page', () => {
  it('saves a cell with the grade\'s stored feedback and refuses a malformed score', async () => {
    const saved: unknown[] = [];
    const calls = installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }],
      get_gradebook: () => gradebook,
      save_grade: (args) => void saved.push(args.input),
    });
    page = mount(GradebookPage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('[role=gridcell] input')).toHaveLength(2));
    const [ana, ben] = document.querySelectorAll<HTMLInputElement>('[role=gridcell] input');
    expect([ana.value, ben.value]).toEqual(['6', '']);

    change(ana, '8.5');
    await eventually(() => expect(saved).toHaveLength(1));
    change(ben, '');
    await eventually(() => expect(calls.filter((c) => c.command === 'get_gradebook')).toHaveLength(3));
    await eventually(() => expect(ben.disabled).toBe(false));
    expect(saved).toEqual([
      { assignment_id: 'a1', student_id: 's1', points: 8.5, feedback: 'Show working' },
      { assignment_id: 'a1', student_id: 's2', points: null, feedback: null },
    ]);

    // An entry that is no number stays in its field, marked, and sends nothing.
    change(ben, '9/10');
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Invalid score'));
    expect(saved).toHaveLength(2);
    expect([ben.value, ben.getAttribute('aria-invalid')]).toEqual(['9/10', 'true']);
    expect(document.getElementById(ben.getAttribute('aria-describedby')!)?.textContent?.trim()).toBe('Invalid score');
    // Escape gives the stored score back.
    ben.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await eventually(() => expect(ben.getAttribute('aria-invalid')).toBe(null));
    expect(ben.value).toBe('');
    expect(document.querySelector('.error')).toBe(null);
  });

  it('asks before it saves a score above the maximum or below zero, in the page\'s language', async () => {
    const saved: unknown[] = [];
    installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }],
      get_gradebook: () => gradebook,
      save_grade: (args) => void saved.push((args.input as { points: number }).points),
    });
    setLocale('es');
    page = mount(GradebookPage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('[role=gridcell] input')).toHaveLength(2));
    const [ana] = document.querySelectorAll<HTMLInputElement>('[role=gridcell] input');
    const cases = [
      { typed: '10,5', question: '10,5 supera el máximo de 10 — ¿guardar de todos modos?', button: 'Mantener la nota guardada', saved: [] as number[] },
      { typed: '-1', question: '-1 está por debajo del mínimo de 0 — ¿guardar de todos modos?', button: 'Guardar de todos modos', saved: [-1] },
    ];
    for (const c of cases) {
      change(ana, c.typed);
      await eventually(() => expect(document.querySelector('dialog p')?.textContent).toBe(c.question));
      const button = [...document.querySelectorAll<HTMLButtonElement>('dialog button')].find((b) => b.textContent === c.button)!;
      button.click();
      await eventually(() => expect(document.querySelector('dialog')).toBe(null));
      await eventually(() => expect(saved).toEqual(c.saved));
    }
    // Kept: the field showed the stored 6 again before the second entry.
    expect(document.querySelector('.error')).toBe(null);
  });

  it('shows the empty page with the export disabled when there are no courses', async () => {
    const calls = installBridge({ list_courses: () => [] });
    page = mount(GradebookPage, { target: document.body });
    await eventually(() => expect(calls.map((c) => c.command)).toEqual(['list_courses']));
    expect(document.querySelector('.empty')?.textContent).toBe('Select a course to view the gradebook.');
    expect(document.querySelector<HTMLButtonElement>('.page-header button')?.disabled).toBe(true);
  });
});
