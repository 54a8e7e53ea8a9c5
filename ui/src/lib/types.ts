// The records that travel between the pages and the core: command inputs as
// the core reads them (snake_case keys) and the results it answers.

export type Role = 'admin' | 'teacher' | 'student' | 'parent';

// ---- Accounts, schools, settings -----------------------------------------

export interface User {
  id: string;
  email: string;
  name: string;
  role: Role;
  phone: string | null;
  created_at: string;
}

export interface LoginInput {
  email: string;
  password: string;
}

export interface CreateUserInput {
  email: string;
  name: string;
  role: string;
  password: string;
}

export interface SetUserPasswordInput {
  user_id: string;
  new_password: string;
  /** Given when users change their own password. */
  current_password?: string;
}

export interface SchoolSummary {
  id: string;
  name: string;
  code: string;
  member_count: number;
  course_count: number;
}

export interface TenancyContext {
  active_school_id: string;
  active_school_name: string;
  schools: SchoolSummary[];
  is_org_admin: boolean;
}

export interface School {
  id: string;
  name: string;
  code: string;
  created_at: string;
}

export interface CreateSchoolInput {
  name: string;
  code: string;
}

export interface UpdateSchoolInput {
  id: string;
  name: string;
  code: string;
}

export interface AddSchoolMemberInput {
  school_id: string;
  user_email: string;
}

export interface SchoolMember {
  id: string;
  school_id: string;
  user_id: string;
  user_name: string;
  user_email: string;
  user_role: Role;
  created_at: string;
}

export interface UiPreferences {
  school_name: string;
  theme: string;
  font_scale: string;
  accent_color: string;
  locale: string;
}

// ---- Courses and enrolment -----------------------------------------------

export interface CourseRow {
  id: string;
  title: string;
  code: string;
  description: string | null;
  teacher_id: string | null;
  teacher_name: string | null;
  term: string | null;
  student_count: number;
  created_at: string;
}

export interface CreateCourseInput {
  title: string;
  code: string;
  description?: string | null;
  teacher_id?: string | null;
  term?: string | null;
}

export interface EnrollmentRow {
  id: string;
  course_id: string;
  student_id: string;
  student_name: string;
  student_email: string;
  status: 'active' | 'inactive';
  enrolled_at: string;
}

export interface DashboardStats {
  user_count: number;
  course_count: number;
  student_count: number;
  assignment_count: number;
  active_sessions: number;
}

export interface RubricScoreDetail {
  criterion_id: string;
  name: string;
  max_points: number;
  points: number;
}

export interface StudentCourseSummary {
  course_id: string;
  code: string;
  title: string;
  teacher_name: string | null;
  average_percent: number | null;
  graded_count: number;
  assignment_count: number;
}

export interface StudentAssignmentRow {
  assignment_id: string;
  course_id: string;
  title: string;
  course_title: string;
  due_at: string | null;
  max_points: number;
  points: number | null;
  feedback: string | null;
  rubric_scores: RubricScoreDetail[] | null;
}

export interface StudentDashboard {
  courses: StudentCourseSummary[];
  upcoming: StudentAssignmentRow[];
}

export interface MyCourseView {
  course: StudentCourseSummary;
  assignments: StudentAssignmentRow[];
  materials: CourseMaterial[];
}

export interface SubmitMyAssignmentInput {
  assignment_id: string;
  body: string;
  file_name?: string | null;
  file_data?: string | null;
}

export interface OneRosterImportResult {
  imported: number;
  skipped: number;
  errors: string[];
}

export interface LtiToolRow {
  id: string;
  name: string;
  launch_url: string;
  consumer_key: string;
  created_at: string;
}

export interface CreateLtiToolInput {
  name: string;
  launch_url: string;
  consumer_key: string;
  shared_secret: string;
}

// ---- Assessment ------------------------------------------------------------

export interface AssignmentRow {
  id: string;
  course_id: string;
  title: string;
  description: string | null;
  due_at: string | null;
  max_points: number;
  created_at: string;
}

export interface CreateAssignmentInput {
  course_id: string;
  title: string;
  description?: string | null;
  due_at?: string | null;
  max_points: number;
}

export interface GradeCell {
  assignment_id: string;
  points: number | null;
  feedback: string | null;
  graded_at: string | null;
}

export interface GradebookStudent {
  student_id: string;
  student_name: string;
  grades: Record<string, GradeCell>;
}

export interface Gradebook {
  course_id: string;
  course_title: string;
  assignments: AssignmentRow[];
  students: GradebookStudent[];
}

