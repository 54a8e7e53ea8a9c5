// The share dialog's own rules, apart from its view: when the assignment
// template may be used, what the status line says after a send, and the
// schedule field's times.
import { dateTimeForField } from '../format';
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

/** The schedule field's first value: one hour after `now`, to the minute, in the interface's language. */
export function defaultScheduleTime(now: Date): string {
  return dateTimeForField(new Date(now.getTime() + 60 * 60 * 1000));
}
