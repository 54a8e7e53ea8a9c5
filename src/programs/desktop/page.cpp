// The page's origin, its external links and the answering of its calls.
#include "programs/desktop/page.h"

#include "json/json.h"
#include "app/command_table.h"
#include "base/primitives.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace hv::desktop {

bool is_page_uri(std::string_view uri)
{
    std::string_view origin = page_origin;
    if (!uri.starts_with(origin))
        return false;
    auto rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/';
}

bool opens_externally(std::string_view uri)
{
    auto colon = uri.find(':');
    if (colon == std::string_view::npos)
        return false;
    auto scheme = ascii_lower(uri.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

static std::string envelope(char const* key, auto const& write_value)
{
    json::Writer w;
    w.begin_object().key(key);
    write_value(w);
    w.end_object();
    return w.take();
}

static std::string failure(std::string const& why)
{
    return envelope("failure", [&](json::Writer& w) { w.string(why); });
}

std::string answer_page_call(AppState& app, std::string_view call)
{
    auto parsed = json::parse(call);
    if (!parsed.ok())
        return failure("Unreadable command call: " + parsed.error());
    auto const& value = parsed.value();
    if (!value.is_array() || value.size() != 2 || !value[0].is_string())
        return failure("A command call is [command, args]");
    auto result = invoke_command(app, value[0].get_ref<std::string const&>(), value[1]);
    if (!result.ok())
        return envelope("error", [&](json::Writer& w) { w.string(result.error()); });
    return envelope("ok", [&](json::Writer& w) { w.raw(result.value()); });
}

} // namespace hv::desktop
