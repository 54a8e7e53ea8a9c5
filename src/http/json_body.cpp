// The content-type test and the refusal texts of request bodies and query
// strings.
#include "http/json_body.h"

namespace hv::http {

static bool is_tchar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

static bool is_ows(char c) { return c == ' ' || c == '\t'; }

static std::string_view take_token(std::string_view& rest)
{
    std::size_t n = 0;
    while (n < rest.size() && is_tchar(rest[n]))
        ++n;
    auto token = rest.substr(0, n);
    rest.remove_prefix(n);
    return token;
}

static void skip_ows(std::string_view& rest)
{
    while (!rest.empty() && is_ows(rest.front()))
        rest.remove_prefix(1);
}

static bool iends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && names_equal(text.substr(text.size() - suffix.size()), suffix);
}

// parameter = token "=" ( token / quoted-string ), after a ";".
static bool take_parameter(std::string_view& rest)
{
    if (take_token(rest).empty() || rest.empty() || rest.front() != '=')
        return false;
    rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '"')
        return !take_token(rest).empty();
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() != '"') {
        if (rest.front() == '\\') {
            rest.remove_prefix(1);
            if (rest.empty())
                return false;
        }
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return false;
    rest.remove_prefix(1);
    return true;
}

bool is_json_media_type(std::string_view content_type)
{
    for (char c : content_type) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7e))
            return false;
    }
    auto rest = content_type;
    skip_ows(rest);
    auto type = take_token(rest);
    if (rest.empty() || rest.front() != '/')
        return false;
    rest.remove_prefix(1);
    auto subtype = take_token(rest);
    if (type.empty() || subtype.empty())
        return false;
    for (;;) {
        skip_ows(rest);
        if (rest.empty())
            break;
        if (rest.front() != ';')
            return false;
        rest.remove_prefix(1);
        skip_ows(rest);
        if (rest.empty())
            break;
        if (!take_parameter(rest))
            return false;
    }
    return names_equal(type, "application") && (names_equal(subtype, "json") || iends_with(subtype, "+json"));
}

bool declares_json(Request const& request)
{
    auto content_type = request.header("Content-Type");
    return content_type && is_json_media_type(*content_type);
}

BodyRefusal not_json_refusal()
{
    return { 415, "Expected request with `Content-Type: application/json`" };
}

BodyRefusal too_large_refusal()
{
    return { 413, "Failed to buffer the request body: length limit exceeded" };
}

BodyRefusal unreadable_refusal(json::ReadError const& error)
{
    switch (error.kind) {
    case json::ReadError::Kind::data:
        return { 422, "Failed to deserialize the JSON body into the target type: " + error.text() };
    case json::ReadError::Kind::io:
        return { 400, "Failed to buffer the request body: " + error.text() };
    case json::ReadError::Kind::syntax:
        break;
    }
    return { 400, "Failed to parse the request body as JSON: " + error.text() };
}

Response query_refusal(std::string_view message)
{
    return Response::text(400, "Failed to deserialize query string: " + std::string(message));
}

} // namespace hv::http
