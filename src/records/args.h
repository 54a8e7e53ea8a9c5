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
//
// A call read from its JSON text may leave one argument unparsed
// (json::KeptMember): a type with a reader of that text,
//     static Result<T> from_json_call_text(std::string_view text, CallText const&);
// reads it from there (a whole backup document, without a tree of it); any
// other type has the text parsed first. Either way the value and the
// refusals are those of the parsed argument.
#pragma once

#include "json/json.h"
#include "records/record_reader.h"
#include "base/result.h"

#include <concepts>
#include <optional>
#include <string_view>

namespace hv {

// What becomes of a call's text once the call has returned.
struct CallText {
    // The caller drops the text after the call, so a reader that is done
    // with a stretch of it may hand that memory back to the system.
    bool dropped_after_call = false;
};

// The arguments of one call: the parsed object, and the argument that its
// reader left as text, if any (the key `kept_key`, its value `kept`).
struct CallArgs {
    CallArgs(json::Value const& parsed)
        : tree(parsed)
    {
    }
    json::Value const& tree;
    std::string_view kept_key;
    std::optional<std::string_view> kept;
    CallText text;
};

struct CommandArgRequest {
    std::string_view command;
    std::string_view key;
    CallArgs const& args;
};

template<class T>
concept CallTextReader = requires(std::string_view text, CallText const& call) {
    { T::from_json_call_text(text, call) } -> std::same_as<Result<T>>;
};

namespace args_detail {

// The member named exactly `key`, or none when it is absent or `args` is no
// object.
json::Value const* find_arg(json::Value const& args, std::string_view key);
Error refusal(CommandArgRequest const& request, std::string_view reason);
// Parses an argument kept as text (the call's reader has checked it as
// strictly as it parses) and hands the value to `apply`.
Result<Done> apply_kept(std::string_view text, record_detail::Apply apply, void* out);

} // namespace args_detail

template<class T>
Result<T> read_kept_arg(CommandArgRequest const& request)
{
    auto text = *request.args.kept;
    if constexpr (CallTextReader<T>) {
        auto read = T::from_json_call_text(text, request.args.text);
        if (!read.ok())
            return args_detail::refusal(request, read.error());
        return read;
    } else {
        std::optional<Result<T>> read;
        auto apply = [](void* out, json::Value const& value) -> Result<Done> {
            static_cast<std::optional<Result<T>>*>(out)->emplace(read_value<T>(value));
            return Done {};
        };
        auto applied = args_detail::apply_kept(text, apply, &read);
        if (!applied.ok())
            return args_detail::refusal(request, applied.error());
        if (!read->ok())
            return args_detail::refusal(request, read->error());
        return std::move(*read);
    }
}

template<class T>
Result<T> read_command_arg(CommandArgRequest const& request)
{
    if (request.args.kept && request.key == request.args.kept_key)
        return read_kept_arg<T>(request);
    auto const* value = args_detail::find_arg(request.args.tree, request.key);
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
