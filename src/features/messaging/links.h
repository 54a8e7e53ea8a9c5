// The tie of a contact group to one group on the messaging platform: its
// invite link and name there and, for a group the system created itself (a
// native group), the platform's id of it, its state, the last error of
// creating or refreshing it, its join-approval mode, its cached participant
// list and its description. One row per contact group at most.
#pragma once

#include "app/caller.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/messaging/records.h"

#include <optional>
#include <string>
#include <string_view>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

// `native_status`: "manual" (tied by hand), "pending" (a native group
// without a known invite link), "active", "failed" (its creation failed),
// "suspended" (by the platform).
struct WhatsAppGroupLink {
    std::string group_id;
    std::string invite_link; // "" while none is known
    std::optional<std::string> external_name;
    std::string linked_at;
    std::optional<std::string> external_group_id;
    std::optional<std::string> native_status;
    std::optional<std::string> creation_error;
    std::optional<std::string> group_description;
};
void write_json(json::Writer&, WhatsAppGroupLink const&);

// One write of a link row. On an existing row the invite link, the status
// and the creation error (none clears it) are replaced; the name, the native
// group id and the join-approval mode only when given.
struct GroupLinkUpsert {
    std::string group_id;
    std::string invite_link;
    std::optional<std::string> external_name;
    std::optional<std::string> external_group_id;
    std::string native_status;
    std::optional<std::string> creation_error;
    std::optional<std::string> join_approval_mode;
};

// A native group id that is set: not NULL and not the empty text.
bool has_native_group_id(WhatsAppGroupLink const&);

// The caller holds the Database lock for all of these.
//
// None when the contact group has no link; database errors as their text.
Result<std::optional<WhatsAppGroupLink>> load_group_link(db::Connection&, std::string const& group_id);
// `linked_at` becomes `now`. A row that gets a native group id other than
// its own loses its cached participant list, which belonged to the old
// group. A contact group that does not exist: "FOREIGN KEY constraint
// failed".
Result<Done> upsert_group_link(db::Connection&, GroupLinkUpsert const&, TimePoint now);

// The faces' view, in the caller's school: a contact group elsewhere has no
// link.
Result<std::optional<WhatsAppGroupLink>> load_group_link(db::Connection&, Caller const&, std::string const& group_id);

// Whether `link` may be stored as an invite link a page draws: an https
// address with a host, and no white space or control character in it.
bool is_invite_link(std::string_view link);

// Ties a contact group by hand: the invite link trimmed, the name as given,
// status "manual"; a native group id and join-approval mode stay. The row as
// stored; "Invite link must be an https:// address"; a contact group unknown
// in the caller's school: "FOREIGN KEY constraint failed".
Result<WhatsAppGroupLink> link_whatsapp_group(db::Connection&, Caller const&, LinkWhatsAppGroupInput const&,
    TimePoint now);
// Removes the tie (its cached roster and description with it); the group on
// the platform is not touched. Nothing to remove is no error.
Result<Done> unlink_whatsapp_group(db::Connection&, Caller const&, std::string const& group_id);

class CommandTable;
void register_whatsapp_link_commands(CommandTable&);

} // namespace hv