export interface SaveGradeInput {
  assignment_id: string;
  student_id: string;
  points: number | null;
  feedback: string | null;
}

export interface EnrollStudentInput {
  course_id: string;
  student_id: string;
}

export interface RubricCriterion {
  id: string;
  name: string;
  description: string | null;
  max_points: number;
}

export interface AssignmentRubric {
  assignment_id: string;
  criteria: RubricCriterion[];
  updated_at: string;
}

export interface RubricCriterionInput {
  id?: string | null;
  name: string;
  description?: string | null;
  max_points: number;
}

export interface SaveAssignmentRubricInput {
  assignment_id: string;
  criteria: RubricCriterionInput[];
}

export interface SubmissionRow {
  id: string;
  assignment_id: string;
  assignment_title: string;
  student_name: string;
  student_id: string | null;
  body: string;
  file_name: string | null;
  file_data: string | null;
  points: number | null;
  feedback: string | null;
  status: 'submitted' | 'graded';
  submitted_at: string;
  graded_at: string | null;
}

export interface RubricScoreInput {
  criterion_id: string;
  points: number;
}

export interface GradeSubmissionInput {
  submission_id: string;
  points: number;
  feedback?: string | null;
  rubric_scores?: RubricScoreInput[] | null;
}

export interface QuizRow {
  id: string;
  course_id: string;
  title: string;
  description: string | null;
  time_limit_minutes: number | null;
  max_points: number;
  status: 'draft' | 'published';
  question_count: number;
  attempt_count: number;
  created_at: string;
}

export interface CreateQuizInput {
  course_id: string;
  title: string;
  description?: string | null;
  time_limit_minutes?: number | null;
}

export interface QuizQuestionRow {
  id: string;
  quiz_id: string;
  prompt: string;
  kind: 'mcq' | 'short_answer';
  options: string[];
  correct_index: number;
  correct_text: string | null;
  points: number;
  sort_order: number;
}

export interface CreateQuizQuestionInput {
  quiz_id: string;
  prompt: string;
  kind?: string | null;
  options: string[];
  correct_index: number;
  correct_text?: string | null;
  points: number;
}

export interface QuizDetail {
  quiz: QuizRow;
  questions: QuizQuestionRow[];
}

export interface QuizAttemptRow {
  id: string;
  quiz_id: string;
  student_name: string;
  score: number;
  max_score: number;
  review_status: 'complete' | 'pending';
  feedback: string | null;
  submitted_at: string;
}

export interface QuizAttemptAnswer {
  question_id: string;
  selected_index: number | null;
  text_answer: string | null;
}

export interface QuizAttemptDetail {
  attempt: QuizAttemptRow;
  questions: QuizQuestionRow[];
  answers: QuizAttemptAnswer[];
}

export interface GradeQuizAttemptInput {
  attempt_id: string;
  score: number;
  feedback?: string | null;
}

// ---- Learning content ------------------------------------------------------

export interface CourseMaterial {
  id: string;
  course_id: string;
  title: string;
  kind: string;
  content: string;
  created_at: string;
}

export interface CreateMaterialInput {
  course_id: string;
  title: string;
  kind: string;
  content: string;
}

export interface OpenStaxBook {
  slug: string;
  title: string;
  subjects: string[];
  read_url: string;
  pdf_url: string | null;
}

export interface AiLab {
  slug: string;
  name: string;
  description: string;
  tools: string[];
}

export interface AiLabResolution {
  lab: AiLab;
  url: string;
  embed_url: string;
  activities: string[];
}

export interface AiLabConfig {
  base_url: string;
  labs: AiLab[];
}

export interface LectureEntry {
  material: CourseMaterial;
  ai_lab: AiLabResolution;
  lab_completed: boolean;
}

export interface CreateCaptureSessionInput {
  course_id: string;
  title: string;
}

export interface CaptureSession {
  id: string;
  course_id: string;
  created_by: string;
  title: string;
  /** The pad's strokes as it sent them, never parsed. */
  ink_json: string;
  status: 'open' | 'expired' | 'attached';
  preview_data_url: string;
  material_id: string | null;
  expires_at: string;
  updated_at: string;
  created_at: string;
  pad_url: string;
}

export interface LabCompletion {
  material_id: string;
  student_id: string;
  completed_at: string;
}

// ---- Classroom activities --------------------------------------------------

export interface Announcement {
  id: string;
  course_id: string | null;
  title: string;
  body: string;
  author_id: string | null;
  created_at: string;
}

