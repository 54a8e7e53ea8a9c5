// The sync token and the desktop application's sync-server commands.
#include "commands/sync.h"

#include "commands/settings.h"
#include "commands/tenancy.h"
#include "json/json.h"
#include "lib/command_registry.h"
#include "lib/command_table.h"
#include "lib/primitives.h"
#include "net/local_address.h"
#include "sync_server/public_urls.h"
#include "sync_server/sync_server.h"

#include <algorithm>
#include <utility>

namespace hv {

static constexpr char const* sync_token_key = "sync_token";
static constexpr std::size_t min_sync_token_bytes = 6;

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

// 12 hex digits from the random part of a UUID version 4: 48 random bits.
static std::string generate_sync_token()
{
    auto uuid = new_uuid();
    std::erase(uuid, '-');
    return uuid.substr(0, 12);
}

Result<std::string> get_or_create_sync_token(db::Connection& conn)
{
    // A failed read counts as no token: a fresh one is made and stored.
    auto row = conn.query_row("SELECT value FROM settings WHERE key = 'sync_token'");
    if (row.ok() && row.value()) {
        auto stored = row.value()->text(0);
        if (!stored.empty())
            return stored;
    }
    auto token = generate_sync_token();
    HV_CHECK(upsert_setting(conn, sync_token_key, token));
    return token;
}

SyncServerStatus build_local_sync_url(SyncServerState const& state)
{
    SyncServerStatus status;
    status.running = state.running;
    status.sync_token = state.sync_token;
    status.local_ip = net::local_ipv4_text();
    if (status.local_ip)
        status.sync_url = "http://" + *status.local_ip + ":" + std::to_string(sync_port);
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

// The status a command answers. The token itself never leaves through a
// reply: the page shows the mask and sends it back unchanged to keep it.
static SyncServerStatus answered_status(db::Connection& conn, SyncServerState const& state)
{
    auto status = build_local_sync_url(state);
    status.sync_token = secret_mask;
    build_sync_server_status(conn, status);
    return status;
}

Result<SyncServerStatus> get_sync_status(AppState& app)
{
    HV_CHECK(sync_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto token, get_or_create_sync_token(db.conn()));
    HV_TRY(auto state, app.sync_server.lock());
    state->sync_token = std::move(token);
    return answered_status(db.conn(), *state);
}

Result<SyncServerStatus> start_sync_server(AppState& app)
{
    HV_CHECK(sync_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto token, get_or_create_sync_token(db.conn()));
    HV_TRY(auto state, app.sync_server.lock());
    HV_CHECK(spawn_sync_server(*state, app.db, token));
    return answered_status(db.conn(), *state);
}

Result<SyncServerStatus> stop_sync_server(AppState& app)
{
    HV_CHECK(sync_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(get_or_create_sync_token(db.conn()));
    HV_TRY(auto state, app.sync_server.lock());
    stop_sync_instance(*state);
    return answered_status(db.conn(), *state);
}

// Only bytes that a header carries unchanged: no spaces (a header value loses
// its outer ones), no control bytes, nothing beyond ASCII.
static bool is_visible_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte <= 0x7e;
    });
}

Result<Done> set_sync_token(AppState& app, std::string const& token)
{
    HV_CHECK(sync_user(app));
    auto trimmed = std::string(trim(token));
    if (trimmed == secret_mask)
        return Done {};
    if (trimmed.size() < min_sync_token_bytes)
        return Error { "Sync token must be at least 6 characters" };
    if (!is_visible_ascii(trimmed))
        return Error { "Sync token must be visible ASCII characters" };
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(upsert_setting(db.conn(), sync_token_key, trimmed));
    HV_TRY(auto state, app.sync_server.lock());
    state->sync_token = std::move(trimmed);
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
