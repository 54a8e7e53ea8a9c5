// A test-only host of the user interface: the embedded interface on loopback,
// its command calls answered by the real dispatcher over a fresh seeded
// database, so that a browser drives the application as the window does.
//
//     halvorn_ui_host            prints "http://127.0.0.1:<port>/" on one line,
//                                then serves until its standard input closes
//                                or it receives SIGTERM, SIGINT or SIGHUP.
//
// With HALVORN_UI_DATA_HOME set (a folder), the data directory is the one the
// desktop program would use under that folder, with the database it holds (a
// new one when none), and it stays there when the host ends: a test can open
// the same database from another process while the host runs.
//
// With HALVORN_UI_CLOUD_API set (an origin such as "http://127.0.0.1:PORT"),
// the WhatsApp Cloud API requests go there, to a test's stand-in.
//
// The page gets `window.__HALVORN__.invoke(command, args)` with the desktop
// bridge's contract (desktop/bridge.h): the promise resolves with the result,
// rejects with the plain message for a refusal, and with an Error only when
// the call itself cannot be made. Calls are posted to "/__halvorn/invoke" as
// the desktop bridge's call text [command, args] and run one at a time, in
// arrival order, on one command thread.
#include "assets/assets.h"
#include "programs/desktop/command_queue.h"
#include "programs/desktop/page.h"
#include "fixtures/temp_db.h"
#include "http/server.h"
#include "app/app_state.h"
#include "base/paths.h"
#include "app/startup.h"
#include "features/messaging/cloud_api.h"
#include "ui/host_lifetime.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

using namespace hv;

namespace {

constexpr char const* invoke_path = "/__halvorn/invoke";

// Defined before any of the page's own scripts run, like the desktop
// bridge's script at document start.
constexpr char const* bridge_script = R"js(<script>(() => {
  'use strict';
  const invoke = (command, args = {}) => new Promise((resolve, reject) => {
    const call = JSON.stringify([String(command), args]);
    fetch('/__halvorn/invoke', { method: 'POST', headers: { 'content-type': 'application/json' }, body: call })
      .then((response) => {
        if (!response.ok) throw new Error('The command host answered ' + response.status);
        return response.json();
      })
      .then((answer) => {
        if ('ok' in answer) resolve(answer.ok);
        else if ('error' in answer) reject(answer.error);
        else reject(new Error(answer.failure));
      })
      .catch((error) => reject(error instanceof Error ? error : new Error(String(error))));
  });
  Object.defineProperty(window, '__HALVORN__', { value: Object.freeze({ invoke }) });
})();</script>)js";

std::string with_bridge(std::string html)
{
    auto head = html.find("<head>");
    auto at = head == std::string::npos ? 0 : head + 6;
    html.insert(at, bridge_script);
    return html;
}

http::Response serve_asset(http::Request const& request)
{
    auto asset = assets::resolve_asset(assets::ui_assets(), request.path);
    if (!asset.ok())
        return http::Response::text(500, asset.error());
    if (!asset.value())
        return http::Response::empty(404);
    auto& found = *asset.value();
    http::Response response;
    response.content_type = found.content_type;
    response.body = found.content_type == "text/html" ? with_bridge(std::move(found.bytes)) : std::move(found.bytes);
    // Every load asks the host, as every load of the window asks the
    // desktop's scheme handler.
    return response.with_header("Cache-Control", "no-store");
}

http::Router host_router(AppState& app, desktop::CommandQueue& commands)
{
    http::Router router;
    // The backup document travels through here: the desktop bridge sets no
    // limit of its own, so this one only stops a runaway page.
    http::RouteOptions calls;
    calls.body_limit = 256u * 1024 * 1024;
    router.post(invoke_path, [&app, &commands](http::Request const& request) {
        auto answer = std::make_shared<std::promise<std::string>>();
        auto reply = answer->get_future();
        commands.post([&app, answer, call = request.body] { answer->set_value(desktop::answer_page_call(app, call)); });
        return http::Response::json(200, reply.get());
    }, calls);
    // The router has no catch-all pattern, so every depth the interface's
    // files and routes reach is listed, each also with one trailing "/".
    std::string pattern;
    router.get("/", serve_asset);
    for (int depth = 1; depth <= 8; ++depth) {
        pattern += "/{s" + std::to_string(depth) + "}";
        router.get(pattern, serve_asset);
        router.get(pattern + "/", serve_asset);
    }
    return router;
}

// The database the desktop program would find in its data directory, from
// the seeded template of the tests: the demo accounts without a second of
// bcrypt per start.
void prepare_data_directory(fixtures::TempDir const& home)
{
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    auto data_dir = resolve_app_data_dir();
    if (!data_dir.ok())
        fatal_stop("failed to resolve app data directory", data_dir.error());
    if (auto made = create_directories(data_dir.value()); !made.ok())
        fatal_stop("failed to create app data directory", made.error());
    fixtures::seeded_database_path(home, std::string(app_identifier) + "/halvorn.db");
}

} // namespace

int main()
{
    // Before any thread starts, so that the temporary directory is always removed.
    auto stop_signals = test_host::block_stop_signals();

    if (char const* cloud_api = std::getenv("HALVORN_UI_CLOUD_API")) {
        CloudApiEndpoint endpoint;
        endpoint.base_url = cloud_api;
        endpoint.connect_timeout = std::chrono::seconds(5);
        endpoint.total_timeout = std::chrono::seconds(10);
        set_cloud_api_endpoint(endpoint);
    }
    // Removed when the host ends, unless the data directory is the caller's.
    std::optional<fixtures::TempDir> home;
    if (char const* given = std::getenv("HALVORN_UI_DATA_HOME"))
        ::setenv("XDG_DATA_HOME", given, 1);
    else
        prepare_data_directory(home.emplace());
    auto started = app_setup();
    // The class hub started from a test listens on a port of the system's
    // choice, never on the real one.
    started.app.hub.lock().value()->port = 0;
    desktop::CommandQueue commands;

    http::ServerOptions loopback;
    loopback.address = "127.0.0.1";
    loopback.threads = 4;
    auto server = http::start_server(host_router(started.app, commands), loopback);
    if (!server.ok())
        fatal_stop("failed to start the UI host", server.error());
    test_host::announce_and_wait_for_stop(stop_signals, server.value().port());
    server.value().stop();
    http::wait_for_fired_stops();
    return 0;
}
