// The one list of the features whose commands the table holds, and of the
// jobs of the start-up pass.
#include "programs/registry.h"

#include "base/clock.h"
#include "features/accounts/accounts.h"
#include "features/analytics/analytics.h"
#include "features/assessment/gradebook.h"
#include "features/assessment/quizzes.h"
#include "features/assessment/rubrics.h"
#include "features/assessment/submissions.h"
#include "features/backup/auto_backup.h"
#include "features/backup/backup.h"
#include "features/backup/cloud_push.h"
#include "features/backup/peer_sync.h"
#include "features/cashbook/cashbook.h"
#include "features/classroom/announcements.h"
#include "features/classroom/certificates.h"
#include "features/classroom/forums.h"
#include "features/classroom/polls.h"
#include "features/classroom/schedule.h"
#include "features/classroom/sessions.h"
#include "features/classroom/video_room.h"
#include "features/compliance/consent.h"
#include "features/compliance/export.h"
#include "features/compliance/inbound.h"
#include "features/content/ai_labs.h"
#include "features/content/capture.h"
#include "features/content/lectures.h"
#include "features/content/materials.h"
#include "features/content/textbooks.h"
#include "features/courses/courses.h"
#include "features/courses/dashboard.h"
#include "features/courses/enrollments.h"
#include "features/courses/lti.h"
#include "features/courses/oneroster.h"
#include "features/courses/student.h"
#include "features/messaging/broadcasts.h"
#include "features/messaging/business.h"
#include "features/messaging/groups.h"
#include "features/messaging/invites.h"
#include "features/messaging/join_requests.h"
#include "features/messaging/links.h"
#include "features/messaging/native_groups.h"
#include "features/messaging/outbound.h"
#include "features/messaging/roster.h"
#include "features/messaging/scheduled.h"
#include "features/messaging/share.h"
#include "features/messaging/templates.h"
#include "features/parents/email.h"
#include "features/parents/parents.h"
#include "features/preferences/preferences.h"
#include "features/push/push.h"
#include "features/schools/schools.h"
#include "features/schools/tenancy.h"
#include "features/settings/settings.h"
#include "features/webhook/event_logs.h"
#include "servers/hub/commands.h"
#include "servers/sync/commands.h"
#include "servers/sync/help_pages.h"

namespace hv {

// Gathers what a program offers: one function fills the command table, the other hands out the
// jobs of the start-up pass. The table belongs to the caller and passes by reference through one
// registrar per feature, in the order written, with no result checked in between. The jobs are
// built apart from the table, and neither function calls the other. Calling the first only
// registers commands, and calling the second only builds and returns the list, so no job runs
// until a caller walks the list and supplies a connection and a directory.
void register_all_commands(CommandTable& table)
{
    // A feature's commands reach the table only through its call in this list. Including the
    // feature's header is not enough, so a new feature needs both the include above and a line
    // here.
    register_auth_commands(table);
    register_settings_commands(table);
    register_tenancy_commands(table);
    register_school_commands(table);
    register_backup_commands(table);
    register_course_commands(table);
    register_dashboard_commands(table);
    register_enrollment_commands(table);
    register_oneroster_commands(table);
    register_lti_commands(table);
    register_gradebook_commands(table);
    register_rubric_commands(table);
    register_submission_commands(table);
    register_quiz_commands(table);
    register_student_commands(table);
    register_sync_commands(table);
    register_hub_commands(table);
    register_analytics_commands(table);
    register_preference_commands(table);
    register_peer_sync_commands(table);
    register_auto_backup_commands(table);
    register_cloud_push_commands(table);
    register_help_commands(table);
    register_announcement_commands(table);
    register_forum_commands(table);
    register_session_commands(table);
    register_poll_commands(table);
    register_schedule_commands(table);
    register_certificate_commands(table);
    register_video_commands(table);
    register_push_commands(table);
    register_material_commands(table);
    register_lecture_commands(table);
    register_capture_commands(table);
    register_textbook_commands(table);
    register_ai_lab_commands(table);
    register_parent_commands(table);
    register_email_commands(table);
    register_whatsapp_group_commands(table);
    register_whatsapp_share_commands(table);
    register_whatsapp_broadcast_commands(table);
    register_whatsapp_outbound_commands(table);
    register_whatsapp_template_commands(table);
    register_whatsapp_scheduled_commands(table);
    register_whatsapp_business_commands(table);
    register_whatsapp_link_commands(table);
    register_whatsapp_native_group_commands(table);
    register_whatsapp_invite_commands(table);
    register_whatsapp_roster_commands(table);
    register_whatsapp_join_request_commands(table);
    register_whatsapp_consent_commands(table);
    register_whatsapp_inbound_commands(table);
    register_whatsapp_export_commands(table);
    register_whatsapp_event_log_commands(table);
    register_cashbook_commands(table);
}

// The list is built on the first call and kept for the life of the process; the language makes
// that first construction happen once even when threads race for it. Each lambda captures nothing
// and works only on what it is handed, so `now()` in the first and last job is read when the job
// runs, not when the list is built. The broadcast job differs twice: it gets the function `now`
// itself, so the callee can ask for the time, and its connection goes through `lock_already_held`.
// Only automatic backup uses the directory.
std::span<StartupJob const> startup_job_list()
{
    // In this order: automatic backup, scheduled parent digest, due scheduled
    // broadcasts, push reminders; one line each.
    static std::vector<StartupJob> const jobs {
        startup_job([](db::Connection& c, std::string const& dir) { return run_auto_backup_if_due(c, dir, now()); }),
        startup_job([](db::Connection& c, std::string const&) { return run_scheduled_digest(c); }),
        startup_job([](db::Connection& c, std::string const&) { return run_due_scheduled_broadcasts(lock_already_held(c), now); }),
        startup_job([](db::Connection& c, std::string const&) { return run_due_push_reminders(c, now()); }),
    };
    // The span owns nothing and points into the static vector. With a plain local vector it would
    // dangle as soon as this function returned. The elements are const, so callers can run the
    // jobs but not reorder or replace them.
    return jobs;
}

} // namespace hv