export interface CreateAnnouncementInput {
  course_id?: string | null;
  title: string;
  body: string;
}

export interface ForumTopic {
  id: string;
  course_id: string;
  title: string;
  author_name: string;
  post_count: number;
  created_at: string;
}

export interface ForumPost {
  id: string;
  topic_id: string;
  author_name: string;
  body: string;
  created_at: string;
}

export interface CreateForumTopicInput {
  course_id: string;
  title: string;
  author_name: string;
  body: string;
}

export interface CreateForumPostInput {
  topic_id: string;
  author_name: string;
  body: string;
}

export interface ClassSessionSummary {
  id: string;
  course_id: string;
  course_title: string;
  title: string;
  status: string;
  pin: string;
  started_at: string | null;
  ended_at: string | null;
  attendance_count: number;
}

export interface SessionPoll {
  id: string;
  session_id: string;
  question: string;
  options: string[];
  status: 'open' | 'closed';
  created_at: string;
}

export interface PollResults {
  poll: SessionPoll;
  vote_counts: number[];
  total_votes: number;
}

export interface CreateSessionPollInput {
  session_id: string;
  question: string;
  options: string[];
}

export interface ScheduleSlot {
  id: string;
  course_id: string;
  course_title: string;
  course_code: string;
  day_of_week: number;
  start_time: string;
  end_time: string;
  room: string | null;
  title: string | null;
}

export interface CreateScheduleSlotInput {
  course_id: string;
  day_of_week: number;
  start_time: string;
  end_time: string;
  room?: string | null;
  title?: string | null;
}

export interface Certificate {
  id: string;
  course_id: string;
  course_title: string;
  student_id: string;
  student_name: string;
  issued_at: string;
  html: string;
}

export interface IssueCertificateInput {
  course_id: string;
  student_id: string;
}

export interface VideoStatus {
  running: boolean;
  port: number;
  room: string;
  url: string | null;
  galene_installed: boolean;
  message: string;
  /** Whether a class session that asks for video gets some: the room is installed or a video address is set. */
  class_video_available: boolean;
}

/** One name checked in to a class session, marked when it is no enrolled pupil's. */
export interface HubCheckIn {
  student_name: string;
  joined_at: string;
  on_course_list: boolean;
}

export interface HubStatus {
  running: boolean;
  port: number;
  local_ip: string | null;
  join_url: string | null;
  session_id: string | null;
  course_title: string | null;
  pin: string | null;
  video_url: string | null;
  video_running: boolean;
  // The hub replaced the session's PIN after too many wrong ones.
  pin_renewed: boolean;
}

export interface StartHubInput {
  course_id: string;
  title?: string | null;
  enable_video?: boolean | null;
}

// ---- Parents, analytics and e-mail ----------------------------------------

export interface LinkParentInput {
  parent_id: string;
  student_id: string;
}

export interface ChildCourseSummary {
  course_id: string;
  course_title: string;
  average_percent: number | null;
  assignment_count: number;
}

export interface ParentChildSummary {
  student_id: string;
  student_name: string;
  courses: ChildCourseSummary[];
}

export interface ParentGradeRow {
  student_id: string;
  student_name: string;
  course_title: string;
  assignment_id: string;
  assignment_title: string;
  points: number | null;
  max_points: number;
  feedback: string | null;
  graded_at: string | null;
  rubric_scores: RubricScoreDetail[] | null;
}

export interface ParentDigest {
  parent_name: string;
  generated_at: string;
  html: string;
}

export interface SmtpSettingsView {
  configured: boolean;
  host: string;
  port: number;
  username: string;
  from: string;
  password_set: boolean;
  use_tls: boolean;
}

export interface SaveSmtpSettingsInput {
  host: string;
  port: number | null;
  username: string;
  from: string;
  use_tls: boolean;
  password?: string | null;
}

export interface ConnectionTestResult {
  ok: boolean;
  message: string;
}

export interface SendParentDigestEmailInput {
  parent_id: string;
  to_email?: string | null;
}

export interface DigestEmailResult {
  recipient: string;
  subject: string;
  message: string;
}

export interface EmailLogEntry {
  id: string;
  recipient: string;
  subject: string;
  kind: string;
  status: string;
  error: string | null;
  created_at: string;
}

export interface DigestEmailSettings {
  enabled: boolean;
  interval: string;
}

export interface DigestEmailStatus {
  settings: DigestEmailSettings;
  smtp_configured: boolean;
  parent_count: number;
  last_run_at: string | null;
  next_due_at: string | null;
}

