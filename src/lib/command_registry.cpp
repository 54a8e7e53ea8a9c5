// The one list of the features whose commands the table holds.
#include "lib/command_registry.h"

#include "lib/command_table.h"

namespace hv {

void register_all_commands(CommandTable& table)
{
    register_auth_commands(table);
    register_settings_commands(table);
    register_tenancy_commands(table);
    register_school_commands(table);
    register_backup_commands(table);
}

} // namespace hv
