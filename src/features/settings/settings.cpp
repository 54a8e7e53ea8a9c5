// The settings store and its commands.
#include "features/settings/settings.h"

#include "app/caller.h"
#include "features/backup/sync_token.h"
#include "json/json.h"
#include "app/command_table.h"
#include "base/primitives.h"

#include <array>

namespace hv {

void write_json(json::Writer& w, Setting const& s)
{
    w.begin_object();
    json::field(w, "key", s.key);
    json::field(w, "value", s.value);
    w.end_object();
}

bool is_secret_setting_key(std::string_view key)
{
    // The keys as their features store them.
    static constexpr std::array<std::string_view, 11> secrets = {
        "smtp_password",
        "whatsapp_access_token",
        "whatsapp_webhook_verify_token",
        "whatsapp_app_secret",
        "apns_private_key",
        "fcm_service_account_json",
        "cloud_backup_token",
        "cashbook_invoice_ninja_token",
        "galene_teacher_password",
        "oneroster_default_password",
        "sync_token",
    };
    for (auto s : secrets) {
        if (s == key)
            return true;
    }
    return false;
}

Result<std::optional<std::string>> query_stored_setting(db::Connection& conn, std::string_view key)
{
    HV_TRY(auto row, conn.query_row("SELECT value FROM settings WHERE key = ?1", { std::string(key) }));
    if (!row)
        return std::optional<std::string> {};
    return std::optional<std::string>(row->text(0));
}

std::optional<std::string> read_stored_setting(db::Connection& conn, std::string const& key)
{
    auto value = query_stored_setting(conn, key);
    return value.ok() ? std::move(value).value() : std::nullopt;
}

std::optional<std::string> read_setting(db::Connection& conn, std::string const& key)
{
    auto value = read_stored_setting(conn, key);
    if (!value || trim(*value).empty())
        return std::nullopt;
    return value;
}

Result<Done> upsert_setting(db::Connection& conn, std::string const& key, std::string const& value)
{
    HV_CHECK(conn.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        { key, value }));
    return Done {};
}

// The settings page is for administrators and teachers.
static Result<User> settings_user(AppState& app) { return require_role(app, { "admin", "teacher" }); }

static std::string shown_value(std::string const& key, std::string value)
{
    if (is_secret_setting_key(key) && !value.empty())
        return secret_mask;
    return value;
}

Result<std::optional<std::string>> get_setting(AppState& app, std::string const& key)
{
    HV_CHECK(settings_user(app));
    HV_TRY(auto db, app.db.lock());
    auto row = db->query_row("SELECT value FROM settings WHERE key = ?1", { key });
    if (!row.ok() || !row.value())
        return std::optional<std::string>();
    return std::optional<std::string>(shown_value(key, row.value()->text(0)));
}

// A key that has a command of its own is stored here under that command's
// rules, or this command would be the way around them.
static Result<std::optional<std::string>> value_under_key_rules(AppState& app, std::string const& key,
    std::string const& value)
{
    if (key == sync_token_key) {
        HV_CHECK(require_role(app, { "admin" }));
        return chosen_sync_token(value);
    }
    // The cash book's settings pair the invoicing server's address with its
    // token: both are its administrators' alone.
    if (key.starts_with("cashbook_"))
        HV_CHECK(require_role(app, { "admin" }, "Org admin access required"));
    // The cloud backup's address and token say where the whole database
    // goes, password hashes with it, and only an administrator pushes it.
    if (key.starts_with("cloud_backup_"))
        HV_CHECK(require_role(app, { "admin" }));
    // A form that loads and saves a secret sends back the mask, or leaves the
    // field blank: neither may erase the stored secret.
    if (is_secret_setting_key(key) && (value == secret_mask || trim(value).empty()))
        return std::optional<std::string> {};
    return std::optional<std::string>(value);
}

Result<Done> set_setting(AppState& app, std::string const& key, std::string const& value)
{
    HV_CHECK(settings_user(app));
    HV_TRY(auto stored, value_under_key_rules(app, key, value));
    if (!stored)
        return Done {};
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(upsert_setting(db.conn(), key, *stored));
    if (key == sync_token_key) {
        HV_TRY(auto state, app.sync_server.lock());
        state->sync_token = std::move(*stored);
    }
    return Done {};
}

Result<std::vector<Setting>> list_settings(AppState& app)
{
    HV_CHECK(settings_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto rows, db->query("SELECT key, value FROM settings ORDER BY key"));
    std::vector<Setting> settings;
    settings.reserve(rows.size());
    for (auto const& r : rows) {
        auto key = r.text(0);
        auto value = shown_value(key, r.text(1));
        settings.push_back({ std::move(key), std::move(value) });
    }
    return settings;
}

} // namespace hv

namespace hv {

void register_settings_commands(CommandTable& t)
{
    t.add("get_setting", get_setting, arg<std::string>("key"));
    t.add("set_setting", set_setting, arg<std::string>("key"), arg<std::string>("value"));
    t.add("list_settings", list_settings);
}

} // namespace hv
