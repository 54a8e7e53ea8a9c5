// The body reader of a route whose JSON body is one input record, read by
// the one record reader with its refusal texts.
//
//     router.route_json<JoinRequest>("POST", "/api/hub/join", http::record_body_reader<JoinRequest>(), ...);
#pragma once

#include "http/json_body.h"
#include "records/record_reader.h"

#include <string_view>
#include <type_traits>
#include <variant>

namespace hv::http {

// A refusal names the field it lies in before the reader's own text:
// "answers[1].selected_index: invalid type: ... at line 1 column 40".
template<DescribedRecord T>
BodyReader<T> record_body_reader()
{
    return [](std::string_view text) -> std::variant<T, json::ReadError> {
        T record {};
        TextRefusal refusal;
        if (read_record_text_into(record_spec(std::type_identity<T> {}), &record, text, refusal))
            return record;
        auto error = refusal.error;
        if (!refusal.path.empty())
            error.message = refusal.path + ": " + error.message;
        return error;
    };
}

} // namespace hv::http
