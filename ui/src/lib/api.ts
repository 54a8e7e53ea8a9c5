// The command client: every call from a page to the core goes through
// `invokeCommand`, which hands one command name and one argument object to
// the desktop shell's bridge. This file is the only place that touches it.
import { t } from './i18n.svelte';
import type {
  AddSchoolMemberInput,
  AiLabConfig,
  AiLabResolution,
  AnalyticsReport,
  Announcement,
  AssignmentRow,
  AssignmentRubric,
  AutoBackupFile,
  AutoBackupSettings,
  AutoBackupStatus,
  BackupPayload,
  BatchSendResult,
  CaptureSession,
  CashbookEntry,
  CashbookSettings,
  CashbookSummary,
  Certificate,
  ClassSessionSummary,
  ConnectionTestResult,
  CourseMaterial,
  CourseRow,
  CreateAnnouncementInput,
  CreateAssignmentInput,
  CreateCaptureSessionInput,
  CreateCashbookEntryInput,
  CreateCourseInput,
  CreateForumPostInput,
  CreateForumTopicInput,
  CreateLtiToolInput,
  CreateMaterialInput,
  CreateNativeWhatsAppGroupInput,
  CreateQuizInput,
  CreateQuizQuestionInput,
  CreateScheduleSlotInput,
  CreateSchoolInput,
  CreateSessionPollInput,
  CreateUserInput,
  CreateWhatsAppGroupInput,
  CreateWhatsAppScheduledBroadcastInput,
  DashboardStats,
  DigestEmailResult,
  DigestEmailSettings,
  DigestEmailStatus,
  EmailLogEntry,
  EnrollStudentInput,
  EnrollmentRow,
  ForumPost,
  ForumTopic,
  GradeQuizAttemptInput,
  GradeSubmissionInput,
  Gradebook,
  HelpInfo,
  HubCheckIn,
  HubStatus,
  IssueCertificateInput,
  LabCompletion,
  LectureEntry,
  LinkParentInput,
  LinkWhatsAppGroupInput,
  LoginInput,
  LtiToolRow,
  ManageWhatsAppJoinRequestsInput,
  MyCourseView,
  OneRosterImportResult,
  OpenStaxBook,
  ParentChildSummary,
  ParentDigest,
  ParentGradeRow,
  PeerSyncResult,
  PollResults,
  PushLogEntry,
  PushReminderStatus,
  PushSettingsView,
  QuizAttemptDetail,
  QuizAttemptRow,
  QuizDetail,
  QuizQuestionRow,
  QuizRow,
  SaveAssignmentRubricInput,
  SaveCashbookSettingsInput,
  SaveGradeInput,
  SavePushSettingsInput,
  SaveSmtpSettingsInput,
  SaveWhatsAppBusinessSettingsInput,
  SaveWhatsAppComplianceSettingsInput,
  SaveWhatsAppInboundRoutingSettingsInput,
  SaveWhatsAppTemplateSettingsInput,
  ScheduleSlot,
  SetUserPasswordInput,
  School,
  SchoolMember,
  SendParentDigestEmailInput,
  SendWhatsAppBroadcastInput,
  SendWhatsAppGroupInvitesInput,
  SendWhatsAppTemplateBroadcastInput,
  SettingKeyRule,
  SmtpSettingsView,
  StartHubInput,
  StudentDashboard,
  SubmissionRow,
  SubmitMyAssignmentInput,
  SyncNativeWhatsAppGroupRosterInput,
  SyncServerStatus,
  TenancyContext,
  TestPushInput,
  UiPreferences,
  UpdateSchoolInput,
  UpdateUserPhoneInput,
  User,
  VideoStatus,
  WhatsAppBroadcastSummary,
  WhatsAppBusinessSettings,
  WhatsAppComplianceSettings,
  WhatsAppConnectionTest,
  WhatsAppConsentLogEntry,
  WhatsAppGdprExport,
  WhatsAppGroup,
  WhatsAppGroupLink,
  WhatsAppGroupMember,
  WhatsAppGroupParticipantEvent,
  WhatsAppGroupSettingsEvent,
  WhatsAppInboundMessage,
  WhatsAppInboundRoutingSettings,
  WhatsAppJoinRequest,
  WhatsAppMessageStatusEvent,
  WhatsAppNativeGroupResult,
  WhatsAppOutboundMessage,
  WhatsAppRosterDiff,
  WhatsAppRosterSyncResult,
  WhatsAppScheduledBroadcast,
  WhatsAppScheduledRunResult,
  WhatsAppSendResult,
  WhatsAppShare,
  WhatsAppShareInput,
  WhatsAppTemplatePreview,
  WhatsAppTemplateSettings,
} from './types';

