// Native groups: a group on the messaging platform that the system creates
// through the Cloud API for one contact group (of at most 8 members), its
// invite link fetched again on request, and the guard with which the
// roster, invite and join-request features find a contact group's native
// group id. The members join through the invite link or by join requests;
// creating the group adds nobody.
//
// Each command runs in three steps so that no request waits on the Database
// lock: what it needs is read under the lock, the request goes out without
// it, and the outcome is written under the lock again.
#pragma once

#include "app/caller.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/messaging/cloud_api.h"
#include "features/messaging/links.h"
#include "features/messaging/records.h"

#include <cstddef>
#include <optional>
#include <string>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

// The reply of both commands; `native_status` "active", "pending" or
// "failed", `message` the outcome for the user.
struct WhatsAppNativeGroupResult {
    std::string group_id;
    std::optional<std::string> external_group_id;
    std::optional<std::string> invite_link;
    std::string native_status;
    std::string message;
};
void write_json(json::Writer&, WhatsAppNativeGroupResult const&);

inline constexpr std::size_t native_group_member_limit = 8;

// The link of a contact group of the caller's school and its native group
// id (as stored, not trimmed): the database's text, "No WhatsApp group link
// record", "Native group ID not set". The caller holds the Database lock.
struct NativeGroup {
    WhatsAppGroupLink link;
    std::string id;
};
Result<NativeGroup> require_native_group(db::Connection&, Caller const&, std::string const& group_id);

// A creation request ready to go out.
struct NativeGroupCreation {
    CloudApiEndpoint endpoint;
    WhatsAppApiConfig config;
    std::string group_id;
    std::string group_name;
    std::string join_approval_mode;
    std::string body; // compact JSON
};
// Under the lock, refusals in this order: the configuration's, "Group not
// found" (also another school's), "WhatsApp native groups support at most 8
// participants", "Invalid join approval mode" (only the exact
// "auto_approve" or "approval_required"; none is "auto_approve").
Result<NativeGroupCreation> prepare_native_group_creation(db::Connection&, Caller const&,
    CreateNativeWhatsAppGroupInput const&);
// Without the lock: the service's reply, or why there is none.
Result<json::Value> post_native_group_creation(NativeGroupCreation const&);
// Under the lock: the link row written from the outcome. A failed request is
// a result ("failed", its text in `message` and in the row); only a failed
// write is an error.
Result<WhatsAppNativeGroupResult> record_native_group_creation(db::Connection&, NativeGroupCreation const&,
    Result<json::Value> const& reply, TimePoint now);

// An invite-link request ready to go out.
struct InviteLinkRefresh {
    CloudApiEndpoint endpoint;
    WhatsAppApiConfig config;
    std::string group_id;
    std::string native_group_id;
};
// Under the lock: the configuration's refusals, the database's text, "No
// WhatsApp group link record", "Native group ID not set. Create a native
// group first."
Result<InviteLinkRefresh> prepare_invite_link_refresh(db::Connection&, Caller const&, std::string const& group_id);
Result<json::Value> get_invite_link(InviteLinkRefresh const&);
// Under the lock. A failed request puts the row back to "pending" with the
// text as its creation error and fails with that text; a reply without an
// invite link fails with "No invite link in API response" and writes
// nothing; else the row becomes "active" with the new link. A link that was
// removed or given another native group while the request was out is left
// alone: "The group link changed during the refresh; try again".
Result<WhatsAppNativeGroupResult> record_invite_link_refresh(db::Connection&, InviteLinkRefresh const&,
    Result<json::Value> const& reply, TimePoint now);

class CommandTable;
void register_whatsapp_native_group_commands(CommandTable&);

} // namespace hv