export interface BatchSendResult {
  sent: number;
  failed: number;
  skipped: number;
  errors: string[];
}

export interface AtRiskStudent {
  student_id: string;
  student_name: string;
  course_id: string;
  course_title: string;
  average_percent: number;
}

export interface CourseAnalytics {
  course_id: string;
  course_title: string;
  student_count: number;
  average_percent: number | null;
  attendance_rate: number | null;
}

export interface RecentSession {
  session_id: string;
  course_title: string;
  title: string;
  attendance_count: number;
  started_at: string | null;
}

export interface AnalyticsReport {
  at_risk_students: AtRiskStudent[];
  course_summaries: CourseAnalytics[];
  recent_sessions: RecentSession[];
  total_quiz_attempts: number;
}

// ---- Backups and peer sync -------------------------------------------------

/** One row of the core's table of settings keys: who may read and write the key (or, for a family, every key that begins so), and whether it is secret. */
export interface SettingKeyRule {
  key: string;
  family: boolean;
  read: string[];
  write: string[];
  secret: boolean;
}

/** The whole-database backup document: a version, a time and one array per table. */
export interface BackupPayload {
  version: string;
  exported_at: string;
  [table: string]: unknown;
}

export interface SyncServerStatus {
  running: boolean;
  port: number;
  local_ip: string | null;
  sync_url: string | null;
  /** Only for a role that may read the token; null for the others. */
  sync_token: string | null;
  public_base_url: string | null;
  webhook_url: string | null;
  hub_join_url: string | null;
}

export interface PeerSyncResult {
  message: string;
  exported_at: string;
}

export interface HelpInfo {
  app_version: string;
  public_base_url: string | null;
  public_hub_path: string;
  webhook_url: string | null;
  hub_join_url: string | null;
  download_web_url: string | null;
  sync_running: boolean;
  github_url: string;
  windows_installer_available: boolean;
}

export interface AutoBackupSettings {
  enabled: boolean;
  interval: string;
  max_keep: number | null;
}

export interface AutoBackupStatus {
  settings: AutoBackupSettings;
  last_backup_at: string | null;
  next_due_at: string | null;
  backup_count: number;
  backup_dir: string;
}

export interface AutoBackupFile {
  filename: string;
  exported_at: string;
  size_bytes: number;
}

// ---- WhatsApp groups and broadcasts ---------------------------------------

export interface WhatsAppGroup {
  id: string;
  course_id: string;
  course_title: string;
  name: string;
  kind: 'students' | 'teachers' | 'custom';
  member_count: number;
  created_at: string;
  invite_link: string | null;
  external_name: string | null;
  external_group_id: string | null;
  native_status: string | null;
  creation_error: string | null;
  group_description: string | null;
}

export interface CreateWhatsAppGroupInput {
  course_id: string;
  name: string;
  kind: string;
}

export interface WhatsAppGroupMember {
  user_id: string;
  name: string;
  phone: string | null;
  role: Role;
  opted_in: boolean;
}

export interface UpdateUserPhoneInput {
  user_id: string;
  phone: string | null;
}

export interface WhatsAppShareInput {
  kind: string;
  assignment_id?: string | null;
  announcement_id?: string | null;
  group_id?: string | null;
  custom_message?: string | null;
}

export interface WhatsAppShareRecipient {
  user_id: string;
  name: string;
  phone: string | null;
  wa_url: string | null;
}

export interface WhatsAppShare {
  message: string;
  group_paste: string;
  recipients: WhatsAppShareRecipient[];
  missing_phones: string[];
}

export interface WhatsAppBusinessSettings {
  configured: boolean;
  api_version: string;
  phone_number_id: string;
  access_token_set: boolean;
  webhook_verify_token_set: boolean;
  app_secret_set: boolean;
  webhook_url: string | null;
}

export interface SaveWhatsAppBusinessSettingsInput {
  phone_number_id: string;
  api_version?: string | null;
  access_token?: string | null;
  webhook_verify_token?: string | null;
  app_secret?: string | null;
}

export interface WhatsAppConnectionTest {
  ok: boolean;
  display_phone_number: string | null;
  verified_name: string | null;
  message: string;
}

export interface WhatsAppGroupLink {
  group_id: string;
  invite_link: string;
  external_name: string | null;
  linked_at: string;
  external_group_id: string | null;
  native_status: string | null;
  creation_error: string | null;
  group_description: string | null;
}

