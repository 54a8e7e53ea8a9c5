// The sync server of both programs: the state its routes share, its router,
// and the start, restart and stop of one instance.
//
//     auto port = spawn_sync_server(state, app.db, token);   // binds 0.0.0.0:8766
//     if (!port.ok())
//         return port.take_error();  // "Failed to bind sync port: Address already in use"
#pragma once

#include "app/app_state.h"
#include "base/clock.h"
#include "base/locked.h"
#include "base/result.h"
#include "db/database.h"
#include "http/router.h"
#include "servers/portal/portal.h"
#include "servers/sync/commands.h"
#include "servers/token_throttle.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

class SyncInfoCache;

// What the routes of one server instance share; copies share the database,
// the portal's sessions and the throttle. Built anew at every start, so a
// restart signs every portal user out.
struct SyncHttpState {
    SyncHttpState(std::string token, Database database, std::shared_ptr<TokenThrottle> throttle = {},
                  std::string temp_dir = {}, Clock clock = now,
                  ElapsedClock elapsed = std::chrono::steady_clock::now);

    // The token the instance was started with. The routes answer to the
    // token stored in the settings now (`current_sync_token`), so a new one
    // counts at once; this one only while none is stored.
    std::string start_token;
    Database db;
    // The info route's last answer, shared by the copies.
    std::shared_ptr<SyncInfoCache> info_cache;
    // The web portal's share: its sessions and password pool.
    PortalState portal;
    std::shared_ptr<TokenThrottle> throttle;
    // Where exports wait to be sent and pushed bodies are received, in
    // owner-only files removed once answered; empty: the system's
    // temporary folder.
    std::string temp_dir;
    // Where the instance reports a failure of its own that its answer does
    // not tell (an import refused for a full disk or a locked database);
    // none: nowhere.
    std::function<void(std::string_view)> log;
};

// The token the routes answer to: the stored `sync_token`, else the start
// token. Takes the Database lock briefly; none when it cannot be had.
std::optional<std::string> current_sync_token(SyncHttpState const&);

// What checking the token a request presents came to: it is the current
// one; it is not (missing, empty and wrong alike), counted against the
// request's address and to be answered after `delay`; or the address failed
// lately while the most refusals wait already, and the token was not looked
// at (answered after `delay` all the same). An address that has not failed
// lately always has its token looked at, so the right one passes whatever
// waits.
struct TokenCheck {
    enum Outcome { passed, refused, busy } outcome = refused;
    std::chrono::milliseconds delay {};
};
TokenCheck check_sync_token(SyncHttpState const&, http::Request const&);
// The answer to a check that did not pass, after its delay: an empty 401,
// or an empty 429 when the token was not looked at.
http::Response token_refusal(TokenCheck const&);
// Whether the request presents the current token, uncounted: for a request
// whose head was checked already.
bool presents_current_token(SyncHttpState const&, http::Request const&);

// What a push that carries the instance's token may send: as much as an
// export of a large school can hold. Everyone else gets the ordinary limit,
// so only a token holder can make the server buffer more.
inline constexpr std::size_t default_sync_upload_limit = std::size_t(512) * 1024 * 1024;

struct SyncServerOptions {
    std::string address = "0.0.0.0";
    // 0 lets the system choose (tests); the programs always use 8766.
    std::uint16_t port = sync_port;
    std::size_t upload_limit = default_sync_upload_limit;
    // None: a throttle with the usual delays.
    std::shared_ptr<TokenThrottle> throttle = {};
    // See `SyncHttpState::temp_dir`.
    std::string temp_dir = {};
    // The portal's clocks: of its cores' rules and of session lifetimes;
    // tests set their own.
    Clock clock = now;
    ElapsedClock elapsed = std::chrono::steady_clock::now;
    // How long a stop lets requests in progress finish: by default a
    // transfer runs to its end (a peer pulling a large document), and a
    // client that stalls is cut by the idle time-out.
    std::chrono::milliseconds stop_timeout = std::chrono::hours(1);
    // See `SyncHttpState::log`: the headless server's standard error.
    std::function<void(std::string_view)> log = {};
};

// Every route of one instance over `state`, with the cross-origin policy of
// the router.
http::Router sync_router(SyncHttpState const& state, std::size_t upload_limit = default_sync_upload_limit);

// Fires the shutdown signal of the instance `state` records, if any, and
// marks it not running; the token text stays. Returns at once: the listener
// is closed, and the instance finishes its requests in progress by itself.
void stop_sync_instance(SyncServerState& state);

// Starts a new instance with `token` over `db`, stopping the one `state`
// records first (its port is free again before the new one binds). The bind
// happens here, so a port that cannot be had is reported ("Failed to bind
// sync port: " and the system's text) and leaves `state` not running. On
// success `state` is running with the token and the instance's signal, and
// the result is the bound port. The caller holds the state's lock, and may
// hold the Database lock: nothing here waits for a request.
Result<std::uint16_t> spawn_sync_server(SyncServerState& state, Database db, std::string token,
                                        SyncServerOptions const& options = {});

} // namespace hv
