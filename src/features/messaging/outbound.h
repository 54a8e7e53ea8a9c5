// The outbound message log as the messaging page shows it: the latest
// messages with their recipients' names, and one summary per broadcast of a
// group with its messages counted by delivery state. Both list only the
// groups of the caller's school.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct WhatsAppOutboundMessage {
    std::string id;
    std::optional<std::string> group_id;
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::string kind;
    std::optional<std::string> ref_id;
    std::string phone;
    std::string body;
    std::string status;
    std::optional<std::string> wa_message_id;
    std::optional<std::string> error;
    std::string created_at;
    std::optional<std::string> sent_at;
    std::optional<std::string> delivered_at;
    std::optional<std::string> read_at;
};
void write_json(json::Writer&, WhatsAppOutboundMessage const&);

// The counts need not add up to `total`: a message reported failed after its
// delivery counts as delivered and as failed.
struct WhatsAppBroadcastSummary {
    std::string batch_key; // the batch id, else "kind:ref:minute"
    std::optional<std::string> broadcast_batch_id;
    std::string group_id;
    std::string kind;
    std::optional<std::string> ref_id;
    std::string started_at;
    std::string last_update_at;
    std::int64_t total = 0;
    std::int64_t pending = 0;
    std::int64_t sent = 0;
    std::int64_t delivered = 0;
    std::int64_t read = 0;
    std::int64_t failed = 0;
};
void write_json(json::Writer&, WhatsAppBroadcastSummary const&);

// The caller holds the Database lock.
//
// Newest first; 50 without a limit, else 1 to 200.
Result<std::vector<WhatsAppOutboundMessage>> list_outbound_messages(db::Connection&, Caller const&,
    std::optional<std::string> const& group_id, std::optional<std::int64_t> limit);
// Every message addressed to the user, in any group or none, oldest first.
Result<std::vector<WhatsAppOutboundMessage>> outbound_messages_of_user(db::Connection&, std::string const& user_id);
// Most recently started first; 20 without a limit, else 1 to 100.
Result<std::vector<WhatsAppBroadcastSummary>> list_broadcast_summaries(db::Connection&, Caller const&,
    std::string const& group_id, std::optional<std::int64_t> limit);

class CommandTable;
void register_whatsapp_outbound_commands(CommandTable&);

} // namespace hv
