// The timetable's week: seven day columns from Monday (0) to Sunday (6).
import type { CreateScheduleSlotInput, ScheduleSlot } from '../../lib/types';

export const DAY_KEYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'] as const;

/** The slots of each day, Monday first, each day in the order of the list. */
export function dayColumns(slots: readonly ScheduleSlot[]): ScheduleSlot[][] {
  return DAY_KEYS.map((_, day) => slots.filter((slot) => slot.day_of_week === day));
}

/** A slot's muted line: its title, else the course title, then the room when set. */
export function slotLine(slot: ScheduleSlot): string {
  const name = slot.title || slot.course_title;
  return slot.room ? `${name} · ${slot.room}` : name;
}

export interface SlotForm {
  courseId: string;
  day: number;
  start: string;
  end: string;
  room: string;
  title: string;
}

/** The new slot of the add form; room and title are left out when empty. */
export function slotInput(form: SlotForm): CreateScheduleSlotInput {
  const input: CreateScheduleSlotInput = {
    course_id: form.courseId,
    day_of_week: Number(form.day),
    start_time: form.start,
    end_time: form.end,
  };
  if (form.room.trim()) input.room = form.room;
  if (form.title.trim()) input.title = form.title;
  return input;
}
