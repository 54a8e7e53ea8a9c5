// The sync token and the desktop application's sync-server commands.
#include "servers/sync/commands.h"

#include "features/backup/sync_token.h"
#include "features/settings/settings.h"
#include "app/caller.h"
#include "json/json.h"
#include "app/command_table.h"
#include "base/primitives.h"
#include "net/local_address.h"
#include "features/settings/public_urls.h"
#include "servers/sync/sync_server.h"

#include <algorithm>
#include <utility>

namespace hv {

void write_json(json::Writer& w, SyncServerStatus const& s)
{
    w.begin_object();
    json::field(w, "running", s.running);
    json::field(w, "port", unsigned(s.port));
    json::field(w, "local_ip", s.local_ip);
    json::field(w, "sync_url", s.sync_url);
    json::field(w, "sync_token", s.sync_token);
    json::field(w, "public_base_url", s.public_base_url);
    json::field(w, "webhook_url", s.webhook_url);
    json::field(w, "hub_join_url", s.hub_join_url);
    w.end_object();
}

SyncServerStatus build_local_sync_url(SyncServerState const& state)
{
    SyncServerStatus status;
    status.running = state.running;
    status.sync_token = state.sync_token;
    status.local_ip = net::local_ipv4_text();
    status.sync_url = net::lan_http_url(status.local_ip, sync_port);
    return status;
}

void build_sync_server_status(db::Connection& conn, SyncServerStatus& status)
{
    auto lan_url = status.sync_url;
    status.public_base_url = read_public_base_url(conn);
    if (status.public_base_url)
        status.sync_url = status.public_base_url;
    status.webhook_url = public_webhook_url(conn, lan_url);
    status.hub_join_url = public_student_url(conn, std::nullopt);
}

// The server is set up from the settings page, which administrators and
// teachers reach.
static Result<User> sync_user(AppState& app) { return require_role(app, { "admin", "teacher" }); }

// The status a command answers, with the stored token: the administrator or
// teacher who opens the sync settings reads it here to type it into the other
// installation. The general settings commands still answer it masked.
static SyncServerStatus answered_status(db::Connection& conn, SyncServerState const& state, std::string token)
{
    auto status = build_local_sync_url(state);
    status.sync_token = std::move(token);
    build_sync_server_status(conn, status);
    return status;
}

// A command on the server's state: the caller's role, then the Database
// lock (for the token), then the state lock; `act` runs under both.
template<class Act>
static Result<SyncServerStatus> sync_command(AppState& app, Act act)
{
    HV_CHECK(sync_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto token, get_or_create_sync_token(db.conn()));
    HV_TRY(auto state, app.sync_server.lock());
    HV_CHECK(act(*state, token));
    return answered_status(db.conn(), *state, std::move(token));
}

Result<SyncServerStatus> get_sync_status(AppState& app)
{
    return sync_command(app, [](SyncServerState& state, std::string const& token) -> Result<Done> {
        state.sync_token = token;
        return Done {};
    });
}

Result<SyncServerStatus> start_sync_server(AppState& app)
{
    return sync_command(app, [&](SyncServerState& state, std::string const& token) {
        return spawn_sync_server(state, app.db, token);
    });
}

Result<SyncServerStatus> stop_sync_server(AppState& app)
{
    return sync_command(app, [](SyncServerState& state, std::string const&) -> Result<Done> {
        stop_sync_instance(state);
        return Done {};
    });
}

// Whoever holds the token can fetch or replace the whole database: choosing
// it is for administrators, as export and import are.
Result<Done> set_sync_token(AppState& app, std::string const& token)
{
    HV_CHECK(require_role(app, { "admin" }));
    HV_TRY(auto chosen, chosen_sync_token(token));
    if (!chosen)
        return Done {};
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(upsert_setting(db.conn(), sync_token_key, *chosen));
    HV_TRY(auto state, app.sync_server.lock());
    state->sync_token = std::move(*chosen);
    return Done {};
}

void register_sync_commands(CommandTable& table)
{
    table.add("get_sync_status", get_sync_status);
    table.add("start_sync_server", start_sync_server);
    table.add("stop_sync_server", stop_sync_server);
    table.add("set_sync_token", set_sync_token, arg<std::string>("token"));
}

} // namespace hv
