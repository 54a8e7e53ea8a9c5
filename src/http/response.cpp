// The answer helpers every route uses.
#include "http/response.h"

#include "json/json.h"

namespace hv::http {

Response Response::json(int status, std::string json_text)
{
    return Response { status, json_content_type, {}, std::move(json_text) };
}

Response Response::text(int status, std::string body)
{
    return Response { status, text_content_type, {}, std::move(body) };
}

Response Response::html(int status, std::string page)
{
    return Response { status, html_content_type, {}, std::move(page) };
}

Response Response::empty(int status)
{
    return Response { status, {}, {}, {} };
}

Response Response::json_error(int status, std::string_view message)
{
    json::Writer w;
    w.begin_object().key("error").string(message).end_object();
    return json(status, w.take());
}

Response& Response::with_header(std::string name, std::string value)
{
    headers.push_back({ std::move(name), std::move(value) });
    return *this;
}

} // namespace hv::http
