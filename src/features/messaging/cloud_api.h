// The one road to the WhatsApp Cloud API: the configuration read from the
// settings, the request addresses, the bearer header, and the reply turned
// into a parsed value or the text a user reads. Every request goes through
// the one outgoing client with bounded time-outs; none is retried.
#pragma once

#include "base/result.h"
#include "json/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace hv::db {
class Connection;
}
namespace hv::net {
struct HttpResponse;
}

namespace hv {

// Read afresh for every command or run, never cached.
struct WhatsAppApiConfig {
    std::string api_version;     // "v21.0" unless another is stored
    std::string phone_number_id; // the business number's object
    std::string access_token;    // never returned nor logged
};

// Where the Cloud API is reached and how long one request may take. The
// published service by default; tests point it at a loopback stand-in.
struct CloudApiEndpoint {
    std::string base_url = "https://graph.facebook.com";
    std::string ca_file; // a PEM bundle trusted instead of the system's; empty: the system's
    std::chrono::milliseconds connect_timeout { std::chrono::seconds { 10 } };
    std::chrono::milliseconds total_timeout { std::chrono::seconds { 30 } };
};
CloudApiEndpoint cloud_api_endpoint();
void set_cloud_api_endpoint(CloudApiEndpoint endpoint);

// A point after which a run sends nothing more; a request started before it
// is cut short at it.
using SendDeadline = std::optional<std::chrono::steady_clock::time_point>;
inline constexpr char const* deadline_passed_text = "Not sent: the run's time limit was reached";

// "WhatsApp Business API is not configured" (no phone number id, or a blank
// one), "WhatsApp access token is missing" (likewise), "WhatsApp access
// token must be one line" (a CR or LF inside it would split the header).
// The caller holds the Database lock.
Result<WhatsAppApiConfig> load_whatsapp_api_config(db::Connection&);

// base + "/" + version + "/" + object + tail ("/messages", "?fields=..."),
// the version and the object percent-encoded as path segments.
std::string cloud_api_url(CloudApiEndpoint const&, WhatsAppApiConfig const&, std::string_view object_id,
    std::string_view tail);

// One request with the bearer header (and, when given, a JSON body: the
// system's writer puts an object's keys in ascending order). The reply
// whatever its status, or the client's own text for a request that got none.
Result<net::HttpResponse> cloud_api_request(CloudApiEndpoint const&, WhatsAppApiConfig const&,
    std::string const& method, std::string const& url, std::optional<std::string> const& json_body,
    SendDeadline deadline = std::nullopt);

// The plain requests of the group edges: the parsed reply; "WhatsApp API
// error (<status>): <reply>" for a status of 400 or more; the JSON reader's
// text for a reply that is not JSON (for DELETE an empty or blank reply is
// null); the client's text for a request that got no reply.
Result<json::Value> whatsapp_api_get(CloudApiEndpoint const&, WhatsAppApiConfig const&, std::string const& url);
// `body` is the compact JSON text of the request object.
Result<json::Value> whatsapp_api_post(CloudApiEndpoint const&, WhatsAppApiConfig const&, std::string const& url,
    std::string const& body);
Result<json::Value> whatsapp_api_delete(CloudApiEndpoint const&, WhatsAppApiConfig const&, std::string const& url,
    std::string const& body);

// POST to the messages edge of the business number: the accepted message's
// id; "WhatsApp API error (400): <reply>" for a status of 400 or more; the
// JSON reader's text for a reply that is not JSON; "Unexpected API response:
// <reply>" for a reply without a text id in messages[0].id; the client's text
// for a request that got no reply.
// `message` is the compact JSON text of the message object.
Result<std::string> send_whatsapp_message(CloudApiEndpoint const&, WhatsAppApiConfig const&,
    std::string const& message, SendDeadline deadline = std::nullopt);

} // namespace hv
