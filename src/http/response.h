// One HTTP answer as our handlers give it: status, content type, extra
// headers and the body. The server adds Content-Length and Date itself.
#pragma once

#include "http/request.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::http {

inline constexpr char const* json_content_type = "application/json";
inline constexpr char const* text_content_type = "text/plain; charset=utf-8";
inline constexpr char const* html_content_type = "text/html; charset=utf-8";

struct Response {
    int status = 200;
    // Sent as Content-Type unless empty; an empty body with no content type
    // is a bare status.
    std::string content_type;
    // Further headers (Set-Cookie, Content-Disposition, ...). A name or value
    // holding a line break, NUL or other control byte cannot be sent: the
    // server answers 500 instead of splitting the response.
    std::vector<Header> headers;
    std::string body;

    // A body that already is JSON text, as application/json.
    static Response json(int status, std::string json_text);
    static Response text(int status, std::string body);
    static Response html(int status, std::string page);
    // A bare status: no content type, no body.
    static Response empty(int status);
    // {"error": message} as application/json, the refusal form of the portal.
    static Response json_error(int status, std::string_view message);

    Response& with_header(std::string name, std::string value);
    // The first header of that name among `headers`, or none.
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

} // namespace hv::http
