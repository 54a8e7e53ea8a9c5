// The WhatsApp Cloud API client.
#include "features/messaging/cloud_api.h"

#include "base/endpoint_slot.h"
#include "base/text.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "net/http_client.h"

#include <algorithm>

namespace hv {

// Calls share one path: load_whatsapp_api_config reads the settings into a config, cloud_api_url
// builds an address from it, cloud_api_request sends the request, and reply_value turns the reply
// into JSON or an error. The get, post and delete wrappers differ in method, body and whether a
// blank reply is accepted; send_whatsapp_message goes on to pull out the message id. The endpoint
// slot is the only state kept between calls. Requests take endpoint and config as arguments, so a
// run keeps the copy it took when the slot is set anew.
static EndpointSlot<CloudApiEndpoint> current_endpoint;

CloudApiEndpoint cloud_api_endpoint() { return current_endpoint.get(); }

void set_cloud_api_endpoint(CloudApiEndpoint endpoint) { current_endpoint.set(std::move(endpoint)); }

Result<WhatsAppApiConfig> load_whatsapp_api_config(db::Connection& conn)
{
    auto phone_number_id = read_setting(conn, "whatsapp_phone_number_id");
    if (!phone_number_id)
        return Error { "WhatsApp Business API is not configured", ErrorKind::refused };
    auto token = read_setting(conn, "whatsapp_access_token");
    if (!token)
        return Error { "WhatsApp access token is missing", ErrorKind::refused };
    if (token->find_first_of("\r\n") != std::string::npos)
        return Error { "WhatsApp access token must be one line", ErrorKind::refused };
    // A version saved blank would make an address with an empty segment.
    auto version = read_setting(conn, "whatsapp_api_version").value_or("v21.0");
    return WhatsAppApiConfig { std::move(version), std::move(*phone_number_id), std::move(*token) };
}

// Keeps a stored value inside its own segment: a '/' or '?' in it cannot start a new segment or a
// query. "a/b" becomes "a%2Fb".
static void append_path_segment(std::string& out, std::string_view segment)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : segment) {
        // A plain char may be signed; a byte such as 0xC3 would then be negative and b >> 4 would
        // index outside hex.
        auto b = static_cast<unsigned char>(c);
        bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-'
            || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
}

// The tail is appended unencoded, so the caller brings its leading '/' or '?' and encodes any
// value inside it. base_url must not end in '/', since one is added here.
std::string cloud_api_url(CloudApiEndpoint const& endpoint, WhatsAppApiConfig const& config,
    std::string_view object_id, std::string_view tail)
{
    std::string url = endpoint.base_url;
    url.push_back('/');
    append_path_segment(url, config.api_version);
    url.push_back('/');
    append_path_segment(url, object_id);
    url.append(tail);
    return url;
}

Result<net::HttpResponse> cloud_api_request(CloudApiEndpoint const& endpoint, WhatsAppApiConfig const& config,
    std::string const& method, std::string const& url, std::optional<std::string> const& json_body,
    SendDeadline deadline)
{
    net::HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers.push_back({ "Authorization", "Bearer " + config.access_token });
    if (json_body) {
        request.body = *json_body;
        request.content_type = "application/json";
    }
    request.options.connect_timeout = endpoint.connect_timeout;
    request.options.total_timeout = endpoint.total_timeout;
    request.options.ca_file = endpoint.ca_file;
    // The service answers where it is asked; a redirect is its reply.
    request.options.redirects = net::Redirects::none;
    if (deadline) {
        // The cast drops fractions, so less than one whole millisecond left counts as passed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return Error { deadline_passed_text, ErrorKind::refused };
        // The smaller limit wins: with 4 s left, time-outs of 30 s and 10 s both become 4 s; with
        // 20 s left only the 30 s one shrinks.
        request.options.total_timeout = std::min(request.options.total_timeout, left);
        request.options.connect_timeout = std::min(request.options.connect_timeout, left);
    }
    return net::send(request);
}

// Status first: a refusal is reported with the service's own error object,
// unparsed.
static Result<json::Value> reply_value(net::HttpResponse const& reply, bool blank_is_null)
{
    if (reply.status >= 400)
        return Error { "WhatsApp API error (" + std::to_string(reply.status) + "): " + reply.body, ErrorKind::refused };
    if (blank_is_null && trim(reply.body).empty())
        return json::Value();
    // Redirects are not followed, so a 3xx reply also gets this far and counts as a success only
    // if its body parses.
    return json::parse(reply.body);
}

Result<json::Value> whatsapp_api_get(CloudApiEndpoint const& endpoint, WhatsAppApiConfig const& config,
    std::string const& url)
{
    HV_TRY(auto reply, cloud_api_request(endpoint, config, "GET", url, std::nullopt));
    return reply_value(reply, false);
}

Result<json::Value> whatsapp_api_post(CloudApiEndpoint const& endpoint, WhatsAppApiConfig const& config,
    std::string const& url, std::string const& body)
{
    HV_TRY(auto reply, cloud_api_request(endpoint, config, "POST", url, body));
    return reply_value(reply, false);
}

Result<json::Value> whatsapp_api_delete(CloudApiEndpoint const& endpoint, WhatsAppApiConfig const& config,
    std::string const& url, std::string const& body)
{
    HV_TRY(auto reply, cloud_api_request(endpoint, config, "DELETE", url, body));
    return reply_value(reply, true);
}

Result<std::string> send_whatsapp_message(CloudApiEndpoint const& endpoint, WhatsAppApiConfig const& config,
    std::string const& message, SendDeadline deadline)
{
    HV_TRY(auto reply, cloud_api_request(endpoint, config, "POST",
                           cloud_api_url(endpoint, config, config.phone_number_id, "/messages"), message, deadline));
    HV_TRY(auto parsed, reply_value(reply, false));
    // Each test guards the next access: find needs an object and front needs an array that is not
    // empty.
    if (parsed.is_object()) {
        auto messages = parsed.find("messages");
        if (messages != parsed.end() && messages->is_array() && !messages->empty() && messages->front().is_object()) {
            auto id = messages->front().find("id");
            if (id != messages->front().end() && id->is_string())
                return id->get<std::string>();
        }
    }
    // The raw body is quoted, not the parsed value. The service did answer below 400, so this
    // error does not prove that the message was turned down.
    return Error { "Unexpected API response: " + reply.body, ErrorKind::refused };
}

} // namespace hv
