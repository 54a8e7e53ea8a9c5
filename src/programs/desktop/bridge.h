// The page's channel to the commands and to saving files, and its link
// interception.
//
// The page-side contract, for the command client of the user interface. In
// the top-level page of halvorn://localhost, from the first script on:
//
//     window.__HALVORN__.invoke(command, args = {}) -> Promise
//
// `command` is the command's name, `args` one JSON-serialisable object of its
// arguments (camelCase keys; a record under "input"). The promise resolves
// with the command's result, parsed from its JSON (null for a command
// without result). It rejects with a plain string holding the message when
// the command or the dispatcher refuses the call ("Invalid email or
// password", "Command x not found", "invalid args `courseId` for command
// `list_assignments`: ..."). It rejects with an Error object only when the
// call itself cannot be made (arguments that JSON.stringify refuses). Calls
// may overlap; the commands run one at a time, in the order of the calls,
// and their promises settle as they finish. Any further argument is ignored.
//
//     window.__HALVORN__.save(file) -> Promise
//
// Offers a file the page made to the user: the system's save dialog opens in
// the download folder, suggesting `file.name` or, when a file there has that
// name, "name (2).ext" and so on; the chosen file is written owner-only.
// `file.text` is the content as text (written as UTF-8), or `file.base64`
// the bytes in standard base64; `file.title`, `file.accept` and
// `file.cancel` are the dialog's title and buttons in the page's language.
// The promise resolves with the saved file's path, or null when the user
// cancelled, and rejects with a plain string when the file could not be
// written ("Permission denied: /home/ana/grades.csv").
//
// Frames never get the channel: the object is defined in the top-level
// document only, and the native side answers only the isolated script world
// that this file injects into that document, after checking its origin.
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace hv {
struct AppState;
}

namespace hv::desktop {

class CommandQueue;

struct BridgeHooks {
    AppState* app;
    CommandQueue* commands;
    // Called on the window's thread with an address that `opens_externally`
    // accepts.
    std::function<void(std::string const& uri)> open_external;
};

// Adds the scripts and the message handlers to the view's content manager.
// Call before the first page loads. `app` and `commands` must outlive every
// call in flight.
void install_bridge(WebKitWebView* view, BridgeHooks hooks);

} // namespace hv::desktop
