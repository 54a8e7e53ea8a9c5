// The native roster: the members of a contact group compared with the
// participants of its native group on the messaging platform, and the
// synchronisation that invites the missing members, removes the strangers
// and compares again.
//
// The participant list is cached in the group's link row. A comparison uses
// the cached list whenever there is one and asks the Cloud API only when
// there is none; `refresh_cached_roster` replaces it with a fresh list (the
// synchronisation does, and so does the webhook after a participants
// change). Numbers match on their last ten digits, so a national number
// stored without its country code still matches.
//
// Each operation reaches the database through a DbAccess and makes its
// requests between the steps, with the Database lock released.
#pragma once

#include "app/batch_send.h"
#include "app/caller.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/messaging/db_access.h"
#include "features/messaging/records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

class RecordFields;
struct CloudApiEndpoint;
struct WhatsAppApiConfig;

struct WhatsAppNativeParticipant {
    std::string wa_id;
};
RecordFields const& record_fields(std::type_identity<WhatsAppNativeParticipant>);
void write_json(json::Writer&, WhatsAppNativeParticipant const&);

struct WhatsAppRosterMember {
    std::string user_id;
    std::string name;
    std::optional<std::string> phone;            // as stored
    std::optional<std::string> normalized_phone; // none when it does not normalise
};
void write_json(json::Writer&, WhatsAppRosterMember const&);

// Without a participant list (no native group, no configuration, a failed
// request) `native_available` is false, every member is only in Halvorn and
// `message` says why.
struct WhatsAppRosterDiff {
    std::string group_id;
    bool native_available = false;
    std::vector<WhatsAppRosterMember> halvorn_members;
    std::vector<WhatsAppNativeParticipant> whatsapp_participants;
    std::size_t matched_count = 0; // members with a matching participant
    std::vector<WhatsAppRosterMember> only_in_halvorn;
    std::vector<WhatsAppNativeParticipant> only_in_whatsapp;
    std::string message;
};
void write_json(json::Writer&, WhatsAppRosterDiff const&);

struct WhatsAppRosterSyncResult {
    WhatsAppRosterDiff diff; // after the changes
    BatchSendResult invites;
    std::size_t removed = 0;
    std::vector<std::string> remove_errors; // at most the one removal request's
    std::string message;
};
void write_json(json::Writer&, WhatsAppRosterSyncResult const&);

// The caller holds the Database lock for these two.
//
// The cached list of a contact group; none without a link, a list or on a
// database error; the JSON reader's text for a stored text that is no list
// of participants.
Result<std::optional<std::vector<WhatsAppNativeParticipant>>> load_cached_roster(db::Connection&,
    std::string const& group_id);
// Into every link row of that native group.
Result<Done> store_cached_roster(db::Connection&, std::string const& native_group_id,
    std::vector<WhatsAppNativeParticipant> const&, TimePoint now);

// Without the lock. The participants in the reply's order; a reply without
// a list is an empty one.
Result<std::vector<WhatsAppNativeParticipant>> fetch_native_participants(CloudApiEndpoint const&,
    WhatsAppApiConfig const&, std::string const& native_group_id);
// One request for all; none for an empty list.
Result<Done> remove_native_participants(CloudApiEndpoint const&, WhatsAppApiConfig const&,
    std::string const& native_group_id, std::vector<std::string> const& wa_ids);

// A fresh list of the native group into the cache: the configuration's
// refusals, the request's failure (the cache stays), the database's text.
Result<Done> refresh_cached_roster(DbAccess const&, std::string const& native_group_id, Clock const& clock);

// A contact group unknown in the caller's school compares like one without
// members or link. Errors: database errors, and a stored list that cannot be
// read once the comparison is made.
Result<WhatsAppRosterDiff> compute_roster_diff(DbAccess const&, Caller const&, std::string const& group_id,
    Clock const& clock);
// Without a native roster, the comparison alone, whatever the flags. Then
// the invites (their refusals fail the run: "Group invite template is not
// configured"), the removal (a failure is reported in `remove_errors`), the
// refresh (its failure ignored) and the second comparison.
Result<WhatsAppRosterSyncResult> sync_native_group_roster(DbAccess const&, Caller const&,
    SyncNativeWhatsAppGroupRosterInput const&, Clock const& clock);

class CommandTable;
void register_whatsapp_roster_commands(CommandTable&);

} // namespace hv
