// The share dialog's own rules, apart from its view: when the assignment
// template may be used, what the status line says after a send, and the
// schedule field's times.
import type { WhatsAppSendResult, WhatsAppShareInput } from '../types';

export interface ShareTarget {
  kind: string;
  courseId?: string | null;
  assignmentId?: string | null;
  announcementId?: string | null;
}

/** The kinds that share an assignment. */
export function sharesAssignment(kind: string): boolean {
  return kind === 'task' || kind === 'assignment';
}

/** The assignment reminder template needs an assignment, a configured API and template, and a group. */
export function templateUsable(
  target: ShareTarget,
  flags: { businessConfigured: boolean; templateConfigured: boolean },
  groupId: string,
): boolean {
  return sharesAssignment(target.kind) && !!target.assignmentId && flags.businessConfigured && flags.templateConfigured && !!groupId;
}

/** The record the share is built from; keys without a value are left out. */
export function shareInput(target: ShareTarget, groupId: string): WhatsAppShareInput {
  const input: WhatsAppShareInput = { kind: target.kind };
  if (target.assignmentId) input.assignment_id = target.assignmentId;
  if (target.announcementId) input.announcement_id = target.announcementId;
  if (groupId) input.group_id = groupId;
  return input;
}

/** A send's counts as the status line gives them, followed by at most its first two errors. */
export function sendSummary(counts: string, result: WhatsAppSendResult): string {
  const errors = result.errors.slice(0, 2).join('; ');
  return errors ? `${counts} ${errors}` : counts;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** A time in the form of a local date-time field: local date and time, cut to minutes. */
export function localFieldTime(at: Date): string {
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

/** The schedule field's first value: one hour after `now`. */
export function defaultScheduleTime(now: Date): string {
  return localFieldTime(new Date(now.getTime() + 60 * 60 * 1000));
}

/** A local date-time field's value as a UTC time with milliseconds and "Z"; null when it names no time. */
export function fieldTimeAsUtc(value: string): string | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?$/.test(value)) return null;
  const at = new Date(value);
  return Number.isNaN(at.getTime()) ? null : at.toISOString();
}
