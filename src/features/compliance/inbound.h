// Inbound WhatsApp texts after the webhook has stored them: the settings of
// their routing into a course forum, the routing itself (one topic "WhatsApp
// Replies" per routing course, one post per message), and the commands that
// list, route and ignore them.
#pragma once

#include "base/result.h"
#include "features/compliance/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::db {
class Connection;
}

namespace hv {

struct RoutedInbound {
    std::string topic_id;
    std::string post_id;
};

// The caller holds the Database lock for all of these.
//
// Never fails: unreadable settings give their defaults (off, no course, no
// topic) and an unreadable count of pending messages is 0.
WhatsAppInboundRoutingSettings load_inbound_routing_settings(db::Connection&);

// Posts the stored message into the forum of the configured routing course,
// whether or not automatic routing is on, and marks it routed. The post goes
// into the stored routing topic while that topic belongs to the course, else
// into a new topic "WhatsApp Replies" whose id is then stored. All of it or
// nothing takes effect, also inside a transaction the caller has open.
// Refusals: "Inbound routing course is not configured", "Inbound message not
// found", "Message was ignored", "Message already routed"; a routing course
// that no longer exists fails as the database does.
Result<RoutedInbound> route_inbound_to_forum(db::Connection&, std::string const& inbound_id);

// Newest first; of one status when `status` is given and not empty (exact
// match). 50 rows without a limit, else 1 to 200.
Result<std::vector<WhatsAppInboundMessage>> list_inbound_messages(db::Connection&,
    std::optional<std::string> const& status, std::optional<std::int64_t> limit);
Result<std::optional<WhatsAppInboundMessage>> find_inbound_message(db::Connection&, std::string const& inbound_id);
// Only a pending message can be ignored: "Message not found or already
// processed" otherwise.
Result<Done> ignore_inbound_message(db::Connection&, std::string const& inbound_id);

// The inbound messages received from `user_id`, oldest first.
Result<std::vector<WhatsAppInboundMessage>> inbound_messages_of_user(db::Connection&, std::string const& user_id);

class CommandTable;
void register_whatsapp_inbound_commands(CommandTable&);

} // namespace hv
