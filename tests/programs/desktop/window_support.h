// Driving the real window in a test: the event loop, scripts in the page and
// screenshots kept under the build tree's test-artifacts folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace hv::testing_window {

// Runs the event loop until `done` holds or `limit` passes; whether it held.
bool run_until(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
// Runs the event loop for `span`.
void run_for(std::chrono::milliseconds span);

// The body of an async function run in the page's own world; its awaited
// value as text (JSON.stringify of a value that is not a string). A thrown
// error comes back as "exception: <message>".
std::string page_eval(WebKitWebView* view, std::string const& body);

// Waits until `condition` (a JavaScript expression) is true in the page.
bool page_wait(WebKitWebView* view, std::string const& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(30));

// The view's visible part as build/.../test-artifacts/<name>.png (a name may
// hold a folder, such as "ui/"); the path.
std::string save_snapshot(WebKitWebView* view, std::string const& name);

// The test-artifacts folder of the build tree, created when missing.
std::string artifacts_dir();

} // namespace hv::testing_window
