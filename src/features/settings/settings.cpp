// The settings store and its commands.
#include "features/settings/settings.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "base/text.h"
#include "features/backup/sync_token.h"
#include "json/json.h"

namespace hv {

void write_json(json::Writer& w, Setting const& s)
{
    w.begin_object();
    json::field(w, "key", s.key);
    json::field(w, "value", s.value);
    w.end_object();
}

Result<std::optional<std::string>> query_stored_setting(db::ReadConnection& conn, std::string_view key)
{
    HV_TRY(auto row, conn.query_row("SELECT value FROM settings WHERE key = ?1", { std::string(key) }));
    if (!row)
        return std::optional<std::string> {};
    return std::optional<std::string>(row->text(0));
}

std::optional<std::string> read_stored_setting(db::ReadConnection& conn, std::string const& key)
{
    auto value = query_stored_setting(conn, key);
    return value.ok() ? std::move(value).value() : std::nullopt;
}

std::optional<std::string> read_setting(db::ReadConnection& conn, std::string const& key)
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

static std::string shown_value(std::string const& key, std::string value)
{
    if (is_secret_setting_key(key) && !value.empty())
        return secret_mask;
    return value;
}

Result<std::optional<std::string>> get_setting(AppState& app, std::string const& key)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, { key }));
    HV_TRY(auto db, app.db.lock());
    auto row = db->query_row("SELECT value FROM settings WHERE key = ?1", { key });
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return std::optional<std::string>();
    return std::optional<std::string>(shown_value(key, row.value()->text(0)));
}

// What a write stores: none keeps the stored value. A form that loads and
// saves a secret sends back the mask, or leaves the field blank: neither
// may erase the stored secret. The sync token is stored only in a form a
// header carries, as its own command stores it.
static Result<std::optional<std::string>> stored_value(std::string const& key, std::string const& value)
{
    if (key == sync_token_key)
        return chosen_sync_token(value);
    if (is_secret_setting_key(key) && (value == secret_mask || trim(value).empty()))
        return std::optional<std::string> {};
    return std::optional<std::string>(value);
}

Result<Done> set_setting(AppState& app, std::string const& key, std::string const& value)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, { key }));
    HV_TRY(auto stored, stored_value(key, value));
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
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto rows, db->query("SELECT key, value FROM settings ORDER BY key"));
    std::vector<Setting> settings;
    settings.reserve(rows.size());
    for (auto const& r : rows) {
        auto key = r.text(0);
        if (!may_use_setting(user.role, SettingUse::read, key))
            continue;
        auto value = shown_value(key, r.text(1));
        settings.push_back({ std::move(key), std::move(value) });
    }
    return settings;
}

// The table itself, so that the settings page shows each role only what it
// may save. It holds no value and no secret.
static Result<std::vector<SettingKeyRule>> list_setting_keys(AppState& app)
{
    HV_CHECK(current_user(app));
    auto rules = setting_key_rules();
    return std::vector<SettingKeyRule>(rules.begin(), rules.end());
}

} // namespace hv

namespace hv {

void register_settings_commands(CommandTable& t)
{
    t.add("get_setting", get_setting, arg<std::string>("key"));
    t.add("set_setting", set_setting, arg<std::string>("key"), arg<std::string>("value"));
    t.add("list_settings", list_settings);
    t.add("list_setting_keys", list_setting_keys);
}

} // namespace hv
