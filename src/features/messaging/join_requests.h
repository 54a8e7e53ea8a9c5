// Join requests: the requests to join a contact group's native group that
// wait on the messaging platform, listed, approved or rejected there at
// once. Nothing about them is stored here.
#pragma once

#include "app/batch_send.h"
#include "app/caller.h"
#include "base/result.h"
#include "features/messaging/cloud_api.h"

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

struct WhatsAppJoinRequest {
    std::string join_request_id;
    std::string wa_id; // "" when the platform gave none
    std::optional<std::string> creation_timestamp;
};
void write_json(json::Writer&, WhatsAppJoinRequest const&);

// The join-request edge of a contact group's native group.
struct JoinRequestEdge {
    CloudApiEndpoint endpoint;
    WhatsAppApiConfig config;
    std::string url;
};
// Under the lock: the refusals of the native-group guard ("No WhatsApp
// group link record", "Native group ID not set"), then the configuration's.
Result<JoinRequestEdge> join_request_edge(db::Connection&, Caller const&, std::string const& group_id);

// Without the lock. The pending requests in the reply's order; an item
// without a text id is left out, a reply without a list is no request.
Result<std::vector<WhatsAppJoinRequest>> list_join_requests(JoinRequestEdge const&);
// One request for all the ids as given (order and repeats kept); `sent` is
// their number. A refusal fails the whole call.
Result<BatchSendResult> decide_join_requests(JoinRequestEdge const&, std::vector<std::string> const& ids,
    bool approve);

class CommandTable;
void register_whatsapp_join_request_commands(CommandTable&);

} // namespace hv
