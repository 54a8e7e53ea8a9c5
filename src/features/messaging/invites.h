// Group invites: one group-invite template message (the template's one
// body parameter is the native group's id) to each member of a contact
// group who has consented and has a usable number, or to the chosen ones
// among them. Every attempt is logged as an outbound row that goes from
// "pending" to "sent" or "failed"; the rows of one run share a batch id.
//
// A run has the three steps of a broadcast (broadcasts.h): the pending rows
// in one transaction under the lock, the requests without it, the outcomes
// in one transaction under it again.
#pragma once

#include "app/caller.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/messaging/broadcasts.h"

#include <optional>
#include <string>
#include <vector>

namespace hv::db {
class Connection;
}

namespace hv {

// The members to invite: all of the group, or only those of `only` (a user
// id listed twice counts once; one who is no member is never sent to nor
// counted).
struct InviteSelection {
    std::optional<std::vector<std::string>> only;
};

// Under the lock, with the configuration the caller loaded and the native
// group id its guard returned. "Group invite template is not configured"
// first (also for an empty choice, which then reads and writes nothing),
// then a database error. At most five failure texts are kept, the
// "Invalid phone for user <id>" texts counting towards them.
Result<PreparedBroadcast> prepare_group_invites(db::Connection&, WhatsAppApiConfig const&, std::string const& group_id,
    std::string const& native_group_id, InviteSelection const&, std::string const& school_id, Clock const& clock);

class CommandTable;
void register_whatsapp_invite_commands(CommandTable&);

} // namespace hv
