// How a route's JSON request body (and query string) is accepted or refused
// before its handler runs. Refusals are short plain-text answers, never the
// portal's {"error": ...} form, checked in this order: content type (415),
// size (413, decided by the server while receiving), syntax (400), fit (422).
#pragma once

#include "http/request.h"
#include "http/response.h"
#include "json/reader.h"
#include "records/record_reader.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hv::http {

// What a body may hold unless its route allows more.
inline constexpr std::size_t default_body_limit = 2 * 1024 * 1024;

struct BodyRefusal {
    int status = 400;
    std::string message;

    Response response() const { return Response::text(status, message); }
};

// A Content-Type value that names JSON: visible ASCII and tabs only, a media
// type "application/json" or "application/<anything>+json", type, subtype and
// suffix without regard to case, parameters allowed and ignored.
bool is_json_media_type(std::string_view content_type);
// Whether the request's first Content-Type header names JSON.
bool declares_json(Request const& request);

// 415 "Expected request with `Content-Type: application/json`"
BodyRefusal not_json_refusal();
// 413 "Failed to buffer the request body: length limit exceeded"
BodyRefusal too_large_refusal();
// A reader's failure: 400 "Failed to parse the request body as JSON: ..." for
// syntax, 422 "Failed to deserialize the JSON body into the target type: ..."
// for data, 400 "Failed to buffer the request body: ..." for input failures;
// the reader's text (message, then its line and column) follows the colon.
BodyRefusal unreadable_refusal(json::ReadError const& error);

// Reads a body's whole text as one record, or says why it is not one. The
// syntax/data kind of the error decides between 400 and 422.
template<class T>
using BodyReader = std::function<std::variant<T, json::ReadError>(std::string_view text)>;

template<class T>
std::variant<T, BodyRefusal> read_json_body(Request const& request, BodyReader<T> const& reader)
{
    if (!declares_json(request))
        return not_json_refusal();
    auto read = reader(request.body);
    if (auto* error = std::get_if<json::ReadError>(&read))
        return unreadable_refusal(*error);
    return std::get<T>(std::move(read));
}

// The reader of a described record (records/record_reader.h): its rules and
// texts, with the path of the field at fault in front of a data refusal's
// message ("answers[1].selected_index: invalid type: ..."); syntax refusals
// carry only their place.
template<DescribedRecord T>
BodyReader<T> record_body_reader()
{
    return [](std::string_view text) -> std::variant<T, json::ReadError> {
        T record {};
        TextRefusal refusal;
        if (read_record_text_into(record_fields(std::type_identity<T> {}), &record, text, refusal))
            return record;
        auto error = std::move(refusal.error);
        if (error.kind == json::ReadError::Kind::data && !refusal.path.empty())
            error.message = refusal.path + ": " + error.message;
        return error;
    };
}

// 400 "Failed to deserialize query string: " + message, as plain text; the
// message carries no position ("missing field `course_id`").
Response query_refusal(std::string_view message);

// The request's query parameters read as a record of texts: unknown names
// are passed over, a required one absent or given twice is refused.
template<DescribedRecord T>
std::variant<T, Response> read_query(Request const& request)
{
    auto read = from_query_pairs<T>(request.query_params);
    if (!read.ok())
        return query_refusal(read.error());
    return std::move(read).value();
}

} // namespace hv::http
