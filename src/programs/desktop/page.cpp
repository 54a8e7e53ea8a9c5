// The page's origin, its external links and the answering of its calls.
#include "programs/desktop/page.h"

#include "app/command_table.h"
#include "base/ascii.h"
#include "json/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace hv::desktop {

// Sorts addresses by plain text comparison and turns one JSON call into one JSON answer. A call is
// parsed, checked for its shape and then run through the command table, with the outcome appended
// to the caller's string. A call that cannot be read ends under "failure" before any command runs;
// a command's error ends under "error".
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

static void envelope(std::string& answer, char const* key, auto const& write_value)
{
    // The text moves into the writer and back, so what the answer already held stays in front of
    // the new object.
    json::Writer w(std::move(answer));
    w.begin_object().key(key);
    write_value(w);
    w.end_object();
    answer = w.take();
}

static void failure(std::string& answer, std::string const& why)
{
    envelope(answer, "failure", [&](json::Writer& w) { w.string(why); });
}

void answer_page_call_into(std::string& answer, AppState& app, std::string_view call, CallText text)
{
    // The backup document of an import is read from the call's text where
    // it stands, never as a tree.
    json::KeptMember kept { { { 1, {} } }, text_read_arg, {} };
    auto parsed = json::parse(call, kept);
    if (!parsed.ok())
        return failure(answer, "Unreadable command call: " + parsed.error());
    auto const& value = parsed.value();
    // The shape is settled before any element is used: get_ref below throws when the first one is
    // not a string.
    if (!value.is_array() || value.size() != 2 || !value[0].is_string())
        return failure(answer, "A command call is [command, args]");
    CallArgs args(value[1]);
    args.kept_key = text_read_arg;
    args.kept = kept.text;
    args.text = text;
    // The reply is written once, straight after its framing.
    auto const framing = answer.size();
    answer += "{\"ok\":";
    auto result = invoke_command_into(answer, app, desktop_app_handle(), value[0].get_ref<std::string const&>(), args);
    if (!result.ok()) {
        // Cuts off the opening and anything the command wrote after it. With 10 bytes of framing,
        // the opening makes 16, and an error goes back to 10 before its own object is written.
        answer.resize(framing);
        return envelope(answer, "error", [&](json::Writer& w) { w.string(result.error()); });
    }
    answer += '}';
}

std::string answer_page_call(AppState& app, std::string_view call, CallText text)
{
    std::string answer;
    answer_page_call_into(answer, app, call, text);
    return answer;
}

} // namespace hv::desktop
