// @vitest-environment jsdom
import { mount, tick, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { auth } from '../../lib/stores/auth';
import { eventually } from '../../lib/testing/eventually';
import { installBridge, removeBridge, type Handler } from '../../lib/testing/fake_bridge';
import type { WhatsAppGroup, WhatsAppScheduledBroadcast } from '../../lib/types';
import GroupsPage from './GroupsPage.svelte';
import {
  joinRequestLine,
  participantEventLine,
  rosterMemberLine,
  scheduledResult,
  scheduledType,
  settingsEventLine,
  summarySent,
} from './groups_logic';

const groupRow = (over: Partial<WhatsAppGroup>): WhatsAppGroup => ({
  id: 'g1', course_id: 'c1', course_title: 'Science', name: 'Pupils', kind: 'students', member_count: 2, created_at: '2026-01-01T00:00:00+00:00',
  invite_link: null, external_name: null, external_group_id: null, native_status: null, creation_error: null, group_description: null, ...over,
});
const member = (id: string, phone: string | null, optedIn = true) => ({ user_id: id, name: `User ${id}`, role: 'student', phone, opted_in: optedIn });
const diff = { group_id: 'g1', native_available: true, halvorn_members: [], whatsapp_participants: [], matched_count: 1, only_in_halvorn: [], only_in_whatsapp: [{ wa_id: '15550009999' }], message: 'Roster compared.' };

function handlers(over: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    get_tenancy_context: () => ({ active_school_id: 's1', active_school_name: 'North', schools: [], is_org_admin: false }),
    get_whatsapp_business_settings: () => ({ configured: true, api_version: 'v21.0', phone_number_id: '1', access_token_set: true, webhook_verify_token_set: false, app_secret_set: false, webhook_url: null }),
    get_whatsapp_template_settings: () => ({ assignment_name: '', assignment_language: 'en', assignment_configured: false, group_invite_name: '', group_invite_language: 'en', group_invite_configured: false }),
    list_courses: () => [{ id: 'c1', code: 'SCI-101', title: 'Science' }, { id: 'c2', code: 'ART-1', title: 'Art' }],
    list_users: () => [{ id: 'u9', name: 'Ada', role: 'teacher' }],
    list_whatsapp_groups: (args) => (args.courseId === 'c1' ? [groupRow({ external_group_id: 'grp-1', native_status: 'active' }), groupRow({ id: 'g2', name: 'Own', kind: 'custom', member_count: 9 })] : []),
    list_whatsapp_group_members: () => [member('a', '+15550000001'), member('b', null, false)],
    get_whatsapp_group_link: () => null,
    list_whatsapp_outbound_messages: () => [],
    list_whatsapp_broadcast_summaries: () => [],
    get_whatsapp_group_roster_diff: () => diff,
    list_whatsapp_group_participant_events: () => [],
    list_whatsapp_group_settings_events: () => [],
    get_whatsapp_inbound_routing_settings: () => ({ enabled: false, course_id: null, topic_id: null, topic_title: null, pending_count: 0 }),
    list_whatsapp_inbound_messages: () => [],
    list_whatsapp_scheduled_broadcasts: () => [],
    ...over,
  };
}

let page: ReturnType<typeof mount> | null = null;

// Signs the role in through the session store, as the shell does, then opens the page.
async function openAs(role: string, table: Record<string, Handler>) {
  const calls = installBridge({ get_session: () => ({ id: `u-${role}`, email: '', name: role, role, phone: null, created_at: '' }), ...table });
  await auth.init();
  page = mount(GroupsPage, { target: document.body });
  return calls;
}
afterEach(() => {
  vi.restoreAllMocks();
  if (page) unmount(page);
  page = null;
  document.body.innerHTML = '';
  removeBridge();
});

const card = (name: string) => document.querySelector<HTMLElement>(`.${name}-card`);
const buttons = (within: HTMLElement | null) => [...(within?.querySelectorAll<HTMLButtonElement>('button') ?? [])].map((b) => b.textContent?.trim());
const button = (within: HTMLElement | null, text: string) => [...within!.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
}
const groupSelect = () => card('groups')!.querySelector<HTMLSelectElement>('select')!;

