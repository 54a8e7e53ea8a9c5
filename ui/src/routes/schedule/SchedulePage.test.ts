// @vitest-environment jsdom
import { mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge } from '../../lib/testing/fake_bridge';
import type { ScheduleSlot } from '../../lib/types';
import SchedulePage from './SchedulePage.svelte';
import { dayColumns, slotInput, slotLine } from './timetable';

let page: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

const slot = (id: string, course_id: string, day_of_week: number, room: string | null, title: string | null): ScheduleSlot => ({
  id, course_id, course_title: course_id === 'c1' ? 'Algebra' : 'Art', course_code: course_id === 'c1' ? 'ALG' : 'ART',
  day_of_week, start_time: '09:00', end_time: '10:00', room, title,
});

describe('timetable', () => {
  it('always gives seven columns, Monday first, keeping the list order within a day', () => {
    const slots = [slot('a', 'c1', 2, null, null), slot('b', 'c2', 2, null, null), slot('c', 'c1', 6, null, null)];
    expect(dayColumns(slots).map((day) => day.map((s) => s.id))).toEqual([[], [], ['a', 'b'], [], [], [], ['c']]);
    expect(dayColumns([])).toHaveLength(7);
  });

  it('names a slot by its title or its course, with the room when set', () => {
    expect(slotLine(slot('a', 'c1', 0, 'Lab 101', 'Morning lab'))).toBe('Morning lab · Lab 101');
    expect(slotLine(slot('a', 'c1', 0, null, ''))).toBe('Algebra');
    expect(slotLine(slot('a', 'c1', 0, '', null))).toBe('Algebra');
  });

  it('leaves out an empty room and title', () => {
    const form = { courseId: 'c1', day: 3, start: '08:30', end: '09:15', room: '', title: ' ' };
    expect(slotInput(form)).toEqual({ course_id: 'c1', day_of_week: 3, start_time: '08:30', end_time: '09:15' });
    expect(slotInput({ ...form, room: 'B2', title: 'Lab' })).toMatchObject({ room: 'B2', title: 'Lab' });
  });
});

function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}

describe('schedule page', () => {
  it('adds to the form\'s course while "All courses" stays the filter', async () => {
    const slots = [slot('a', 'c2', 0, null, null)];
    const calls = installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }, { id: 'c2', code: 'ART', title: 'Art' }],
      list_schedule: (args) => slots.filter((s) => args.courseId === null || s.course_id === args.courseId),
      create_schedule_slot: (args) => {
        const input = args.input as { course_id: string; day_of_week: number; room?: string };
        slots.push(slot('n', input.course_id, input.day_of_week, input.room ?? null, null));
      },
      delete_schedule_slot: (args) => void slots.splice(slots.findIndex((s) => s.id === args.slotId), 1),
    });
    page = mount(SchedulePage, { target: document.body });
    await eventually(() => expect(calls.filter((c) => c.command === 'list_schedule')).toHaveLength(1));
    expect([...document.querySelectorAll('.day h3')].map((h) => h.textContent)).toEqual([
      'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday',
    ]);
    const [filter, course, day] = document.querySelectorAll('select');
    // The first course is chosen in both at first.
    await eventually(() => expect([filter.value, course.value, day.value]).toEqual(['c1', 'c1', '1']));
    choose(filter, '');
    await eventually(() => expect(document.querySelectorAll('.slot')).toHaveLength(1));
    expect(course.value).toBe('c1');

    const room = document.querySelector<HTMLInputElement>('input[placeholder="Lab 101"]')!;
    room.value = 'B2';
    room.dispatchEvent(new Event('input', { bubbles: true }));
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(document.querySelectorAll('.slot')).toHaveLength(2));
    expect(room.value).toBe('');
    expect(filter.value).toBe('');
    expect(calls.find((c) => c.command === 'create_schedule_slot')?.args.input).toEqual({
      course_id: 'c1', day_of_week: 1, start_time: '09:00', end_time: '10:00', room: 'B2',
    });
    expect(document.querySelectorAll('.day')[1].querySelector('.muted')?.textContent).toBe('Algebra · B2');

    document.querySelector<HTMLButtonElement>('.slot .btn-danger')!.click();
    await eventually(() => expect(document.querySelectorAll('.slot')).toHaveLength(1));
    expect(calls.filter((c) => c.command === 'list_schedule').map((c) => c.args.courseId)).toEqual(['c1', null, null, null]);
  });

  it('keeps one course choice: a course chosen in either select changes both and lists that course\'s slots', async () => {
    const slots = [slot('a', 'c1', 0, null, null), slot('b', 'c2', 1, null, null)];
    const calls = installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }, { id: 'c2', code: 'ART', title: 'Art' }],
      list_schedule: (args) => slots.filter((s) => args.courseId === null || s.course_id === args.courseId),
    });
    page = mount(SchedulePage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('.slot')).toHaveLength(1));
    const [filter, course] = document.querySelectorAll('select');
    expect([...filter.options].map((o) => o.textContent)).toEqual(['All courses', 'ALG — Algebra', 'ART — Art']);
    const shown = () => [filter.value, course.value, [...document.querySelectorAll('.slot strong')].map((s) => s.textContent)];
    const steps: Array<{ select: HTMLSelectElement; value: string; shown: unknown[] }> = [
      { select: filter, value: 'c2', shown: ['c2', 'c2', ['ART']] },
      { select: course, value: 'c1', shown: ['c1', 'c1', ['ALG']] },
      { select: filter, value: '', shown: ['', 'c1', ['ALG', 'ART']] },
      { select: course, value: 'c2', shown: ['c2', 'c2', ['ART']] },
    ];
    for (const step of steps) {
      choose(step.select, step.value);
      await eventually(() => expect(shown()).toEqual(step.shown));
    }
    expect(calls.filter((c) => c.command === 'list_schedule').map((c) => c.args.courseId)).toEqual(['c1', 'c2', 'c1', null, 'c2']);
  });

  it('with no courses sends nothing on submit and shows an empty week', async () => {
    const calls = installBridge({ list_courses: () => [], list_schedule: () => [] });
    page = mount(SchedulePage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('.day .empty')).toHaveLength(7));
    document.querySelector('form')!.requestSubmit();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(calls.map((c) => c.command)).toEqual(['list_courses', 'list_schedule']);
  });

  it('shows the fixed text for a refused slot', async () => {
    installBridge({
      list_courses: () => [{ id: 'c1', code: 'ALG', title: 'Algebra' }],
      list_schedule: () => [],
      create_schedule_slot: () => {
        throw 'Start and end times are required';
      },
    });
    page = mount(SchedulePage, { target: document.body });
    await eventually(() => expect(document.querySelectorAll('select')[1].value).toBe('c1'));
    document.querySelector('form')!.requestSubmit();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Failed to add slot'));
  });
});
