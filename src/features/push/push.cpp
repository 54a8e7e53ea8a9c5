// The push module's settings and the registered devices.
#include "features/push/push.h"

#include "app/access.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "json/json.h"

namespace hv {

// Answers whether push is on and which provider is usable, and keeps the table of registered
// devices. Every settings question is read from the stored rows at the time of the call, so a
// saved change applies to the next one without any reload. The view for the interface is built
// from the same checks, with the two secrets reduced to flags. Registrations, whether by a
// signed-in user or for a pupil found by name, end in `upsert_push_device`, which holds the token
// checks and keeps one row per platform and token.
void write_json(json::Writer& w, PushSettingsView const& v)
{
    w.begin_object();
    json::field(w, "enabled", v.enabled);
    json::field(w, "fcm_configured", v.fcm_configured);
    json::field(w, "fcm_project_id", v.fcm_project_id);
    json::field(w, "fcm_service_account_set", v.fcm_service_account_set);
    json::field(w, "apns_configured", v.apns_configured);
    json::field(w, "apns_key_id", v.apns_key_id);
    json::field(w, "apns_team_id", v.apns_team_id);
    json::field(w, "apns_bundle_id", v.apns_bundle_id);
    json::field(w, "apns_private_key_set", v.apns_private_key_set);
    json::field(w, "apns_use_sandbox", v.apns_use_sandbox);
    w.end_object();
}

void write_json(json::Writer& w, PushDevice const& d)
{
    w.begin_object();
    json::field(w, "id", d.id);
    json::field(w, "user_id", d.user_id);
    json::field(w, "platform", d.platform);
    json::field(w, "token", d.token);
    json::field(w, "device_name", d.device_name);
    json::field(w, "created_at", d.created_at);
    json::field(w, "last_seen_at", d.last_seen_at);
    w.end_object();
}

// False for an absent value as well as for an empty or whitespace-only one; the presence test must
// come first because the next part dereferences it.
static bool non_blank(std::optional<std::string> const& value) { return value && !trim(*value).empty(); }

// An absent row compares unequal to the text, so a switch that was never saved is off. "True" or
// "1" is off too.
bool push_setting_on(db::Connection& conn, std::string const& key) { return read_stored_setting(conn, key) == "true"; }

bool push_setting_set(db::Connection& conn, std::string const& key) { return non_blank(read_stored_setting(conn, key)); }

bool fcm_configured(db::Connection& conn)
{
    // Tests presence only: a service account that is not valid JSON still counts as configured
    // here.
    return push_setting_set(conn, "fcm_service_account_json") && push_setting_set(conn, "fcm_project_id");
}

bool apns_configured(db::Connection& conn)
{
    // Token sends need all four values, so one blank row turns APNs off as a whole.
    // `apns_use_sandbox` is not among them, as absent simply means off.
    for (auto key : { "apns_private_key", "apns_key_id", "apns_team_id", "apns_bundle_id" }) {
        if (!push_setting_set(conn, key))
            return false;
    }
    return true;
}

PushSettingsView load_push_settings_view(db::Connection& conn)
{
    PushSettingsView view;
    view.enabled = push_setting_on(conn, "push_enabled");
    view.fcm_configured = fcm_configured(conn);
    view.fcm_project_id = read_stored_setting(conn, "fcm_project_id").value_or("");
    auto account = read_stored_setting(conn, "fcm_service_account_json");
    // Only asks whether any text is stored, which is looser than the trimmed test behind
    // `fcm_configured`: a value of spaces counts as set but not as configured.
    view.fcm_service_account_set = account && !account->empty();
    view.apns_configured = apns_configured(conn);
    view.apns_key_id = read_stored_setting(conn, "apns_key_id").value_or("");
    view.apns_team_id = read_stored_setting(conn, "apns_team_id").value_or("");
    view.apns_bundle_id = read_stored_setting(conn, "apns_bundle_id").value_or("");
    auto key = read_stored_setting(conn, "apns_private_key");
    view.apns_private_key_set = key && !key->empty();
    view.apns_use_sandbox = push_setting_on(conn, "apns_use_sandbox");
    return view;
}

Result<PushDevice> upsert_push_device(db::Connection& conn, std::string const& user_id, std::string const& platform,
    std::string const& token, std::optional<std::string> const& device_name)
{
    if (platform != "fcm" && platform != "apns")
        return Error { "Platform must be fcm or apns", ErrorKind::refused };
    auto trimmed = std::string(trim(token));
    // The length is taken in bytes after trimming, so seven characters padded with spaces to ten
    // are still refused. The trimmed form is also what is looked up and stored, so stray spaces do
    // not create a second row.
    if (trimmed.size() < 8)
        return Error { "Invalid device token", ErrorKind::refused };
    auto now = now_rfc3339();
    std::string id;
    // Looks up the id first because the upsert keeps an existing row's id; returning a fresh one
    // would give the caller an id that matches no row when unregistering.
    HV_TRY(auto existing,
        conn.query_row("SELECT id FROM push_devices WHERE platform = ?1 AND token = ?2", { platform, trimmed }));
    if (existing)
        id = existing->text(0);
    else
        id = new_uuid();
    // The conflict clause relies on a unique index over `platform` and `token`. On a match the row
    // moves to the new user, so a device shared by two people receives only the latest one's
    // notifications. `id` and `created_at` are left out of the update and keep their first values,
    // while `device_name` is replaced by this call's.
    HV_CHECK(conn.execute("INSERT INTO push_devices (id, user_id, platform, token, device_name, created_at, last_seen_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
                          "ON CONFLICT(platform, token) DO UPDATE SET\n"
                          "user_id = excluded.user_id, device_name = excluded.device_name, "
                          "last_seen_at = excluded.last_seen_at",
        { id, user_id, platform, trimmed, db::value_of(device_name), now, now }));
    return PushDevice { id, user_id, platform, trimmed, device_name, now, now };
}

Result<std::vector<PushDevice>> list_push_devices_of_user(db::Connection& conn, std::string const& user_id)
{
    HV_TRY(auto rows, conn.query("SELECT id, user_id, platform, token, device_name, created_at, last_seen_at\n"
                                 "FROM push_devices WHERE user_id = ?1 ORDER BY last_seen_at DESC",
                          { user_id }));
    std::vector<PushDevice> devices;
    devices.reserve(rows.size());
    // Matches the SELECT's columns to the fields of `PushDevice` by position; change both
    // together. A user without devices gives an empty list, not an error.
    for (auto const& r : rows)
        devices.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4), r.text(5), r.text(6) });
    return devices;
}

Result<PushDevice> register_student_push_device(db::Connection& conn, std::string const& course_id,
    std::string const& student_name, std::string const& platform, std::string const& token,
    std::optional<std::string> const& device_name)
{
    // The pupil is resolved before the token is looked at, so an unknown name is reported even
    // when the platform or token is also wrong.
    HV_TRY(auto pupil, find_enrolled_pupil(conn, course_id, student_name));
    if (!pupil)
        return Error { "Student not found in this course", ErrorKind::not_found };
    return upsert_push_device(conn, pupil->id, platform, token, device_name);
}

} // namespace hv