describe('groups page', () => {
  it('selects the first course and group, and offers each kind of group its own member actions', async () => {
    const calls = await openAs('admin', handlers());
    await eventually(() => expect(card('members')?.querySelectorAll('tbody tr')).toHaveLength(2));
    expect(calls.find((c) => c.command === 'list_whatsapp_groups')?.args).toEqual({ courseId: 'c1' });
    expect([...groupSelect().options].map((o) => o.textContent)).toEqual(['Pupils · students · 2 members', 'Own · custom · 9 members']);
    expect(document.querySelector('.api-badge')?.textContent).toBe('API connected');
    // A course group syncs from its course; its members are not added or removed by hand.
    expect(buttons(card('groups'))).toEqual(['Sync from course', 'Delete']);
    expect(card('members')!.querySelector('.add-member')).toBeNull();
    expect(buttons(card('members'))).toEqual([]);
    expect(card('members')!.querySelectorAll('tbody tr')[1].children[2].textContent).toBe('—');
    // Active native group, no invite template: no invites, the hint, and the native sync held until invites are unticked.
    expect(buttons(card('native'))).toEqual([]);
    expect(card('native')!.querySelector('.template-hint')).not.toBeNull();
    expect(button(card('roster'), 'Sync native roster').disabled).toBe(true);
    const invites = card('roster')!.querySelector<HTMLInputElement>('input[type=checkbox]')!;
    invites.click();
    await tick();
    expect(button(card('roster'), 'Sync native roster').disabled).toBe(false);
    expect(card('roster')!.querySelector('.only-whatsapp')?.textContent).toBe('15550009999');

    choose(groupSelect(), 'g2');
    await eventually(() => expect(buttons(card('groups'))).toEqual(['Delete']));
    expect(card('members')!.querySelector('.add-member')).not.toBeNull();
    expect(buttons(card('members'))).toEqual(['Add member', 'Remove', 'Remove']);
    expect(button(card('members'), 'Add member').disabled).toBe(true);
    // Nine members are too many for a native group.
    expect(button(card('native'), 'Create native group').disabled).toBe(true);
    expect(card('native')!.querySelector('.too-many')).not.toBeNull();
    expect(card('roster')).toBeNull();
  });

  it('draws a stored invite link only through the filter of material links, and stores only https ones', async () => {
    const calls = await openAs('admin', handlers({
      list_whatsapp_groups: () => [groupRow({ invite_link: 'javascript:alert(document.cookie)', native_status: 'manual' })],
    }));
    await eventually(() => expect(card('link')!.querySelector<HTMLInputElement>('input')!.value).toBe('javascript:alert(document.cookie)'));
    const links = () => [...document.querySelectorAll<HTMLAnchorElement>('a')].filter((a) => a.textContent?.trim() === 'Open group');
    expect(links()).toEqual([]);
    expect(buttons(card('link'))).toEqual(['Save link', 'Remove link']);

    button(card('link'), 'Save link').click();
    await eventually(() => expect(document.querySelector('.error')?.textContent).toBe('Enter the invite link as an https:// address, as WhatsApp gives it.'));
    expect(calls.some((c) => c.command === 'link_whatsapp_group')).toBe(false);

    const field = card('link')!.querySelector<HTMLInputElement>('input')!;
    field.value = 'https://chat.whatsapp.com/AbC';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    await tick();
    expect(links().map((a) => a.getAttribute('href'))).toEqual(['https://chat.whatsapp.com/AbC']);
  });

  it('lists another course\'s groups when the course changes, and hides the group cards without any', async () => {
    await openAs('admin', handlers());
    await eventually(() => expect(card('members')).not.toBeNull());
    choose(card('create')!.querySelector('select')!, 'c2');
    await eventually(() => expect(card('groups')!.textContent).toContain('No groups for this course yet.'));
    expect(card('members')).toBeNull();
    expect(card('native')).toBeNull();
    expect(card('inbound')).not.toBeNull();
  });

  it('reloads the comparison after approving join requests but not after rejecting them', async () => {
    const requests = [{ join_request_id: 'short', wa_id: '155', creation_timestamp: null }, { join_request_id: 'abcdefghijklmnop', wa_id: '156', creation_timestamp: null }];
    const calls = await openAs('admin', handlers({
      list_whatsapp_group_join_requests: () => requests,
      approve_whatsapp_group_join_requests: () => ({ sent: 2, failed: 0, skipped: 0, errors: [] }),
      reject_whatsapp_group_join_requests: () => ({ sent: 2, failed: 0, skipped: 0, errors: [] }),
    }));
    await eventually(() => expect(card('roster')).not.toBeNull());
    const diffs = () => calls.filter((c) => c.command === 'get_whatsapp_group_roster_diff').length;
    const before = diffs();

    button(card('roster'), 'Load requests').click();
    await eventually(() => expect([...card('roster')!.querySelectorAll('.join-requests li')].map((li) => li.textContent)).toEqual(['155 · short…', '156 · abcdefghijkl…']));
    button(card('roster'), 'Reject all').click();
    await eventually(() => expect(document.querySelector('.groups-success')?.textContent).toBe('Rejected 2 join request(s).'));
    expect(card('roster')!.querySelector('.join-requests')).toBeNull();
    expect(diffs()).toBe(before);

    button(card('roster'), 'Load requests').click();
    await eventually(() => expect(card('roster')!.querySelectorAll('.join-requests li')).toHaveLength(2));
    button(card('roster'), 'Approve all').click();
    await eventually(() => expect(document.querySelector('.groups-success')?.textContent).toBe('Approved 2 join request(s).'));
    expect(calls.find((c) => c.command === 'approve_whatsapp_group_join_requests')?.args).toEqual({ input: { group_id: 'g1', join_request_ids: ['short', 'abcdefghijklmnop'] } });
    await eventually(() => expect(diffs()).toBe(before + 1));
  });

  it('keeps the group cards working when the inbound replies cannot be read, and shows fixed texts for refusals', async () => {
    const calls = await openAs('admin', handlers({
      get_whatsapp_inbound_routing_settings: () => {
        throw 'no such table: whatsapp_inbound_messages';
      },
      set_whatsapp_consent: () => {
        throw 'User not found';
      },
      list_whatsapp_scheduled_broadcasts: () => [
        { id: 's1', group_id: 'g1', group_name: '', broadcast_kind: 'template', kind: 'assignment', scheduled_at: '2026-02-01T08:00:00+00:00', status: 'pending', result_sent: null, result_failed: null, error: null },
      ],
    }));
    await eventually(() => expect(card('inbound')!.querySelector('.card-load-failed')).not.toBeNull());
    expect(document.querySelector('.error:not(.card-load-failed)')).toBeNull();
    expect(button(card('inbound'), 'Save routing').disabled).toBe(true);
    expect(card('scheduled')!.querySelector('tbody td:nth-child(2)')?.textContent).toBe('g1');
    expect(buttons(card('scheduled'))).toEqual(['Run due now', 'Cancel']);

    card('members')!.querySelector<HTMLInputElement>('input[type=checkbox]')!.click();
    await eventually(() => expect(document.querySelector('.error:not(.card-load-failed)')?.textContent).toBe('Failed to update consent'));
    expect(calls.find((c) => c.command === 'set_whatsapp_consent')?.args).toEqual({ userId: 'a', optedIn: false });
    // The box shows what is stored again.
    await eventually(() => expect(card('members')!.querySelector<HTMLInputElement>('input[type=checkbox]')!.checked).toBe(true));
  });

  it('shows a failed native group creation as a failure, and the failure recorded on the group', async () => {
    const unreachable = "http://127.0.0.1:9/v21.0/1/groups: Couldn't connect to server";
    let attempted = false;
    const calls = await openAs('teacher', handlers({
      list_whatsapp_groups: () => [groupRow(attempted ? { native_status: 'failed', creation_error: unreachable } : {})],
      create_native_whatsapp_group: () => {
        attempted = true;
        return { group_id: 'g1', external_group_id: null, invite_link: null, native_status: 'failed', message: unreachable };
      },
    }));
    await eventually(() => expect(button(card('native'), 'Create native group').disabled).toBe(false));
    button(card('native'), 'Create native group').click();
    await eventually(() => expect(document.querySelector('.error:not(.card-load-failed)')?.textContent).toBe('Failed to create native group'));
    expect(document.querySelector('.groups-success')?.textContent ?? '').toBe('');
    expect(calls.find((c) => c.command === 'create_native_whatsapp_group')?.args).toEqual({ input: { group_id: 'g1', join_approval_mode: 'auto_approve' } });
    await eventually(() => expect(card('native')!.querySelector('.creation-error')?.textContent).toBe(unreachable));
    expect(card('native')!.textContent).toContain('Status: failed');
  });

  it('shows a teacher the consent without changing it and no inbound card, and asks for nothing inbound', async () => {
    const calls = await openAs('teacher', handlers());
    await eventually(() => expect(card('members')?.querySelectorAll('tbody tr')).toHaveLength(2));
    await eventually(() => expect(card('scheduled')?.querySelector('.empty')).not.toBeNull());
    const boxes = [...card('members')!.querySelectorAll<HTMLInputElement>('input[type=checkbox]')];
    expect(boxes.map((box) => [box.checked, box.disabled])).toEqual([[true, true], [false, true]]);
    expect(card('inbound')).toBeNull();
    expect(calls.filter((c) => c.command.includes('inbound'))).toEqual([]);
  });

  it('deletes a group only after confirming, then selects the first remaining one', async () => {
    let remaining = [groupRow({}), groupRow({ id: 'g2', name: 'Own', kind: 'custom' })];
    const answers = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true);
    const calls = await openAs('admin', handlers({
      list_whatsapp_groups: () => remaining,
      delete_whatsapp_group: (args) => {
        remaining = remaining.filter((g) => g.id !== args.groupId);
        return null;
      },
    }));
    await eventually(() => expect(card('members')).not.toBeNull());
    button(card('groups'), 'Delete').click();
    await tick();
    expect(answers).toHaveBeenCalledWith('Delete this contact group?');
    expect(calls.some((c) => c.command === 'delete_whatsapp_group')).toBe(false);
    button(card('groups'), 'Delete').click();
    await eventually(() => expect(document.querySelector('.groups-success')?.textContent).toBe('Group deleted.'));
    expect(groupSelect().value).toBe('g2');
  });
});

