// Lookup of command arguments and the text of their refusals.
#include "records/args.h"

#include <nlohmann/json.hpp>

namespace hv::args_detail {

// Finds an argument in the parsed call, parses one kept as text, and words refusals.
json::Value const* find_arg(json::Value const& args, std::string_view key)
{
    if (!args.is_object())
        return nullptr;
    auto found = args.find(key);
    if (found == args.end())
        return nullptr;
    return &*found;
}

// A parse error returns before `apply` runs and leaves `out` unfilled, so the caller checks this
// result first.
Result<Done> apply_kept(std::string_view text, record_detail::Apply apply, void* out)
{
    HV_TRY(auto value, json::parse(text));
    return apply(out, value);
}

Error refusal(CommandArgRequest const& request, std::string_view reason)
{
    // Key `id` of command `get` gives: invalid args `id` for command `get`: reason.
    std::string text = "invalid args `";
    text += request.key;
    text += "` for command `";
    text += request.command;
    text += "`: ";
    text += reason;
    return Error { std::move(text), ErrorKind::refused };
}

} // namespace hv::args_detail
