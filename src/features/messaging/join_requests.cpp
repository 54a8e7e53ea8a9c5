// Join requests.
#include "features/messaging/join_requests.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "db/database.h"
#include "features/messaging/groups.h"
#include "features/messaging/native_groups.h"
#include "json/json.h"

namespace hv {

// Lists, approves and rejects the requests to join a contact group's native group through calls to
// the Cloud API. A command takes the Database lock just long enough for join_request_edge to find
// the native group and copy out the endpoint, the configuration and the URL. The lock ends with
// locked_edge, and the HTTP call then runs on that copy alone. Approving and rejecting send the
// same body to the same URL and differ in the HTTP method.
void write_json(json::Writer& w, WhatsAppJoinRequest const& r)
{
    w.begin_object();
    json::field(w, "join_request_id", r.join_request_id);
    json::field(w, "wa_id", r.wa_id);
    json::field(w, "creation_timestamp", r.creation_timestamp);
    w.end_object();
}

Result<JoinRequestEdge> join_request_edge(db::Connection& conn, Caller const& caller, std::string const& group_id)
{
    // The guard comes before the configuration, so a group without a native id is refused without
    // loading it; native.id then goes into the URL.
    HV_TRY(auto native, require_native_group(conn, caller, group_id));
    JoinRequestEdge edge;
    HV_TRY(edge.config, load_whatsapp_api_config(conn));
    edge.endpoint = cloud_api_endpoint();
    edge.url = cloud_api_url(edge.endpoint, edge.config, native.id, "/join_requests");
    return edge;
}

// A member that is absent and one of another type both give none, so a numeric id counts as
// missing instead of being converted.
static std::optional<std::string> text_member(json::Value const& item, char const* name)
{
    auto it = item.find(name);
    if (it == item.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Result<std::vector<WhatsAppJoinRequest>> list_join_requests(JoinRequestEdge const& edge)
{
    HV_TRY(auto reply, whatsapp_api_get(edge.endpoint, edge.config, edge.url));
    std::vector<WhatsAppJoinRequest> requests;
    if (!reply.is_object())
        return requests;
    // "data" wins whenever it is an array, even an empty one; "join_requests" is looked at only
    // when "data" is missing or no array.
    auto items = reply.find("data");
    if (items == reply.end() || !items->is_array())
        items = reply.find("join_requests");
    if (items == reply.end() || !items->is_array())
        return requests;
    for (auto const& item : *items) {
        if (!item.is_object())
            continue;
        auto id = text_member(item, "join_request_id");
        if (!id)
            continue;
        // Only the id is required: of { "join_request_id": "a" }, 7 and { "wa_id": "1" } the first
        // alone is kept, with wa_id "" and no timestamp.
        requests.push_back({ std::move(*id), text_member(item, "wa_id").value_or(""),
            text_member(item, "creation_timestamp") });
    }
    return requests;
}

Result<BatchSendResult> decide_join_requests(JoinRequestEdge const& edge, std::vector<std::string> const& ids,
    bool approve)
{
    auto body = json::write_compact({ { "join_requests", ids }, { "messaging_product", "whatsapp" } });
    if (approve) {
        HV_CHECK(whatsapp_api_post(edge.endpoint, edge.config, edge.url, body));
    } else {
        HV_CHECK(whatsapp_api_delete(edge.endpoint, edge.config, edge.url, body));
    }
    // The reply's content is not read; after a successful call the ids "a", "b", "a" give 3.
    BatchSendResult result;
    result.sent = static_cast<std::int64_t>(ids.size());
    return result;
}

// The desktop faces: join requests are a teacher's or an administrator's, in
// the active school; the request goes out with the Database lock released.

static Result<JoinRequestEdge> locked_edge(AppState& app, std::string const& group_id)
{
    // The lock lives as long as `db`, to the end of this function; the edge returned holds its own
    // values and needs no connection.
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return join_request_edge(db.conn(), caller, group_id);
}

static Result<std::vector<WhatsAppJoinRequest>> list_command(AppState& app, std::string const& group_id)
{
    HV_TRY(auto edge, locked_edge(app, group_id));
    return list_join_requests(edge);
}

static Result<BatchSendResult> decide_command(AppState& app, ManageWhatsAppJoinRequestsInput const& input,
    bool approve)
{
    // Before the lock: an empty choice needs nothing of the database.
    HV_CHECK(require_role(app, { Role::admin, Role::teacher }));
    // Tested after the role, so a caller without the right role gets that refusal even for an
    // empty list.
    if (input.join_request_ids.empty())
        return Error { "No join request IDs provided", ErrorKind::refused };
    HV_TRY(auto edge, locked_edge(app, input.group_id));
    return decide_join_requests(edge, input.join_request_ids, approve);
}

// This wrapper and reject_command supply the approve flag, which the command's input does not
// carry.
static Result<BatchSendResult> approve_command(AppState& app, ManageWhatsAppJoinRequestsInput const& input)
{
    return decide_command(app, input, true);
}

static Result<BatchSendResult> reject_command(AppState& app, ManageWhatsAppJoinRequestsInput const& input)
{
    return decide_command(app, input, false);
}

void register_whatsapp_join_request_commands(CommandTable& t)
{
    t.add("list_whatsapp_group_join_requests", list_command, arg<std::string>("groupId"));
    t.add("approve_whatsapp_group_join_requests", approve_command, arg<ManageWhatsAppJoinRequestsInput>("input"));
    t.add("reject_whatsapp_group_join_requests", reject_command, arg<ManageWhatsAppJoinRequestsInput>("input"));
}

} // namespace hv
