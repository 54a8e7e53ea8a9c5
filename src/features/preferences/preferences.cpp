// The interface preferences and their two commands.
#include "features/preferences/preferences.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "features/preferences/records.h"
#include "features/settings/settings.h"
#include "json/json.h"

namespace hv {

void write_json(json::Writer& w, UiPreferences const& p)
{
    w.begin_object();
    json::field(w, "school_name", p.school_name);
    json::field(w, "theme", p.theme);
    json::field(w, "font_scale", p.font_scale);
    json::field(w, "accent_color", p.accent_color);
    json::field(w, "locale", p.locale);
    w.end_object();
}

std::string read_ui_preference(db::Connection& conn, std::string const& key, std::string const& fallback)
{
    // Not `read_setting`: a school name deliberately saved empty must stay
    // empty rather than turn back into the default.
    return read_stored_setting(conn, key).value_or(fallback);
}

// Both follow the settings table; the interface reads the preferences before
// anybody signs in.
static constexpr std::string_view preference_keys[] = { "school_name", "theme", "font_scale",
    "accent_color", "locale" };

Result<UiPreferences> get_ui_preferences(AppState& app)
{
    HV_CHECK(check_setting_access(app, SettingUse::read, preference_keys));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    return UiPreferences {
        read_ui_preference(conn, "school_name", default_school_name),
        read_ui_preference(conn, "theme", default_theme),
        read_ui_preference(conn, "font_scale", default_font_scale),
        read_ui_preference(conn, "accent_color", default_accent_color),
        read_ui_preference(conn, "locale", default_locale),
    };
}

Result<Done> set_ui_preferences(AppState& app, UiPreferences const& prefs)
{
    // Anyone signed in saves the look and the language; the school's name
    // only changes for a role that may write it.
    HV_TRY(auto user, require_setting_access(app, SettingUse::write, { "theme", "font_scale", "accent_color", "locale" }));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    // One transaction: a save that fails halfway would otherwise leave the
    // interface with a mix of the old and the new appearance.
    return db::in_transaction(conn, [&]() -> Result<Done> {
        if (read_ui_preference(conn, "school_name", default_school_name) != prefs.school_name
            && !may_use_setting(user.role, SettingUse::write, "school_name"))
            return Error { std::string(setting_key_rule("school_name").denied), ErrorKind::denied };
        HV_CHECK(upsert_setting(conn, "school_name", prefs.school_name));
        HV_CHECK(upsert_setting(conn, "theme", prefs.theme));
        HV_CHECK(upsert_setting(conn, "font_scale", prefs.font_scale));
        HV_CHECK(upsert_setting(conn, "accent_color", prefs.accent_color));
        HV_CHECK(upsert_setting(conn, "locale", prefs.locale));
        return Done {};
    });
}

void register_preference_commands(CommandTable& t)
{
    t.add("get_ui_preferences", get_ui_preferences);
    t.add("set_ui_preferences", set_ui_preferences, arg<UiPreferences>("input"));
}

} // namespace hv
