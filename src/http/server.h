// Serving a Router over HTTP/1.1 on a TCP port, on threads of its own (each
// connection stays on one of them) that move bytes, with handlers on pools
// of threads apart from them, until a one-shot stop.
//
//     auto server = http::start_server(std::move(router), { "0.0.0.0", 8766 });
//     if (!server.ok())
//         std::cerr << "Failed to bind sync port: " << server.error() << '\n';
//     state.shutdown = http::shutdown_signal(std::move(server.value()));
#pragma once

#include "http/json_body.h"
#include "http/router.h"
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace hv::http {

struct ServerOptions {
    // An IPv4 or IPv6 address to listen on: "0.0.0.0" is every IPv4 interface.
    std::string address = "0.0.0.0";
    // 0 lets the system choose; RunningServer::port() tells which.
    std::uint16_t port = 0;
    // Threads that read and write the connections; 0: one per core. A
    // connection is served by one thread throughout; only the routes marked
    // quick run their handlers there.
    unsigned threads = 0;
    // Threads that run every other handler, so that one that waits (for the
    // Database lock, a query, a file) holds up no other connection; 0: two
    // per core, at least four. A request that finds `work_queue_limit`
    // others waiting for one is answered 503.
    unsigned work_threads = 0;
    std::size_t work_queue_limit = 4096;
    // The threads of the routes marked long work (an export or import of the
    // whole database), so that they never take the others' threads; a
    // request beyond the queue is answered 503.
    unsigned long_work_threads = 2;
    std::size_t long_work_queue_limit = 32;
    // The body limit of routes that set none.
    std::size_t body_limit = default_body_limit;
    // A connection that moves no byte for this long is closed (a client that
    // stalls mid-request, an idle keep-alive connection).
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
    // A request's head must arrive whole within one idle time, and its body
    // within a further time that grows with its size at this many bytes a
    // second (the declared length, else the route's limit), however steadily
    // its bytes trickle in; past that the connection is closed.
    std::size_t min_body_rate = 64 * 1024;
    // Open connections at most, overall and from one client address. A
    // connection is unfinished until a whole request head has come on it:
    // from its accept, and again while the head of a later request arrives
    // in pieces. When one more would pass a cap, the oldest unfinished
    // connection (overall, or of that address) is closed to make room; with
    // none unfinished, the newcomer is answered 503 and closed. An address
    // may also hold `max_unfinished_per_address` connections whose head has
    // come in part at most, its oldest going first, so that heads that never
    // end hold up nobody but their sender. Behind a reverse proxy every
    // client comes from the proxy's address (which sends each head whole),
    // so the caps per address are generous ones.
    std::size_t max_connections = 8192;
    std::size_t max_connections_per_address = 1024;
    std::size_t max_unfinished_per_address = 256;
    // Where bodies of `body_to_file` routes are received; empty: the
    // system's temporary folder.
    std::filesystem::path temp_dir = {};
    // How long stop() lets requests in progress finish before it cuts their
    // connections. A handler already running, or waiting for a thread of its
    // pool, is always waited for.
    std::chrono::milliseconds stop_timeout = std::chrono::seconds(10);
};

// A server that is listening. Stopping closes the listener at once (the port
// is free when stop() returns), closes idle connections, lets requests in
// progress finish and answer, and waits for the worker threads. Destroying a
// running server stops it. Never stop a server from one of its own handlers.
class RunningServer {
public:
    struct State;

    explicit RunningServer(std::unique_ptr<State> state);
    RunningServer(RunningServer&&) noexcept;
    RunningServer& operator=(RunningServer&&) noexcept;
    ~RunningServer();

    // The bound port: the one asked for, or the system's choice for 0.
    std::uint16_t port() const;
    // Idempotent; later calls return at once.
    void stop();
    // The first part of stop() alone: the port is free and new connections
    // are refused when it returns, which is soon even while every worker is
    // busy in a handler; connections already open are left to stop().
    void close_listener();

private:
    std::unique_ptr<State> m_state;
};

// Binds and listens, then serves on `options.threads` threads. Fails with the
// system's own text when the address does not parse or the port cannot be
// bound ("Address already in use"); callers put their own prefix in front
// ("Failed to bind sync port: ...").
Result<RunningServer> start_server(Router router, ServerOptions const& options);

// The server as a one-shot stop signal for `AppState`. Firing it closes the
// listener before it returns and lets the rest of the stop (requests in
// progress finishing, the threads ending) go on on a thread of its own, since
// callers fire it while holding a lock that a handler in progress may be
// waiting for. Dropping the last copy unfired stops the server in place.
std::function<void()> shutdown_signal(RunningServer server);

// Waits until every server whose signal has fired has stopped. A program
// calls it before it ends, so that no server thread is still ending (and
// releasing what it holds) while the process tears down.
void wait_for_fired_stops();
// The same for at most `limit`; false when a stop was still going on then.
bool wait_for_fired_stops(std::chrono::milliseconds limit);

} // namespace hv::http