/** A file for the desktop to save: its content as text, or its bytes in base64, and the save dialog's texts. */
export interface FileToSave {
  name: string;
  text?: string;
  base64?: string;
  title: string;
  accept: string;
  cancel: string;
}

/** What the desktop shell (or a test host) injects into the page. */
export interface HalvornBridge {
  invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  /** The desktop's own save dialog: the saved file's path, or null when the user cancelled. */
  save?(file: FileToSave): Promise<string | null>;
}

declare global {
  interface Window {
    __HALVORN__?: HalvornBridge;
  }
}

/**
 * Calls one command. Resolves with the command's parsed JSON answer; rejects
 * with what the bridge rejected with: the core's message as a plain string
 * for a refusal, or an `Error` raised on the page's side.
 */
export function invokeCommand<T>(
  command: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  // Looked up at call time so that a bridge injected after this module loaded is found.
  const bridge = typeof window === 'undefined' ? undefined : window.__HALVORN__;
  if (!bridge || typeof bridge.invoke !== 'function')
    return Promise.reject(new Error(t('bridgeMissing')));
  return new Promise<T>((resolve) => resolve(bridge.invoke(command, args, options) as Promise<T>));
}

/**
 * The text a page shows for a failed call: the message of an error raised on
 * the page's side, otherwise the page's own fixed text for the action, so that
 * the core's refusal texts do not reach the screen.
 */
export function failureMessage(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}

