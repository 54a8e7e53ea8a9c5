// The sync server: its router state, its route table and one instance's
// start, restart and stop.
#include "servers/sync/sync_server.h"

#include "base/clock.h"
#include "features/settings/settings.h"
#include "http/server.h"
#include "servers/favicon.h"
#include "servers/sync/help_pages.h"
#include "servers/sync/sync_routes.h"
#include "servers/webhook/webhook_routes.h"

#include <chrono>
#include <utility>

namespace hv {

SyncHttpState::SyncHttpState(std::string token, Database database, std::shared_ptr<TokenThrottle> token_throttle,
                             std::string temp_folder, Clock clock, ElapsedClock elapsed)
    : start_token(std::move(token))
    , db(std::move(database))
    , info_cache(std::make_shared<SyncInfoCache>(elapsed))
    , portal(db, std::move(clock), std::move(elapsed))
    , throttle(token_throttle ? std::move(token_throttle) : std::make_shared<TokenThrottle>())
    , temp_dir(std::move(temp_folder))
{
    portal.temp_dir = temp_dir;
}

std::optional<std::string> current_sync_token(SyncHttpState const& state)
{
    auto db = state.db.read();
    if (!db.ok())
        return std::nullopt;
    auto stored = query_stored_setting(db->conn(), sync_token_key);
    if (!stored.ok())
        return std::nullopt;
    if (*stored && !(*stored)->empty())
        return std::move(**stored);
    return state.start_token;
}

bool presents_current_token(SyncHttpState const& state, http::Request const& request)
{
    auto token = current_sync_token(state);
    return token && presents_sync_token(request, *token);
}

TokenCheck check_sync_token(SyncHttpState const& state, http::Request const& request)
{
    if (!state.throttle->admits(request.peer_address))
        return { TokenCheck::busy, state.throttle->busy_wait(request.peer_address) };
    if (presents_current_token(state, request)) {
        state.throttle->passed(request.peer_address);
        return { TokenCheck::passed };
    }
    return { TokenCheck::refused, state.throttle->failed(request.peer_address) };
}

http::Response token_refusal(TokenCheck const& check)
{
    return http::Response::empty(check.outcome == TokenCheck::busy ? 429 : 401).delayed_by(check.delay);
}

http::Router sync_router(SyncHttpState const& state, std::size_t upload_limit)
{
    // The web portal's routes come first; the messaging webhook's follow
    // the sync routes.
    auto router = portal_router(state.portal);
    // The two pages are fixed texts; the installer is read from its file.
    router.get("/download", handle_download_page, http::quick_route());
    router.get("/download/win", handle_download_windows);
    router.get("/help", handle_help_page, http::quick_route());
    add_favicon_route(router);
    router.get("/api/sync/info", [state](http::Request const& r) { return handle_sync_info(state, r); },
               http::quick_route());
    // The backup routes check the token from the head, before any body is
    // read and off the long-work pool that their exports and imports run
    // on; only a request with the right token takes a place there. A
    // failed check holds back every answer to its request by its delay, a
    // refusal of the body included, so that none tells a guess right or
    // wrong sooner than another.
    http::RouteOptions fetch;
    fetch.long_work = true;
    fetch.check_head = [state](http::Request const& head) {
        http::HeadCheck decided;
        auto check = check_sync_token(state, head);
        if (check.outcome != TokenCheck::passed)
            decided.answer = token_refusal(check);
        decided.long_work = check.outcome == TokenCheck::passed;
        return decided;
    };
    router.get("/api/sync/backup", [state](http::Request const& r) { return handle_sync_backup_get(state, r); },
               std::move(fetch));
    http::RouteOptions push;
    push.json_body = true;
    push.long_work = true;
    // A document of hundreds of MiB is never held in memory whole.
    push.body_to_file = true;
    // The limit is decided from the headers alone, before a byte of the body
    // is buffered: only a token holder may send more. Without the token a
    // broken small body is still refused for what it is before the token is
    // looked at; a push with no token is counted by its handler. Pushes
    // without the right token are read and refused on the ordinary pool.
    push.check_head = [state, upload_limit](http::Request const& head) {
        http::HeadCheck decided;
        if (!head.header("x-sync-token"))
            return decided;
        auto check = check_sync_token(state, head);
        if (check.outcome == TokenCheck::busy)
            decided.answer = token_refusal(check);
        else if (check.outcome == TokenCheck::passed) {
            decided.body_limit = upload_limit;
            decided.long_work = true;
        } else
            decided.delay = check.delay;
        return decided;
    };
    router.post("/api/sync/backup", [state](http::Request const& r) { return handle_sync_backup_post(state, r); },
                std::move(push));
    add_webhook_routes(router, WebhookRouteState(state.db));
    return router;
}

void stop_sync_instance(SyncServerState& state)
{
    if (auto signal = std::exchange(state.shutdown, std::nullopt); signal && *signal)
        (*signal)();
    state.running = false;
}

Result<std::uint16_t> spawn_sync_server(SyncServerState& state, Database db, std::string token,
                                        SyncServerOptions const& options)
{
    // Even a signal left without the running mark is fired rather than
    // dropped: dropping stops in place, which would wait for requests that
    // may themselves wait for the caller's Database lock.
    stop_sync_instance(state);
    state.sync_token = token;

    http::ServerOptions server;
    server.address = options.address;
    server.port = options.port;
    server.stop_timeout = options.stop_timeout;
    server.temp_dir = options.temp_dir;
    SyncHttpState routes(std::move(token), std::move(db), options.throttle, options.temp_dir, options.clock,
        options.elapsed);
    routes.log = options.log;
    auto running = http::start_server(sync_router(routes, options.upload_limit), server);
    if (!running.ok())
        return prefixed("Failed to bind sync port: ", running.failure());
    auto port = running->port();
    state.shutdown = http::shutdown_signal(std::move(running).value());
    state.running = true;
    return port;
}

} // namespace hv
