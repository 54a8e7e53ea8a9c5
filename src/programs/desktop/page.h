// What the window's page may do, in plain terms: the one origin it lives at,
// the links that leave for the system's handler, and the answer to one
// command call from it.
#pragma once

#include "records/args.h"

#include <string>
#include <string_view>

namespace hv {
struct AppState;
}

namespace hv::desktop {

// The embedded interface is served under its own scheme, with the entry
// document at the root of one origin.
inline constexpr char const* page_scheme = "halvorn";
inline constexpr char const* page_origin = "halvorn://localhost";
inline constexpr char const* page_url = "halvorn://localhost/";

// True for addresses of the page's own origin.
bool is_page_uri(std::string_view uri);

// True for the addresses that the system's handler may open: "http:",
// "https:", "mailto:" and "tel:" (scheme in any letter case).
bool opens_externally(std::string_view uri);

// Runs one call of the page's command client and answers it.
// `call` is the JSON text [command, args]. The answer is JSON text, exactly
// one of
//     {"ok": <the command's result>}
//     {"error": "<the command's message, or the dispatcher's refusal>"}
//     {"failure": "<why the call itself could not be read>"}
// Blocks for as long as the command runs: call it on the command thread.
// `text` tells what becomes of the call's text after the call.
std::string answer_page_call(AppState& app, std::string_view call, CallText text = {});
// The same, written after what `answer` holds (the bridge's framing).
void answer_page_call_into(std::string& answer, AppState& app, std::string_view call, CallText text);

} // namespace hv::desktop