export interface LinkWhatsAppGroupInput {
  group_id: string;
  invite_link: string;
  external_name?: string | null;
}

export interface CreateNativeWhatsAppGroupInput {
  group_id: string;
  description?: string | null;
  join_approval_mode?: string | null;
}

export interface WhatsAppNativeGroupResult {
  group_id: string;
  external_group_id: string | null;
  invite_link: string | null;
  native_status: string;
  message: string;
}

export interface SendWhatsAppGroupInvitesInput {
  group_id: string;
}

export interface WhatsAppSendResult {
  sent: number;
  failed: number;
  skipped: number;
  errors: string[];
}

export interface SendWhatsAppBroadcastInput {
  kind: string;
  group_id: string;
  assignment_id?: string | null;
  announcement_id?: string | null;
  custom_message?: string | null;
}

export interface WhatsAppOutboundMessage {
  id: string;
  group_id: string | null;
  user_id: string | null;
  user_name: string | null;
  kind: string;
  ref_id: string | null;
  phone: string;
  body: string;
  status: 'pending' | 'sent' | 'delivered' | 'read' | 'failed';
  wa_message_id: string | null;
  error: string | null;
  created_at: string;
  sent_at: string | null;
  delivered_at: string | null;
  read_at: string | null;
}

export interface WhatsAppBroadcastSummary {
  batch_key: string;
  broadcast_batch_id: string | null;
  group_id: string;
  kind: string;
  ref_id: string | null;
  started_at: string;
  last_update_at: string;
  total: number;
  pending: number;
  sent: number;
  delivered: number;
  read: number;
  failed: number;
}

export interface WhatsAppMessageStatusEvent {
  id: string;
  outbound_id: string | null;
  wa_message_id: string;
  group_id: string | null;
  status: string;
  event_at: string;
  received_at: string;
}

export interface WhatsAppTemplateSettings {
  assignment_name: string;
  assignment_language: string;
  assignment_configured: boolean;
  group_invite_name: string;
  group_invite_language: string;
  group_invite_configured: boolean;
}

export interface SaveWhatsAppTemplateSettingsInput {
  assignment_name: string;
  assignment_language: string;
  group_invite_name?: string | null;
  group_invite_language?: string | null;
}

export interface WhatsAppTemplatePreview {
  template_name: string;
  language: string;
  parameters: string[];
  parameter_labels: string[];
}

export interface SendWhatsAppTemplateBroadcastInput {
  group_id: string;
  assignment_id: string;
}

export interface WhatsAppInboundRoutingSettings {
  enabled: boolean;
  course_id: string | null;
  topic_id: string | null;
  topic_title: string | null;
  pending_count: number;
}

export interface SaveWhatsAppInboundRoutingSettingsInput {
  enabled: boolean;
  course_id: string;
  topic_id?: string | null;
}

export interface WhatsAppInboundMessage {
  id: string;
  wa_message_id: string;
  from_phone: string;
  from_user_id: string | null;
  from_user_name: string | null;
  body: string;
  status: 'pending' | 'routed' | 'ignored' | 'unsubscribe';
  routed_topic_id: string | null;
  routed_post_id: string | null;
  received_at: string;
}

export interface CreateWhatsAppScheduledBroadcastInput {
  broadcast_kind: string;
  group_id: string;
  scheduled_at: string;
  kind?: string | null;
  assignment_id?: string | null;
  announcement_id?: string | null;
  custom_message?: string | null;
}

export interface WhatsAppScheduledBroadcast {
  id: string;
  group_id: string;
  group_name: string;
  broadcast_kind: string;
  kind: string | null;
  assignment_id: string | null;
  announcement_id: string | null;
  custom_message: string | null;
  scheduled_at: string;
  status: 'pending' | 'sent' | 'failed' | 'cancelled';
  sent_at: string | null;
  result_sent: number | null;
  result_failed: number | null;
  result_skipped: number | null;
  error: string | null;
  created_at: string;
}

export interface WhatsAppScheduledRunResult {
  processed: number;
  sent: number;
  failed: number;
}

export interface WhatsAppComplianceSettings {
  auto_unsubscribe: boolean;
  unsubscribe_keywords: string;
}

export interface SaveWhatsAppComplianceSettingsInput {
  auto_unsubscribe: boolean;
  unsubscribe_keywords: string;
}

export interface WhatsAppConsentLogEntry {
  id: string;
  user_id: string;
  opted_in: boolean;
  source: string;
  note: string | null;
  created_at: string;
}

