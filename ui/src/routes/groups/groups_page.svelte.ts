// The groups page's state and the calls behind it: the one full load that
// fills every card, and each card's actions. Failures show the action's own
// fixed text; an error raised on the page's side shows its message.
import { api, failureMessage } from '../../lib/api';
import { safeHref } from '../../lib/content/content';
import { coreText, fill, t } from '../../lib/i18n.svelte';
import type {
  CourseRow,
  User,
  WhatsAppBroadcastSummary,
  WhatsAppGroup,
  WhatsAppGroupMember,
  WhatsAppGroupParticipantEvent,
  WhatsAppGroupSettingsEvent,
  WhatsAppInboundMessage,
  WhatsAppInboundRoutingSettings,
  WhatsAppJoinRequest,
  WhatsAppOutboundMessage,
  WhatsAppRosterDiff,
  WhatsAppScheduledBroadcast,
} from '../../lib/types';
import { linkFields } from './groups_logic';

export class GroupsPage {
  error = $state('');
  success = $state('');

  apiConfigured = $state(false);
  inviteTemplateConfigured = $state(false);
  courses = $state<CourseRow[]>([]);
  users = $state<User[]>([]);
  selectedCourseId = $state('');
  newName = $state('');
  newKind = $state('students');
  groups = $state<WhatsAppGroup[]>([]);
  selectedGroupId = $state('');
  members = $state<WhatsAppGroupMember[]>([]);
  userToAdd = $state('');
  inviteLink = $state('');
  groupName = $state('');
  /** The invite link as "Open group" may draw it: through the filter of material links; none for any other. */
  get inviteHref(): string | null {
    return safeHref(this.inviteLink);
  }

  joinApproval = $state('auto_approve');
  diff = $state<WhatsAppRosterDiff | null>(null);
  sendInvites = $state(true);
  removeOrphans = $state(false);
  joinRequests = $state<WhatsAppJoinRequest[]>([]);
  participantEvents = $state<WhatsAppGroupParticipantEvent[]>([]);
  settingsEvents = $state<WhatsAppGroupSettingsEvent[]>([]);

  outbound = $state<WhatsAppOutboundMessage[]>([]);
  summaries = $state<WhatsAppBroadcastSummary[]>([]);
  routing = $state<WhatsAppInboundRoutingSettings | null>(null);
  routingEnabled = $state(false);
  routingCourse = $state('');
  inbound = $state<WhatsAppInboundMessage[]>([]);
  scheduled = $state<WhatsAppScheduledBroadcast[]>([]);
  /** Whether the school-wide cards could read their rows; their failure spoils nothing else. */
  inboundFailed = $state(false);
  scheduledFailed = $state(false);

  /**
   * Consent and everything inbound are an administrator's: for anybody else
   * the inbound card is not shown and the consent boxes only show.
   */
  constructor(readonly isAdmin: boolean) {}

  // A load started later supersedes an earlier one still running, so a slow
  // answer for the group selected before never fills the cards.
  #generation = 0;

  get selectedGroup(): WhatsAppGroup | undefined {
    return this.groups.find((group) => group.id === this.selectedGroupId);
  }

