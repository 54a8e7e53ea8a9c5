// Reading of one command argument out of a call's JSON arguments, by key,
// with one reader per kind: the C++ type asked for decides the kind.
//     std::string                       text ("a string")
//     std::optional<std::string>        optional text
//     std::optional<std::int64_t>       optional integer ("i64")
//     bool                              boolean ("a boolean")
//     std::optional<std::vector<std::string>>  optional list of texts
//     a record                          object or positional array (lib/record_reader.h)
// An absent key, and null, give none for the optional kinds; for the others
// an absent key is refused. A refusal reads
//     "invalid args `{key}` for command `{command}`: {reason}"
// where the reason is "command {command} missing required key {key}" or the
// value reader's own ("invalid type: integer `5`, expected a string", ...).
// The shared state and the application handle are not arguments: the
// dispatcher supplies them and never looks at "state" or "app" members.
#pragma once

#include "json/json.h"
#include "records/record_reader.h"
#include "base/result.h"

#include <string_view>

namespace hv {

struct CommandArgRequest {
    std::string_view command;
    std::string_view key;
    json::Value const& args;
};

namespace args_detail {

// The member named exactly `key`, or none when it is absent or `args` is no
// object.
json::Value const* find_arg(json::Value const& args, std::string_view key);
Error refusal(CommandArgRequest const& request, std::string_view reason);

} // namespace args_detail

template<class T>
Result<T> read_command_arg(CommandArgRequest const& request)
{
    auto const* value = args_detail::find_arg(request.args, request.key);
    if (!value) {
        if constexpr (is_optional_v<T>)
            return T {};
        else
            return args_detail::refusal(request, "command " + std::string(request.command) + " missing required key " + std::string(request.key));
    }
    auto read = read_value<T>(*value);
    if (!read.ok())
        return args_detail::refusal(request, read.error());
    return read;
}

} // namespace hv
