// The one list of the features whose commands the table holds.
#include "lib/command_registry.h"

#include "lib/command_table.h"

namespace hv {

// Fills the given table by passing it to the register function of one feature after another, in
// the order listed. A feature whose call is absent gets no commands from here. The table is only
// declared in the header, so its full definition is included by this source file.
void register_all_commands(CommandTable& table)
{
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
    register_student_commands(table);
    register_sync_commands(table);
    register_analytics_commands(table);
    register_preference_commands(table);
    register_peer_sync_commands(table);
    register_help_commands(table);
}

} // namespace hv
