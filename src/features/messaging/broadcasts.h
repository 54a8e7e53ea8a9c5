// Broadcasts to a contact group through the Cloud API: one plain text (a
// share text) or one assignment-reminder template per member who has
// consented and has a usable number. Each message is logged as "pending"
// before its request and marked "sent" or "failed" after the reply; all rows
// of one broadcast share a batch id.
//
// A broadcast runs in three steps so that no request waits on the Database
// lock: prepare (under the lock: the recipients, the message and every
// pending row, in one transaction), send (without it), record (under it
// again: every outcome, in one transaction).
#pragma once

#include "app/batch_send.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/messaging/cloud_api.h"
#include "features/messaging/db_access.h"
#include "features/messaging/records.h"
#include "features/messaging/share.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::db {
class Connection;
}

namespace hv {

// One member of the group, in name order, and what became of them.
struct BroadcastItem {
    enum class State {
        skipped, // no consent or no phone, silently; or `error` for a phone that does not normalise
        failed,  // refused before any request (`error`); no log row
        to_send, // a pending row and a request
    };
    State state = State::skipped;
    std::optional<std::string> error;
    std::string row_id;
    std::string message; // the request body, compact JSON
    std::optional<std::string> wa_message_id;
    std::string sent_at; // set by the send unless given beforehand
};

struct PreparedBroadcast {
    WhatsAppApiConfig config;
    CloudApiEndpoint endpoint;
    std::vector<BroadcastItem> items;
    // How many failure texts the result keeps (phone texts are always kept).
    std::size_t error_cap = SIZE_MAX;
};

// A member of a contact group as a send sees them.
struct BroadcastMember {
    std::string user_id;
    std::string name;
    std::optional<std::string> phone;
    bool consented = false;
};

// What every outbound row of one run says beyond its recipient and message.
struct OutboundRowFields {
    std::string const& group_id;
    std::string const& kind;
    std::optional<std::string> const& ref_id;
    std::string const& batch_id;
};

// The pieces every run that sends to a group's members shares; the caller
// holds the Database lock.
//
// The group's members in name order (ignoring case), with their consent;
// none when a school is given and the group is not of it.
Result<std::vector<BroadcastMember>> read_broadcast_members(db::Connection&, std::string const& group_id,
    std::optional<std::string> const& school_id);
// The member's number in international form, or none: silently without
// consent or a phone, with "Invalid phone for user <id>" in `item.error` for
// a phone that does not normalise.
std::optional<std::string> recipient_number(BroadcastMember const&, std::string const& country_code,
    BroadcastItem& item);
// The "pending" row of a message about to go out; `item` becomes one to send.
Result<Done> insert_pending_row(db::Connection&, OutboundRowFields const&, std::string const& user_id,
    std::string const& phone, std::string const& body, std::string const& created_at, BroadcastItem& item);

// The caller holds the Database lock for `prepare_*` and `record_*`. With a
// school, a group of another school has no recipients and an assignment or
// announcement of another school is not found.
//
// Refusals before anything is written, in this order: the configuration's
// ("WhatsApp Business API is not configured", "WhatsApp access token is
// missing"), then the share text's, then a database error.
Result<PreparedBroadcast> prepare_text_broadcast(db::Connection&, std::optional<LiveClassStatus> const& live_class,
    SendWhatsAppBroadcastInput const& input, std::optional<std::string> const& school_id, Clock const& clock);
// The configuration's refusals, then "Assignment reminder template is not
// configured", then a database error.
Result<PreparedBroadcast> prepare_template_broadcast(db::Connection&, SendWhatsAppTemplateBroadcastInput const& input,
    std::optional<std::string> const& school_id, Clock const& clock);
// Without the lock: one request per recipient, in order.
void send_prepared_broadcast(PreparedBroadcast&, SendDeadline deadline, Clock const& clock);
// Marks every row; the caller wraps this in the transaction it wants.
Result<BatchSendResult> record_broadcast_outcomes(db::Connection&, PreparedBroadcast const&);
// Sends without the lock, then marks every row in one transaction.
Result<BatchSendResult> send_and_record_broadcast(DbAccess const&, PreparedBroadcast&, Clock const& clock);

class CommandTable;
void register_whatsapp_broadcast_commands(CommandTable&);

} // namespace hv