export interface WhatsAppGdprExport {
  exported_at: string;
  user_id: string;
  user_name: string;
  email: string;
  phone: string | null;
  consent: unknown;
  consent_log: unknown[];
  groups: string[];
  outbound_messages: unknown[];
  inbound_messages: unknown[];
}

/** A member of the contact group as the comparison sees it. */
export interface WhatsAppRosterMember {
  user_id: string;
  name: string;
  /** As stored. */
  phone: string | null;
  /** Null when the stored number does not normalise. */
  normalized_phone: string | null;
}

export interface WhatsAppRosterParticipant {
  wa_id: string;
}

export interface WhatsAppRosterDiff {
  group_id: string;
  native_available: boolean;
  halvorn_members: WhatsAppRosterMember[];
  whatsapp_participants: WhatsAppRosterParticipant[];
  matched_count: number;
  only_in_halvorn: WhatsAppRosterMember[];
  only_in_whatsapp: WhatsAppRosterParticipant[];
  message: string;
}

export interface SyncNativeWhatsAppGroupRosterInput {
  group_id: string;
  send_invites?: boolean;
  remove_orphans?: boolean;
}

export interface WhatsAppRosterSyncResult {
  diff: WhatsAppRosterDiff;
  invites: BatchSendResult;
  removed: number;
  remove_errors: string[];
  message: string;
}

export interface WhatsAppJoinRequest {
  join_request_id: string;
  wa_id: string;
  creation_timestamp: string | number | null;
}

export interface ManageWhatsAppJoinRequestsInput {
  group_id: string;
  join_request_ids: string[];
}

export interface WhatsAppGroupParticipantEvent {
  id: string;
  group_id: string;
  external_group_id: string | null;
  event_type: string;
  direction: string | null;
  wa_id: string | null;
  reason: string | null;
  join_request_id: string | null;
  received_at: string;
}

export interface WhatsAppGroupSettingsEvent {
  id: string;
  group_id: string;
  external_group_id: string | null;
  event_type: string;
  setting_kind: string | null;
  setting_value: string | null;
  update_successful: boolean | null;
  error_summary: string | null;
  received_at: string;
}

// ---- Cash book ---------------------------------------------------------------

export interface CashbookSettings {
  currency: string;
  invoice_ninja_url: string | null;
  invoice_ninja_configured: boolean;
}

export interface SaveCashbookSettingsInput {
  currency: string;
  invoice_ninja_url?: string | null;
  invoice_ninja_token?: string | null;
}

export interface CashbookEntry {
  id: string;
  school_id: string;
  direction: 'income' | 'expense';
  category: string;
  amount: number;
  currency: string;
  description: string | null;
  user_id: string | null;
  user_name: string | null;
  course_id: string | null;
  course_title: string | null;
  payment_method: string;
  reference: string | null;
  entry_date: string;
  created_by: string | null;
  created_by_name: string | null;
  created_at: string;
}

export interface CreateCashbookEntryInput {
  direction: string;
  category: string;
  amount: number;
  currency?: string;
  description?: string | null;
  user_id?: string | null;
  course_id?: string | null;
  payment_method: string;
  reference?: string | null;
  entry_date?: string;
}

export interface CashbookSummary {
  currency: string;
  total_income: number;
  total_expense: number;
  balance: number;
  student_fees: number;
  teacher_salary: number;
  entry_count: number;
}

// ---- Push notifications ----------------------------------------------------

export interface PushSettingsView {
  enabled: boolean;
  fcm_configured: boolean;
  fcm_project_id: string;
  fcm_service_account_set: boolean;
  apns_configured: boolean;
  apns_key_id: string;
  apns_team_id: string;
  apns_bundle_id: string;
  apns_private_key_set: boolean;
  apns_use_sandbox: boolean;
}

export interface SavePushSettingsInput {
  enabled: boolean;
  fcm_project_id: string;
  fcm_service_account_json?: string | null;
  apns_key_id: string;
  apns_team_id: string;
  apns_bundle_id: string;
  apns_private_key?: string | null;
  apns_use_sandbox: boolean;
}

export interface TestPushInput {
  platform: string;
  token: string;
  title: string;
  body: string;
}

export interface PushReminderStatus {
  push_configured: boolean;
  enabled: boolean;
  last_run_at: string | null;
  device_count: number;
}

export interface PushLogEntry {
  id: string;
  user_id: string | null;
  platform: string;
  token: string;
  title: string;
  body: string;
  status: 'sent' | 'failed';
  provider_response: string | null;
  created_at: string;
}