export const api = {
  login: (input: LoginInput) =>
    invokeCommand<User>('login', { input }),
  logout: () =>
    invokeCommand<null>('logout'),
  getSession: () =>
    invokeCommand<User | null>('get_session'),
  getDashboardStats: () =>
    invokeCommand<DashboardStats>('get_dashboard_stats'),
  listUsers: () =>
    invokeCommand<User[]>('list_users'),
  listStudents: () =>
    invokeCommand<User[]>('list_students'),
  createUser: (input: CreateUserInput) =>
    invokeCommand<User>('create_user', { input }),
  listCourses: () =>
    invokeCommand<CourseRow[]>('list_courses'),
  createCourse: (input: CreateCourseInput) =>
    invokeCommand<CourseRow>('create_course', { input }),
  listAssignments: (courseId: string) =>
    invokeCommand<AssignmentRow[]>('list_assignments', { courseId }),
  createAssignment: (input: CreateAssignmentInput) =>
    invokeCommand<AssignmentRow>('create_assignment', { input }),
  getGradebook: (courseId: string) =>
    invokeCommand<Gradebook>('get_gradebook', { courseId }),
  saveGrade: (assignmentId: string, studentId: string, points?: number | null, feedback?: string | null) =>
    invokeCommand<null>('save_grade', { input: { assignment_id: assignmentId, student_id: studentId, points: points ?? null, feedback: feedback ?? null } satisfies SaveGradeInput }),
  exportGradebookCsv: (courseId: string) =>
    invokeCommand<string>('export_gradebook_csv', { courseId }),
  listEnrollments: (courseId: string) =>
    invokeCommand<EnrollmentRow[]>('list_enrollments', { courseId }),
  enrollStudent: (courseId: string, studentId: string) =>
    invokeCommand<EnrollmentRow>('enroll_student', { input: { course_id: courseId, student_id: studentId } satisfies EnrollStudentInput }),
  unenrollStudent: (enrollmentId: string) =>
    invokeCommand<null>('unenroll_student', { enrollmentId }),
  listMaterials: (courseId: string) =>
    invokeCommand<CourseMaterial[]>('list_materials', { courseId }),
  createMaterial: (input: CreateMaterialInput) =>
    invokeCommand<CourseMaterial>('create_material', { input }),
  deleteMaterial: (materialId: string) =>
    invokeCommand<null>('delete_material', { materialId }),
  listOpenStaxBooks: (subject?: string | null) =>
    invokeCommand<OpenStaxBook[]>('list_openstax_books', { subject: subject ?? null }),
  listCourseLectures: (courseId: string) =>
    invokeCommand<LectureEntry[]>('list_course_lectures', { courseId }),
  createCaptureSession: (input: CreateCaptureSessionInput) =>
    invokeCommand<CaptureSession>('create_capture_session', { input }),
  getCaptureSession: (sessionId: string) =>
    invokeCommand<CaptureSession>('get_capture_session', { sessionId }),
  attachCaptureSession: (sessionId: string, title?: string | null) =>
    invokeCommand<CourseMaterial>('attach_capture_session', { sessionId, title: title ?? null }),
  markMaterialLabComplete: (materialId: string) =>
    invokeCommand<LabCompletion>('mark_material_lab_complete', { materialId }),
  getTessivoConfig: () =>
    invokeCommand<AiLabConfig>('get_tessivo_config'),
  saveTessivoBaseUrl: (baseUrl: string) =>
    invokeCommand<AiLabConfig>('save_tessivo_base_url', { baseUrl }),
  resolveMaterialAiLab: (courseCode: string, courseTitle: string, materialTitle: string, subjects?: string[] | null) =>
    invokeCommand<AiLabResolution>('resolve_material_ai_lab', { courseCode, courseTitle, materialTitle, subjects: subjects ?? null }),
  listAnnouncements: (courseId?: string | null) =>
    invokeCommand<Announcement[]>('list_announcements', { courseId: courseId ?? null }),
  createAnnouncement: (input: CreateAnnouncementInput) =>
    invokeCommand<Announcement>('create_announcement', { input }),
  deleteAnnouncement: (id: string) =>
    invokeCommand<null>('delete_announcement', { id }),
  listForumTopics: (courseId: string) =>
    invokeCommand<ForumTopic[]>('list_forum_topics', { courseId }),
  listForumPosts: (topicId: string) =>
    invokeCommand<ForumPost[]>('list_forum_posts', { topicId }),
  createForumTopic: (input: CreateForumTopicInput) =>
    invokeCommand<ForumTopic>('create_forum_topic', { input }),
  createForumPost: (input: CreateForumPostInput) =>
    invokeCommand<ForumPost>('create_forum_post', { input }),
  exportBackup: () =>
    invokeCommand<BackupPayload>('export_backup'),
  importBackup: (payload: BackupPayload) =>
    invokeCommand<null>('import_backup', { payload }),
  getSetting: (key: string) =>
    invokeCommand<string | null>('get_setting', { key }),
  setSetting: (key: string, value: string) =>
    invokeCommand<null>('set_setting', { key, value }),
  listSettingKeys: () =>
    invokeCommand<SettingKeyRule[]>('list_setting_keys'),
  importOnerosterCsv: (csv: string) =>
    invokeCommand<OneRosterImportResult>('import_oneroster_csv', { csv }),
  listLtiTools: () =>
    invokeCommand<LtiToolRow[]>('list_lti_tools'),
  createLtiTool: (input: CreateLtiToolInput) =>
    invokeCommand<LtiToolRow>('create_lti_tool', { input }),
  deleteLtiTool: (id: string) =>
    invokeCommand<null>('delete_lti_tool', { id }),
  getLtiLaunchUrl: (toolId: string, courseId: string) =>
    invokeCommand<string>('get_lti_launch_url', { toolId, courseId }),
  linkParentStudent: (input: LinkParentInput) =>
    invokeCommand<null>('link_parent_student', { input }),
  getParentDashboard: (parentId: string) =>
    invokeCommand<ParentChildSummary[]>('get_parent_dashboard', { parentId }),
  issueCertificate: (courseId: string, studentId: string) =>
    invokeCommand<Certificate>('issue_certificate', { input: { course_id: courseId, student_id: studentId } satisfies IssueCertificateInput }),
  listCertificates: (courseId?: string | null) =>
    invokeCommand<Certificate[]>('list_certificates', { courseId: courseId ?? null }),
  getVideoStatus: () =>
    invokeCommand<VideoStatus>('get_video_status'),
  startVideo: () =>
    invokeCommand<VideoStatus>('start_video'),
  stopVideo: () =>
    invokeCommand<VideoStatus>('stop_video'),
  getHubStatus: () =>
    invokeCommand<HubStatus>('get_hub_status'),
  /** An empty or missing title is left out, so the course's default title applies. */
  startClassHub: (courseId: string, title?: string | null, enableVideo: boolean = true) =>
    invokeCommand<HubStatus>('start_class_hub', {
      input: { course_id: courseId, ...(title ? { title } : {}), enable_video: enableVideo } satisfies StartHubInput,
    }),
  stopClassHub: () =>
    invokeCommand<HubStatus>('stop_class_hub'),
  getAttendanceCount: (sessionId: string) =>
    invokeCommand<number>('get_attendance_count', { sessionId }),
  listHubCheckIns: (sessionId: string) =>
    invokeCommand<HubCheckIn[]>('list_hub_check_ins', { sessionId }),
  listQuizzes: (courseId: string) =>
    invokeCommand<QuizRow[]>('list_quizzes', { courseId }),
  createQuiz: (input: CreateQuizInput) =>
    invokeCommand<QuizRow>('create_quiz', { input }),
  addQuizQuestion: (input: CreateQuizQuestionInput) =>
    invokeCommand<QuizQuestionRow>('add_quiz_question', { input }),
  publishQuiz: (quizId: string) =>
    invokeCommand<null>('publish_quiz', { quizId }),
  getQuizDetail: (quizId: string) =>
    invokeCommand<QuizDetail>('get_quiz_detail', { quizId }),
  listQuizAttempts: (quizId: string) =>
    invokeCommand<QuizAttemptRow[]>('list_quiz_attempts', { quizId }),
  getQuizAttemptDetail: (attemptId: string) =>
    invokeCommand<QuizAttemptDetail>('get_quiz_attempt_detail', { attemptId }),
  gradeQuizAttempt: (input: GradeQuizAttemptInput) =>
    invokeCommand<QuizAttemptRow>('grade_quiz_attempt', { input }),
  getAnalytics: () =>
    invokeCommand<AnalyticsReport>('get_analytics'),
  exportAttendanceCsv: (sessionId: string) =>
    invokeCommand<string>('export_attendance_csv', { sessionId }),
  listSchedule: (courseId?: string | null) =>
    invokeCommand<ScheduleSlot[]>('list_schedule', { courseId: courseId ?? null }),
  createScheduleSlot: (input: CreateScheduleSlotInput) =>
    invokeCommand<ScheduleSlot>('create_schedule_slot', { input }),
  deleteScheduleSlot: (slotId: string) =>
    invokeCommand<null>('delete_schedule_slot', { slotId }),
  createSessionPoll: (input: CreateSessionPollInput) =>
    invokeCommand<PollResults>('create_session_poll', { input }),
  closeSessionPoll: (pollId: string) =>
    invokeCommand<PollResults>('close_session_poll', { pollId }),
  getActiveSessionPoll: (sessionId: string) =>
    invokeCommand<PollResults | null>('get_active_session_poll', { sessionId }),
  getSessionPollResults: (pollId: string) =>
    invokeCommand<PollResults>('get_session_poll_results', { pollId }),
  listSubmissions: (courseId: string) =>
    invokeCommand<SubmissionRow[]>('list_submissions', { courseId }),
  gradeSubmission: (input: GradeSubmissionInput) =>
    invokeCommand<SubmissionRow>('grade_submission', { input }),
  getAssignmentRubric: (assignmentId: string) =>
    invokeCommand<AssignmentRubric | null>('get_assignment_rubric', { assignmentId }),
  saveAssignmentRubric: (input: SaveAssignmentRubricInput) =>
    invokeCommand<AssignmentRubric>('save_assignment_rubric', { input }),
  generateParentDigest: (parentId: string) =>
    invokeCommand<ParentDigest>('generate_parent_digest', { parentId }),
  listParentGrades: (parentId: string) =>
    invokeCommand<ParentGradeRow[]>('list_parent_grades', { parentId }),
  getSmtpSettings: () =>
    invokeCommand<SmtpSettingsView>('get_smtp_settings'),
  saveSmtpSettings: (input: SaveSmtpSettingsInput) =>
    invokeCommand<SmtpSettingsView>('save_smtp_settings', { input }),
  testSmtpConnection: (testRecipient: string) =>
    invokeCommand<ConnectionTestResult>('test_smtp_connection', { testRecipient }),
  sendParentDigestEmail: (input: SendParentDigestEmailInput) =>
    invokeCommand<DigestEmailResult>('send_parent_digest_email', { input }),
  listEmailLog: (limit?: number | null) =>
    invokeCommand<EmailLogEntry[]>('list_email_log', { limit: limit ?? null }),
  getDigestEmailStatus: () =>
    invokeCommand<DigestEmailStatus>('get_digest_email_status'),
  setDigestEmailSettings: (input: DigestEmailSettings) =>
    invokeCommand<null>('set_digest_email_settings', { input }),
  runScheduledDigestNow: () =>
    invokeCommand<BatchSendResult>('run_scheduled_digest_now'),
  pushBackupToCloud: () =>
    invokeCommand<PeerSyncResult>('push_backup_to_cloud'),
  getStudentDashboard: () =>
    invokeCommand<StudentDashboard>('get_student_dashboard'),
  getMyCourse: (courseId: string) =>
    invokeCommand<MyCourseView>('get_my_course', { courseId }),
  getUiPreferences: () =>
    invokeCommand<UiPreferences>('get_ui_preferences'),
  setUiPreferences: (input: UiPreferences) =>
    invokeCommand<null>('set_ui_preferences', { input }),
  getSyncStatus: () =>
    invokeCommand<SyncServerStatus>('get_sync_status'),
  getHelpInfo: () =>
    invokeCommand<HelpInfo>('get_help_info'),
  startSyncServer: () =>
    invokeCommand<SyncServerStatus>('start_sync_server'),
  stopSyncServer: () =>
    invokeCommand<SyncServerStatus>('stop_sync_server'),
  setSyncToken: (token: string) =>
    invokeCommand<null>('set_sync_token', { token }),
  pullFromPeer: (peerUrl: string) =>
    invokeCommand<PeerSyncResult>('pull_from_peer', { peerUrl }),
  pushToPeer: (peerUrl: string) =>
    invokeCommand<PeerSyncResult>('push_to_peer', { peerUrl }),
  listClassSessions: (courseId?: string | null) =>
    invokeCommand<ClassSessionSummary[]>('list_class_sessions', { courseId: courseId ?? null }),
  submitMyAssignment: (input: SubmitMyAssignmentInput) =>
    invokeCommand<SubmissionRow>('submit_my_assignment', { input }),
  getAutoBackupStatus: () =>
    invokeCommand<AutoBackupStatus>('get_auto_backup_status'),
  setAutoBackupSettings: (input: AutoBackupSettings) =>
    invokeCommand<null>('set_auto_backup_settings', { input }),
  runAutoBackupNow: () =>
    invokeCommand<AutoBackupFile>('run_auto_backup_now'),
  listAutoBackups: () =>
    invokeCommand<AutoBackupFile[]>('list_auto_backups'),
  restoreAutoBackup: (filename: string) =>
    invokeCommand<null>('restore_auto_backup', { filename }),
  listWhatsAppGroups: (courseId?: string | null) =>
    invokeCommand<WhatsAppGroup[]>('list_whatsapp_groups', { courseId: courseId ?? null }),
  createWhatsAppGroup: (input: CreateWhatsAppGroupInput) =>
    invokeCommand<WhatsAppGroup>('create_whatsapp_group', { input }),
  deleteWhatsAppGroup: (groupId: string) =>
    invokeCommand<null>('delete_whatsapp_group', { groupId }),
  listWhatsAppGroupMembers: (groupId: string) =>
    invokeCommand<WhatsAppGroupMember[]>('list_whatsapp_group_members', { groupId }),
  addWhatsAppGroupMember: (groupId: string, userId: string) =>
    invokeCommand<null>('add_whatsapp_group_member', { groupId, userId }),
  removeWhatsAppGroupMember: (groupId: string, userId: string) =>
    invokeCommand<null>('remove_whatsapp_group_member', { groupId, userId }),
  syncWhatsAppGroupMembers: (groupId: string) =>
    invokeCommand<number>('sync_whatsapp_group_members', { groupId }),
  setUserPassword: (input: SetUserPasswordInput) =>
    invokeCommand<null>('set_user_password', { input }),
  updateUserPhone: (userId: string, phone?: string | null) =>
    invokeCommand<null>('update_user_phone', { input: { user_id: userId, phone: phone ?? null } satisfies UpdateUserPhoneInput }),
  buildWhatsAppShare: (input: WhatsAppShareInput) =>
    invokeCommand<WhatsAppShare>('build_whatsapp_share', { input }),
  getWhatsAppBusinessSettings: () =>
    invokeCommand<WhatsAppBusinessSettings>('get_whatsapp_business_settings'),
  saveWhatsAppBusinessSettings: (input: SaveWhatsAppBusinessSettingsInput) =>
    invokeCommand<WhatsAppBusinessSettings>('save_whatsapp_business_settings', { input }),
  testWhatsAppBusinessConnection: () =>
    invokeCommand<WhatsAppConnectionTest>('test_whatsapp_business_connection'),
  linkWhatsAppGroup: (input: LinkWhatsAppGroupInput) =>
    invokeCommand<WhatsAppGroupLink>('link_whatsapp_group', { input }),
  unlinkWhatsAppGroup: (groupId: string) =>
    invokeCommand<null>('unlink_whatsapp_group', { groupId }),
  getWhatsAppGroupLink: (groupId: string) =>
    invokeCommand<WhatsAppGroupLink | null>('get_whatsapp_group_link', { groupId }),
  createNativeWhatsAppGroup: (input: CreateNativeWhatsAppGroupInput) =>
    invokeCommand<WhatsAppNativeGroupResult>('create_native_whatsapp_group', { input }),
  refreshNativeWhatsAppGroup: (groupId: string) =>
    invokeCommand<WhatsAppNativeGroupResult>('refresh_native_whatsapp_group', { groupId }),
  sendWhatsAppGroupInvites: (input: SendWhatsAppGroupInvitesInput) =>
    invokeCommand<WhatsAppSendResult>('send_whatsapp_group_invites', { input }),
  setWhatsAppConsent: (userId: string, optedIn: boolean) =>
    invokeCommand<null>('set_whatsapp_consent', { userId, optedIn }),
  sendWhatsAppBroadcast: (input: SendWhatsAppBroadcastInput) =>
    invokeCommand<WhatsAppSendResult>('send_whatsapp_broadcast', { input }),
  listWhatsAppOutboundMessages: (groupId?: string | null, limit?: number | null) =>
    invokeCommand<WhatsAppOutboundMessage[]>('list_whatsapp_outbound_messages', { groupId: groupId ?? null, limit: limit ?? null }),
  listWhatsAppBroadcastSummaries: (groupId: string, limit?: number | null) =>
    invokeCommand<WhatsAppBroadcastSummary[]>('list_whatsapp_broadcast_summaries', { groupId, limit: limit ?? null }),
  listWhatsAppMessageStatusEvents: (groupId: string, batchKey?: string | null, limit?: number | null) =>
    invokeCommand<WhatsAppMessageStatusEvent[]>('list_whatsapp_message_status_events', { groupId, batchKey: batchKey ?? null, limit: limit ?? null }),
  getWhatsAppTemplateSettings: () =>
    invokeCommand<WhatsAppTemplateSettings>('get_whatsapp_template_settings'),
  saveWhatsAppTemplateSettings: (input: SaveWhatsAppTemplateSettingsInput) =>
    invokeCommand<WhatsAppTemplateSettings>('save_whatsapp_template_settings', { input }),
  previewWhatsAppAssignmentTemplate: (assignmentId: string) =>
    invokeCommand<WhatsAppTemplatePreview>('preview_whatsapp_assignment_template', { assignmentId }),
  sendWhatsAppTemplateBroadcast: (input: SendWhatsAppTemplateBroadcastInput) =>
    invokeCommand<WhatsAppSendResult>('send_whatsapp_template_broadcast', { input }),
  getWhatsAppInboundRoutingSettings: () =>
    invokeCommand<WhatsAppInboundRoutingSettings>('get_whatsapp_inbound_routing_settings'),
  setWhatsAppInboundRoutingSettings: (input: SaveWhatsAppInboundRoutingSettingsInput) =>
    invokeCommand<WhatsAppInboundRoutingSettings>('set_whatsapp_inbound_routing_settings', { input }),
  listWhatsAppInboundMessages: (status?: string | null, limit?: number | null) =>
    invokeCommand<WhatsAppInboundMessage[]>('list_whatsapp_inbound_messages', { status: status ?? null, limit: limit ?? null }),
  routeWhatsAppInboundMessage: (inboundId: string) =>
    invokeCommand<WhatsAppInboundMessage>('route_whatsapp_inbound_message', { inboundId }),
  ignoreWhatsAppInboundMessage: (inboundId: string) =>
    invokeCommand<null>('ignore_whatsapp_inbound_message', { inboundId }),
  createWhatsAppScheduledBroadcast: (input: CreateWhatsAppScheduledBroadcastInput) =>
    invokeCommand<WhatsAppScheduledBroadcast>('create_whatsapp_scheduled_broadcast', { input }),
  listWhatsAppScheduledBroadcasts: (groupId?: string | null, limit?: number | null) =>
    invokeCommand<WhatsAppScheduledBroadcast[]>('list_whatsapp_scheduled_broadcasts', { groupId: groupId ?? null, limit: limit ?? null }),
  cancelWhatsAppScheduledBroadcast: (id: string) =>
    invokeCommand<null>('cancel_whatsapp_scheduled_broadcast', { id }),
  runDueWhatsAppScheduledBroadcasts: () =>
    invokeCommand<WhatsAppScheduledRunResult>('run_due_whatsapp_scheduled_broadcasts'),
  getWhatsAppComplianceSettings: () =>
    invokeCommand<WhatsAppComplianceSettings>('get_whatsapp_compliance_settings'),
  saveWhatsAppComplianceSettings: (input: SaveWhatsAppComplianceSettingsInput) =>
    invokeCommand<WhatsAppComplianceSettings>('save_whatsapp_compliance_settings', { input }),
  exportWhatsAppGdpr: (userId: string) =>
    invokeCommand<WhatsAppGdprExport>('export_whatsapp_gdpr', { userId }),
  listWhatsAppConsentLog: (userId?: string | null, limit?: number | null) =>
    invokeCommand<WhatsAppConsentLogEntry[]>('list_whatsapp_consent_log', { userId: userId ?? null, limit: limit ?? null }),
  getWhatsAppGroupRosterDiff: (groupId: string) =>
    invokeCommand<WhatsAppRosterDiff>('get_whatsapp_group_roster_diff', { groupId }),
  syncNativeWhatsAppGroupRoster: (input: SyncNativeWhatsAppGroupRosterInput) =>
    invokeCommand<WhatsAppRosterSyncResult>('sync_native_whatsapp_group_roster', { input }),
  listWhatsAppGroupJoinRequests: (groupId: string) =>
    invokeCommand<WhatsAppJoinRequest[]>('list_whatsapp_group_join_requests', { groupId }),
  approveWhatsAppGroupJoinRequests: (input: ManageWhatsAppJoinRequestsInput) =>
    invokeCommand<WhatsAppSendResult>('approve_whatsapp_group_join_requests', { input }),
  rejectWhatsAppGroupJoinRequests: (input: ManageWhatsAppJoinRequestsInput) =>
    invokeCommand<WhatsAppSendResult>('reject_whatsapp_group_join_requests', { input }),
  listWhatsAppGroupParticipantEvents: (groupId: string, limit?: number | null) =>
    invokeCommand<WhatsAppGroupParticipantEvent[]>('list_whatsapp_group_participant_events', { groupId, limit: limit ?? null }),
  listWhatsAppGroupSettingsEvents: (groupId: string, limit?: number | null) =>
    invokeCommand<WhatsAppGroupSettingsEvent[]>('list_whatsapp_group_settings_events', { groupId, limit: limit ?? null }),
  getCashbookSettings: () =>
    invokeCommand<CashbookSettings>('get_cashbook_settings'),
  saveCashbookSettings: (input: SaveCashbookSettingsInput) =>
    invokeCommand<CashbookSettings>('save_cashbook_settings', { input }),
  testInvoiceNinjaConnection: () =>
    invokeCommand<ConnectionTestResult>('test_invoice_ninja_connection'),
  listCashbookEntries: (fromDate?: string | null, toDate?: string | null) =>
    invokeCommand<CashbookEntry[]>('list_cashbook_entries', { fromDate: fromDate ?? null, toDate: toDate ?? null }),
  createCashbookEntry: (input: CreateCashbookEntryInput) =>
    invokeCommand<CashbookEntry>('create_cashbook_entry', { input }),
  deleteCashbookEntry: (id: string) =>
    invokeCommand<null>('delete_cashbook_entry', { id }),
  getCashbookSummary: (fromDate?: string | null, toDate?: string | null) =>
    invokeCommand<CashbookSummary>('get_cashbook_summary', { fromDate: fromDate ?? null, toDate: toDate ?? null }),
  exportCashbookCsv: (fromDate?: string | null, toDate?: string | null) =>
    invokeCommand<string>('export_cashbook_csv', { fromDate: fromDate ?? null, toDate: toDate ?? null }),
  getTenancyContext: () =>
    invokeCommand<TenancyContext>('get_tenancy_context'),
  setActiveSchool: (schoolId: string) =>
    invokeCommand<TenancyContext>('set_active_school', { schoolId }),
  createSchool: (input: CreateSchoolInput) =>
    invokeCommand<School>('create_school', { input }),
  updateSchool: (input: UpdateSchoolInput) =>
    invokeCommand<School>('update_school', { input }),
  listSchoolMembers: (schoolId: string) =>
    invokeCommand<SchoolMember[]>('list_school_members', { schoolId }),
  addSchoolMember: (input: AddSchoolMemberInput) =>
    invokeCommand<SchoolMember>('add_school_member', { input }),
  removeSchoolMember: (membershipId: string) =>
    invokeCommand<null>('remove_school_member', { membershipId }),
  getPushSettings: () =>
    invokeCommand<PushSettingsView>('get_push_settings'),
  savePushSettings: (input: SavePushSettingsInput) =>
    invokeCommand<PushSettingsView>('save_push_settings', { input }),
  getPushReminderStatus: () =>
    invokeCommand<PushReminderStatus>('get_push_reminder_status'),
  setPushReminderSettings: (enabled: boolean) =>
    invokeCommand<null>('set_push_reminder_settings', { enabled }),
  runPushRemindersNow: () =>
    invokeCommand<BatchSendResult>('run_push_reminders_now'),
  testPushNotification: (input: TestPushInput) =>
    invokeCommand<string>('test_push_notification', { input }),
  listPushLog: (limit?: number | null) =>
    invokeCommand<PushLogEntry[]>('list_push_log', { limit: limit ?? null }),
};
