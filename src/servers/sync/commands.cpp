// The sync token and the desktop application's sync-server commands.
#include "servers/sync/commands.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "features/backup/sync_token.h"
#include "features/settings/public_urls.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "net/local_address.h"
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

// The status a command answers. The token goes only to those who may read
// it: the administrator who opens the sync settings reads it here to type it
// into the other installation, while the general settings commands answer it
// masked even to them.
static SyncServerStatus answered_status(db::Connection& conn, SyncServerState const& state, User const& user,
    std::string token)
{
    auto status = build_local_sync_url(state);
    status.sync_token = std::nullopt;
    if (may_use_setting(user.role, SettingUse::read, sync_token_key))
        status.sync_token = std::move(token);
    build_sync_server_status(conn, status);
    return status;
}

// A command on the server's state: the caller's role, then the Database
// lock (for the token), then the state lock; `act` runs under both.
template<class Act>
static Result<SyncServerStatus> sync_command(AppState& app, Result<User> user, Act act)
{
    HV_TRY(auto caller, std::move(user));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto token, get_or_create_sync_token(db.conn()));
    HV_TRY(auto state, app.sync_server.lock());
    HV_CHECK(act(*state, token));
    return answered_status(db.conn(), *state, caller, std::move(token));
}

Result<SyncServerStatus> get_sync_status(AppState& app)
{
    // The settings page's roles.
    return sync_command(app, require_role(app, { Role::admin, Role::teacher }), [](SyncServerState& state, std::string const& token) -> Result<Done> {
        state.sync_token = token;
        return Done {};
    });
}

Result<SyncServerStatus> start_sync_server(AppState& app)
{
    return sync_command(app, require_whole_database_access(app), [&](SyncServerState& state, std::string const& token) {
        SyncServerOptions options;
        options.temp_dir = app.temp_dir;
        return spawn_sync_server(state, app.db, token, options);
    });
}

Result<SyncServerStatus> stop_sync_server(AppState& app)
{
    return sync_command(app, require_whole_database_access(app), [](SyncServerState& state, std::string const&) -> Result<Done> {
        stop_sync_instance(state);
        return Done {};
    });
}

// Whoever holds the token can fetch or replace the whole database.
Result<Done> set_sync_token(AppState& app, std::string const& token)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, { sync_token_key }));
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