describe('groups page lines', () => {
  it('shows each event, request, member and broadcast as its parts say', () => {
    const participant = { id: 'p', group_id: 'g', external_group_id: null, reason: null, join_request_id: null, received_at: '' };
    expect(participantEventLine({ ...participant, event_type: 'join', direction: 'in', wa_id: '155' }, 'T')).toBe('T · join (in) · 155');
    expect(participantEventLine({ ...participant, event_type: 'leave', direction: null, wa_id: null }, 'T')).toBe('T · leave');
    const setting = { id: 's', group_id: 'g', external_group_id: null, received_at: '' };
    const settings: [Partial<Parameters<typeof settingsEventLine>[0]>, string][] = [
      [{ event_type: 'group_settings_update', setting_kind: 'subject', setting_value: 'New', update_successful: true, error_summary: null }, 'T · group_settings_update · subject · New · ok'],
      [{ event_type: 'group_settings_update', setting_kind: null, setting_value: null, update_successful: false, error_summary: 'denied' }, 'T · group_settings_update · failed: denied'],
      [{ event_type: 'group_settings_update', setting_kind: null, setting_value: null, update_successful: false, error_summary: null }, 'T · group_settings_update · failed'],
      [{ event_type: 'group_status_update', setting_kind: null, setting_value: 'suspended', update_successful: null, error_summary: null }, 'T · group_status_update · suspended'],
    ];
    for (const [event, line] of settings) expect(settingsEventLine({ ...setting, ...event } as Parameters<typeof settingsEventLine>[0], 'T')).toBe(line);
    expect(joinRequestLine({ join_request_id: 'abc', wa_id: '1', creation_timestamp: null })).toBe('1 · abc…');
    expect(rosterMemberLine({ user_id: 'u', name: 'Ada', phone: null, normalized_phone: null })).toBe('Ada');
    expect(rosterMemberLine({ user_id: 'u', name: 'Ada', phone: '555', normalized_phone: '1555' })).toBe('Ada (555)');
    expect(summarySent({ sent: 3, pending: 2 } as Parameters<typeof summarySent>[0])).toBe(5);
    const broadcast = (over: Partial<WhatsAppScheduledBroadcast>) => ({ broadcast_kind: 'text', kind: null, status: 'pending', result_sent: null, result_failed: null, error: null, ...over }) as WhatsAppScheduledBroadcast;
    expect(scheduledResult(broadcast({ status: 'sent' }))).toBe('0 sent, 0 failed');
    expect(scheduledResult(broadcast({ status: 'sent', result_sent: 4, result_failed: 1 }))).toBe('4 sent, 1 failed');
    expect(scheduledResult(broadcast({ status: 'failed', error: 'Group not found' }))).toBe('Group not found');
    expect(scheduledResult(broadcast({}))).toBe('—');
    expect(scheduledType(broadcast({ broadcast_kind: 'template', kind: 'assignment' }))).toBe('template · assignment');
    expect(scheduledType(broadcast({}))).toBe('text');
  });
});