  #clearGroup(): void {
    this.selectedGroupId = '';
    this.members = [];
    this.outbound = [];
    this.summaries = [];
    this.#clearNative();
    this.joinRequests = [];
  }

  #clearNative(): void {
    this.diff = null;
    this.participantEvents = [];
    this.settingsEvents = [];
  }

  #fail(reason: unknown, fallbackKey: string): void {
    this.error = failureMessage(reason, t(fallbackKey));
  }

  /** Runs an action after clearing both lines; its failure shows its own text and ends it. */
  async #act(action: () => Promise<void>, fallbackKey: string): Promise<void> {
    this.error = '';
    this.success = '';
    try {
      await action();
    } catch (reason) {
      this.#fail(reason, fallbackKey);
    }
  }

  async fullLoad(): Promise<void> {
    const generation = ++this.#generation;
    const current = () => generation === this.#generation;
    this.error = '';
    this.success = '';
    try {
      const [business, templates] = [await api.getWhatsAppBusinessSettings(), await api.getWhatsAppTemplateSettings()];
      const [courses, users] = [await api.listCourses(), await api.listUsers()];
      if (!current()) return;
      this.apiConfigured = business.configured;
      this.inviteTemplateConfigured = templates.group_invite_configured;
      this.courses = courses;
      this.users = users;
      if (!this.selectedCourseId && courses.length > 0) this.selectedCourseId = courses[0].id;
      const groups = await api.listWhatsAppGroups(this.selectedCourseId || null);
      if (!current()) return;
      this.groups = groups;
      if (!this.selectedGroup) this.#clearGroup();
      if (!this.selectedGroupId && groups.length > 0) this.selectedGroupId = groups[0].id;
      const group = this.selectedGroup;
      if (group) {
        const members = await api.listWhatsAppGroupMembers(group.id);
        const link = await api.getWhatsAppGroupLink(group.id);
        if (!current()) return;
        this.members = members;
        ({ inviteLink: this.inviteLink, groupName: this.groupName } = linkFields(link, group));
        await this.loadDelivery();
        if (group.external_group_id) await this.loadNative(group.id);
        else this.#clearNative();
      }
    } catch (reason) {
      if (current()) this.#fail(reason, 'groups.loadFailed');
      return;
    }
    if (current()) await this.loadInbound();
  }

  /** The selected group's outbound messages and broadcast summaries. */
  async loadDelivery(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) {
      this.outbound = [];
      this.summaries = [];
      return;
    }
    this.outbound = await api.listWhatsAppOutboundMessages(group, 30);
    this.summaries = await api.listWhatsAppBroadcastSummaries(group, 15);
  }

  async loadDiff(groupId: string): Promise<void> {
    try {
      this.diff = await api.getWhatsAppGroupRosterDiff(groupId);
    } catch (reason) {
      this.#fail(reason, 'groups.roster.compareFailed');
    }
  }

  /** The comparison and the webhook's recent events; an event list that fails stays empty. */
  async loadNative(groupId: string): Promise<void> {
    await this.loadDiff(groupId);
    this.participantEvents = await api.listWhatsAppGroupParticipantEvents(groupId, 20).catch(() => []);
    this.settingsEvents = await api.listWhatsAppGroupSettingsEvents(groupId, 20).catch(() => []);
  }

  /**
   * The school-wide cards: routing, received messages and scheduled sends.
   * Each reads on its own, so that one failing leaves the other and the
   * group's cards as they are; a card that failed says so and offers no save.
   */
  async loadInbound(): Promise<void> {
    if (this.isAdmin) await this.#loadReplies();
    try {
      this.scheduled = await api.listWhatsAppScheduledBroadcasts(null, 30);
      this.scheduledFailed = false;
    } catch {
      this.scheduledFailed = true;
    }
  }

  async #loadReplies(): Promise<void> {
    try {
      const routing = await api.getWhatsAppInboundRoutingSettings();
      this.routing = routing;
      this.routingEnabled = routing.enabled;
      this.routingCourse = routing.course_id ?? '';
      this.inbound = await api.listWhatsAppInboundMessages(null, 30);
      this.inboundFailed = false;
    } catch {
      this.inboundFailed = true;
    }
  }

  /** After the course of "Create group" changed: that course's groups, its first selected. */
  courseChanged(): Promise<void> {
    this.#clearGroup();
    return this.fullLoad();
  }

  groupChanged(): Promise<void> {
    this.joinRequests = [];
    return this.fullLoad();
  }

  /** Runs the full load, then shows the action's success text (the action did succeed). */
  async #thenLoad(successText: string): Promise<void> {
    await this.fullLoad();
    this.success = successText;
  }

  createGroup(): Promise<void> {
    const name = this.newName.trim();
    if (!this.selectedCourseId || !name) return Promise.resolve();
    return this.#act(async () => {
      await api.createWhatsAppGroup({ course_id: this.selectedCourseId, name, kind: this.newKind });
      this.newName = '';
      await this.#thenLoad(t('groups.create.created'));
    }, 'groups.create.failed');
  }

  deleteGroup(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group || !confirm(t('groups.list.confirmDelete'))) return Promise.resolve();
    return this.#act(async () => {
      await api.deleteWhatsAppGroup(group);
      this.#clearGroup();
      await this.#thenLoad(t('groups.list.deleted'));
    }, 'groups.list.deleteFailed');
  }

  syncMembers(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      const count = await api.syncWhatsAppGroupMembers(group);
      this.members = await api.listWhatsAppGroupMembers(group);
      await this.#thenLoad(fill(t('groups.list.synced'), { n: count }));
    }, 'groups.list.syncFailed');
  }

  addMember(): Promise<void> {
    const group = this.selectedGroupId;
    const user = this.userToAdd;
    if (!group || !user) return Promise.resolve();
    return this.#act(async () => {
      await api.addWhatsAppGroupMember(group, user);
      this.userToAdd = '';
      this.members = await api.listWhatsAppGroupMembers(group);
      await this.fullLoad();
    }, 'groups.members.addFailed');
  }

  removeMember(userId: string): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      await api.removeWhatsAppGroupMember(group, userId);
      this.members = await api.listWhatsAppGroupMembers(group);
      await this.fullLoad();
    }, 'groups.members.removeFailed');
  }

  setConsent(userId: string, optedIn: boolean): Promise<void> {
    const group = this.selectedGroupId;
    if (!this.isAdmin) return Promise.resolve();
    return this.#act(async () => {
      try {
        await api.setWhatsAppConsent(userId, optedIn);
      } finally {
        // The boxes show what is stored, also after a refusal.
        if (group) this.members = await api.listWhatsAppGroupMembers(group);
      }
    }, 'groups.members.consentFailed');
  }

  saveLink(): Promise<void> {
    const group = this.selectedGroupId;
    const link = this.inviteLink.trim();
    if (!group || !link) return Promise.resolve();
    const name = this.groupName.trim();
    return this.#act(async () => {
      // Only https invite links are stored; the page says so before asking.
      if (!/^https:\/\/[^/?#\s]/i.test(link)) throw new Error(t('groups.link.httpsOnly'));
      await api.linkWhatsAppGroup({ group_id: group, invite_link: link, ...(name ? { external_name: name } : {}) });
      await this.#thenLoad(t('groups.link.saved'));
    }, 'groups.link.saveFailed');
  }

  removeLink(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      await api.unlinkWhatsAppGroup(group);
      this.inviteLink = '';
      this.groupName = '';
      await this.#thenLoad(t('groups.link.removed'));
    }, 'groups.link.removeFailed');
  }

  createNative(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      const result = await api.createNativeWhatsAppGroup({ group_id: group, join_approval_mode: this.joinApproval });
      if (result.native_status === 'failed') {
        // Not created: the group now shows its failed status and why, and the
        // page the failure, never the reason as a success line.
        await this.fullLoad();
        throw result.message;
      }
      await this.#thenLoad(coreText(result.native_status === 'active' ? 'nativeCreated' : 'nativeCreatedWithoutLink'));
    }, 'groups.native.createFailed');
  }

  refreshNative(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      const result = await api.refreshNativeWhatsAppGroup(group);
      await this.#thenLoad(coreText('inviteRefreshed'));
    }, 'groups.native.refreshFailed');
  }

  sendGroupInvites(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      const result = await api.sendWhatsAppGroupInvites({ group_id: group });
      this.success = fill(t('groups.native.invitesSent'), { sent: result.sent, failed: result.failed, skipped: result.skipped });
      await this.loadDelivery();
    }, 'groups.native.invitesFailed');
  }

  compareRoster(): Promise<void> {
    return this.selectedGroupId ? this.loadDiff(this.selectedGroupId) : Promise.resolve();
  }

  syncRosterFromCourse(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      await api.syncWhatsAppGroupMembers(group);
      this.members = await api.listWhatsAppGroupMembers(group);
      this.diff = await api.getWhatsAppGroupRosterDiff(group);
      await this.#thenLoad(t('groups.roster.synced'));
    }, 'groups.roster.syncFailed');
  }

  /** Invites wanted without a template to send them with cannot run. */
  get nativeSyncBlocked(): boolean {
    return this.sendInvites && !this.inviteTemplateConfigured;
  }

  syncNativeRoster(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group || this.nativeSyncBlocked) return Promise.resolve();
    return this.#act(async () => {
      const result = await api.syncNativeWhatsAppGroupRoster({
        group_id: group,
        send_invites: this.sendInvites,
        remove_orphans: this.removeOrphans,
      });
      this.diff = result.diff;
      this.success = result.message;
      await this.loadDelivery();
    }, 'groups.roster.syncNativeFailed');
  }

  loadJoinRequests(): Promise<void> {
    const group = this.selectedGroupId;
    if (!group) return Promise.resolve();
    return this.#act(async () => {
      this.joinRequests = await api.listWhatsAppGroupJoinRequests(group);
    }, 'groups.roster.loadRequestsFailed');
  }

  answerJoinRequests(approve: boolean): Promise<void> {
    const group = this.selectedGroupId;
    const ids = this.joinRequests.map((request) => request.join_request_id);
    if (!group || ids.length === 0) return Promise.resolve();
    return this.#act(
      async () => {
        const input = { group_id: group, join_request_ids: ids };
        if (approve) await api.approveWhatsAppGroupJoinRequests(input);
        else await api.rejectWhatsAppGroupJoinRequests(input);
        this.success = fill(t(approve ? 'groups.roster.approved' : 'groups.roster.rejected'), { n: ids.length });
        this.joinRequests = [];
        if (approve) await this.loadDiff(group);
      },
      approve ? 'groups.roster.approveFailed' : 'groups.roster.rejectFailed',
    );
  }

  saveRouting(): Promise<void> {
    if (this.inboundFailed) return Promise.resolve();
    return this.#act(async () => {
      this.routing = await api.setWhatsAppInboundRoutingSettings({ enabled: this.routingEnabled, course_id: this.routingCourse });
      this.success = t('groups.inbound.saved');
    }, 'groups.inbound.saveFailed');
  }

  routeMessage(id: string): Promise<void> {
    return this.#act(async () => {
      await api.routeWhatsAppInboundMessage(id);
      await this.loadInbound();
      this.success = t('groups.inbound.routed');
    }, 'groups.inbound.routeFailed');
  }

  ignoreMessage(id: string): Promise<void> {
    return this.#act(async () => {
      await api.ignoreWhatsAppInboundMessage(id);
      await this.loadInbound();
    }, 'groups.inbound.ignoreFailed');
  }

  cancelScheduled(id: string): Promise<void> {
    return this.#act(async () => {
      await api.cancelWhatsAppScheduledBroadcast(id);
      await this.loadInbound();
      this.success = t('groups.scheduled.cancelled');
    }, 'groups.scheduled.cancelFailed');
  }

  runDue(): Promise<void> {
    return this.#act(async () => {
      const result = await api.runDueWhatsAppScheduledBroadcasts();
      await this.loadInbound();
      if (this.selectedGroupId) await this.loadDelivery();
      this.success = fill(t('groups.scheduled.processed'), { n: result.processed });
    }, 'groups.scheduled.runFailed');
  }
}
