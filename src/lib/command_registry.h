// Where every feature's commands are wired into the command table. A
// feature declares its register function here and adds its call to
// `register_all_commands` (command_registry.cpp), one line in each place.
#pragma once

namespace hv {

class CommandTable;

// Adds the arms of every feature.
void register_all_commands(CommandTable& table);

void register_auth_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_tenancy_commands(CommandTable& table);
void register_school_commands(CommandTable& table);
void register_backup_commands(CommandTable& table);
void register_course_commands(CommandTable& table);
void register_dashboard_commands(CommandTable& table);
void register_enrollment_commands(CommandTable& table);
void register_oneroster_commands(CommandTable& table);
void register_lti_commands(CommandTable& table);
void register_gradebook_commands(CommandTable& table);
void register_rubric_commands(CommandTable& table);
void register_submission_commands(CommandTable& table);
void register_student_commands(CommandTable& table);
void register_sync_commands(CommandTable& table);
void register_analytics_commands(CommandTable& table);
void register_preference_commands(CommandTable& table);
void register_peer_sync_commands(CommandTable& table);
void register_help_commands(CommandTable& table);

} // namespace hv
