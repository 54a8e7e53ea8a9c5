// The groups page's display rules that are not about the screen: the lines
// its lists show and the limits its buttons follow.
import { fill, forCount, t, textOr } from '../../lib/i18n.svelte';
import type {
  WhatsAppBroadcastSummary,
  WhatsAppGroup,
  WhatsAppGroupLink,
  WhatsAppGroupParticipantEvent,
  WhatsAppGroupSettingsEvent,
  WhatsAppJoinRequest,
  WhatsAppOutboundMessage,
  WhatsAppRosterMember,
  WhatsAppScheduledBroadcast,
} from '../../lib/types';

/** The most members a native group may start with. */
export const NATIVE_GROUP_MAX_MEMBERS = 8;

export function mayCreateNativeGroup(group: WhatsAppGroup): boolean {
  return group.member_count <= NATIVE_GROUP_MAX_MEMBERS;
}

/** "{name} · {kind} · {count} members" */
export function groupOption(group: WhatsAppGroup): string {
  return fill(forCount('groups.list.option', group.member_count), { name: group.name, kind: group.kind, count: group.member_count });
}

/** "{code} — {title}" */
export function courseOption(course: { code: string; title: string }): string {
  return `${course.code} — ${course.title}`;
}

/** The linked chat's fields: the link row's, else the group row's, else empty. */
export function linkFields(link: WhatsAppGroupLink | null, group: WhatsAppGroup): { inviteLink: string; groupName: string } {
  return {
    inviteLink: link?.invite_link || group.invite_link || '',
    groupName: link?.external_name || group.external_name || '',
  };
}

/** A member missing from the native group: the name, and the phone in brackets when there is one. */
export function rosterMemberLine(member: WhatsAppRosterMember): string {
  return member.phone ? `${member.name} (${member.phone})` : member.name;
}

/** The wa_id and the first 12 characters of the request's id, always followed by "…". */
export function joinRequestLine(request: WhatsAppJoinRequest): string {
  return `${request.wa_id} · ${request.join_request_id.slice(0, 12)}…`;
}

export function participantEventLine(event: WhatsAppGroupParticipantEvent, time: string): string {
  let line = `${time} · ${event.event_type}`;
  if (event.direction) line += ` (${event.direction})`;
  if (event.wa_id) line += ` · ${event.wa_id}`;
  return line;
}

/** A settings event; its outcome only when the event says one (neither "ok" nor "failed" when unknown). */
export function settingsEventLine(event: WhatsAppGroupSettingsEvent, time: string): string {
  let line = `${time} · ${event.event_type}`;
  if (event.setting_kind) line += ` · ${event.setting_kind}`;
  if (event.setting_value) line += ` · ${event.setting_value}`;
  if (event.update_successful === false) {
    line += ` · ${t('groups.roster.failed')}`;
    if (event.error_summary) line += `: ${event.error_summary}`;
  } else if (event.update_successful === true) line += ` · ${t('groups.roster.ok')}`;
  return line;
}

/** What the "Sent" column counts: the messages sent and those still waiting for their status. */
export function summarySent(summary: WhatsAppBroadcastSummary): number {
  return summary.sent + summary.pending;
}

/** The recipient of an outbound message: the user's name, else the number. */
export function recipientOf(message: WhatsAppOutboundMessage): string {
  return message.user_name || message.phone;
}

/** A time in the local form, or "—" when there is none. */
export function timeOrDash(value: string | null, local: (value: string) => string): string {
  return value ? local(value) : '—';
}

export function scheduledType(broadcast: WhatsAppScheduledBroadcast): string {
  const kind = (value: string) => textOr(`words.kinds.${value}`, value);
  return broadcast.kind ? `${kind(broadcast.broadcast_kind)} · ${kind(broadcast.kind)}` : kind(broadcast.broadcast_kind);
}

/** The counts of a sent broadcast (0 when none were recorded), else its error, else "—". */
export function scheduledResult(broadcast: WhatsAppScheduledBroadcast): string {
  if (broadcast.status !== 'sent') return broadcast.error || '—';
  const sent = broadcast.result_sent ?? 0;
  const failed = broadcast.result_failed ?? 0;
  return `${fill(forCount('groups.scheduled.sentCount', sent), { sent })}, ${fill(forCount('groups.scheduled.failedCount', failed), { failed })}`;
}
