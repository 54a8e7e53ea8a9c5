// The push commands, the push log and the assignment reminders.
#include "features/push/push.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/time_range.h"
#include "db/database.h"
#include "features/push/records.h"
#include "features/settings/settings.h"
#include "json/json.h"

#include <algorithm>

namespace hv {

// Turns push requests into settings rows, device rows and sends, and reads the push log back. Each
// command first checks the session, role or settings rule, then takes the Database lock, then
// works on the connection, so a refused caller never waits for the lock. Sends to a user go device
// by device through `send_push_to_device`, and `count_send` folds the results into a batch. The
// reminder run is shared by the administrator's command and the start-up job, which adds its own
// switches and a 24 hour gap. That gap rests on `push_reminders_last_at`, which every completed
// run rewrites, a manual one included.
void write_json(json::Writer& w, PushSendResult const& r)
{
    w.begin_object();
    json::field(w, "sent", r.sent);
    json::field(w, "failed", r.failed);
    json::field(w, "errors", r.errors);
    w.end_object();
}

// The device token goes out in full, which is why the command that returns these entries is
// limited to administrators.
void write_json(json::Writer& w, PushLogEntry const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "user_id", e.user_id);
    json::field(w, "platform", e.platform);
    json::field(w, "token", e.token);
    json::field(w, "title", e.title);
    json::field(w, "body", e.body);
    json::field(w, "status", e.status);
    json::field(w, "provider_response", e.provider_response);
    json::field(w, "created_at", e.created_at);
    w.end_object();
}

void write_json(json::Writer& w, PushReminderStatus const& s)
{
    w.begin_object();
    json::field(w, "push_configured", s.push_configured);
    json::field(w, "enabled", s.enabled);
    json::field(w, "last_run_at", s.last_run_at);
    json::field(w, "device_count", s.device_count);
    w.end_object();
}

// A batch never stops at one failure; it keeps the first five texts.
template<class Batch>
static void count_send(Batch& batch, Result<std::string> const& sent)
{
    // With seven failures `failed` reaches 7 while `errors` holds the first five texts, so the
    // counts, not the list's length, tell how a batch went.
    if (sent.ok()) {
        ++batch.sent;
        return;
    }
    ++batch.failed;
    if (batch.errors.size() < 5)
        batch.errors.push_back(sent.error());
}

Result<BatchSendResult> send_due_assignment_reminders(db::Connection& conn, TimePoint now)
{
    // Both refusals come before any query or write, so a refused run leaves
    // `push_reminders_last_at` as it was and does not delay the next one.
    if (!push_setting_on(conn, "push_enabled"))
        return Error { "Push notifications are disabled", ErrorKind::refused };
    if (!fcm_configured(conn) && !apns_configured(conn))
        return Error { "Configure FCM or APNs before sending reminders", ErrorKind::refused };
    // Whole seconds, so the window's ends compare as text with stored due
    // times, which carry no fraction.
    auto start = std::chrono::floor<std::chrono::seconds>(now);
    // 172800 seconds are 48 hours. A run at 10:00:00.7 on 1 May covers 10:00:00 on 1 May to
    // 10:00:00 on 3 May, and both ends count as inside.
    auto end = start + std::chrono::seconds { 172800 };
    // The due times are compared as times, not as text: a due time written
    // with another offset or a fraction still falls in or out of the window
    // by its instant.
    HV_TRY(auto rows, conn.query("SELECT DISTINCT u.id, u.name, a.title, c.title, a.due_at\n"
                                 "FROM assignments a\n"
                                 "JOIN courses c ON c.id = a.course_id\n"
                                 "JOIN enrollments e ON e.course_id = c.id AND e.status = 'active'\n"
                                 "JOIN users u ON u.id = e.student_id\n"
                                 "JOIN push_devices pd ON pd.user_id = u.id\n"
                                 "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = u.id\n"
                                 "WHERE a.due_at IS NOT NULL\n"
                                 "AND (g.points IS NULL)",
                          {}));
    // DISTINCT is needed because the join on `push_devices` yields one row per device: a pupil
    // with three devices would otherwise be handled three times, with three sends each time. The
    // left join keeps pupils without a grade row, so `points IS NULL` covers both no grade at all
    // and a grade still without points.
    BatchSendResult batch;
    for (auto const& row : rows) {
        auto due = parse_rfc3339(row.text(4));
        // A due time that cannot be parsed is passed over like one outside the window, and neither
        // adds to `skipped`. The parse check must stay first, since the comparisons read the
        // parsed value.
        if (!due || *due > end || *due < start)
            continue;
        HV_TRY(auto devices, list_push_devices_of_user(conn, row.text(0)));
        // The query already asked for a device, so this only matters when the list comes back
        // empty later in the run. `skipped` counts such pupil and assignment pairs, not devices.
        if (devices.empty()) {
            ++batch.skipped;
            continue;
        }
        auto title = "Due soon: " + row.text(2);
        // The escaped bytes are an em dash in UTF-8. The due time is shown as stored, so a course
        // "Algebra" gives "Algebra — due 2030-05-02T08:00:00Z".
        auto body = row.text(3) + " \xe2\x80\x94 due " + row.text(4);
        for (auto const& device : devices)
            count_send(batch, send_push_to_device(conn, row.text(0), device.platform, device.token, title, body, now));
    }
    // Written even when nothing was due or every send failed, so such a run also starts the 24
    // hour wait. A database error above returns earlier and leaves the old time. `hv::now()` needs
    // its qualifier because the parameter `now` hides the function, and it is read here to record
    // the end of the run rather than its start.
    HV_CHECK(upsert_setting(conn, "push_reminders_last_at", format_rfc3339(hv::now())));
    return batch;
}

Result<std::optional<BatchSendResult>> run_due_push_reminders(db::Connection& conn, TimePoint now)
{
    // A switched-off job is a normal outcome here and answers an empty optional, whereas
    // `send_due_assignment_reminders` answers the same switch with an error.
    if (!push_setting_on(conn, "push_enabled"))
        return std::optional<BatchSendResult> {};
    if (!push_setting_on(conn, "push_reminders_enabled"))
        return std::optional<BatchSendResult> {};
    // With a last run at 08:00 on 1 May, a start at 07:59 on 2 May does nothing and one at 08:00
    // runs. No stored time, or one that cannot be parsed, falls through to a run, so a damaged
    // value cannot block reminders for good.
    if (auto last = read_stored_setting(conn, "push_reminders_last_at")) {
        auto at = parse_rfc3339(*last);
        if (at && now < shift_time(*at, std::chrono::hours { 24 }))
            return std::optional<BatchSendResult> {};
    }
    // With the reminders on but neither provider configured, the refusal from this call is passed
    // on as an error, not turned into "no run".
    HV_TRY(auto batch, send_due_assignment_reminders(conn, now));
    return std::optional<BatchSendResult> { std::move(batch) };
}

// Commands. Who reads and changes the settings is the settings table's rule,
// and a test send goes with changing them; reminder runs and the log (every
// user's tokens and texts) are an administrator's; sending to a member of the
// school a teacher's or an administrator's; a device belongs to whoever
// registers it.

static constexpr std::string_view push_keys[] = { "push_enabled", "fcm_project_id",
    "fcm_service_account_json", "apns_key_id", "apns_team_id", "apns_bundle_id", "apns_private_key",
    "apns_use_sandbox" };
// Kept apart from `push_keys` so that the reminder status follows the rules of its own two rows.
// The time is written by the run itself; the settings command changes the switch alone.
static constexpr std::string_view reminder_keys[] = { "push_reminders_enabled",
    "push_reminders_last_at" };

// The view carries the service account and the private key only as "set" flags, so their text does
// not leave through this command.
static Result<PushSettingsView> get_push_settings(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, push_keys));
    HV_TRY(auto db, app.db.lock());
    return load_push_settings_view(db.conn());
}

static Result<PushSettingsView> save_push_settings(AppState& app, SavePushSettingsInput const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, push_keys));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    // An empty optional means "keep what is stored". Since the view never returns the secrets, a
    // form sent back with those fields blank must not wipe them; it also means that this command
    // cannot clear a secret.
    auto secret = [](std::optional<std::string> const& value) -> std::optional<std::string> {
        if (!value || trim(*value).empty())
            return std::nullopt;
        return std::string(trim(*value));
    };
    // The plain fields are written even when blank. An emptied `fcm_project_id` is stored as ""
    // and makes `fcm_configured` false, although the service account stays stored.
    std::vector<std::pair<char const*, std::optional<std::string>>> const writes = {
        { "push_enabled", std::string(input.enabled ? "true" : "false") },
        { "fcm_project_id", std::string(trim(input.fcm_project_id)) },
        { "fcm_service_account_json", secret(input.fcm_service_account_json) },
        { "apns_key_id", std::string(trim(input.apns_key_id)) },
        { "apns_team_id", std::string(trim(input.apns_team_id)) },
        { "apns_bundle_id", std::string(trim(input.apns_bundle_id)) },
        { "apns_private_key", secret(input.apns_private_key) },
        { "apns_use_sandbox", std::string(input.apns_use_sandbox ? "true" : "false") },
    };
    // One save is all or nothing: a failed write keeps every old value.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        for (auto const& [key, value] : writes) {
            if (value)
                HV_CHECK(upsert_setting(conn, key, *value));
        }
        return Done {};
    }));
    // Read again after the transaction, so the answer reflects secrets that were kept as well as
    // the values just written.
    return load_push_settings_view(conn);
}

// The owner is taken from the session and not from the input, so a caller can only register a
// device for themselves.
static Result<PushDevice> register_push_device(AppState& app, RegisterPushDeviceInput const& input)
{
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto db, app.db.lock());
    return upsert_push_device(db.conn(), user.id, input.platform, input.token, input.device_name);
}

static Result<std::vector<PushDevice>> list_my_push_devices(AppState& app)
{
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto db, app.db.lock());
    return list_push_devices_of_user(db.conn(), user.id);
}

static Result<Done> unregister_push_device(AppState& app, std::string const& device_id)
{
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto db, app.db.lock());
    // The `user_id` condition keeps callers to their own devices. An unknown id or somebody else's
    // device matches no row and is still answered as done.
    HV_CHECK(db.conn().execute("DELETE FROM push_devices WHERE id = ?1 AND user_id = ?2", { device_id, user.id }));
    return Done {};
}

static Result<PushSendResult> send_push_notification(AppState& app, SendPushInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    HV_TRY(auto caller, desktop_caller(app, conn, std::move(user)));
    // The school check comes before the device list, so a sender learns nothing about the devices
    // of a user outside the active school.
    HV_CHECK(check_user_in_school(conn, caller, input.user_id, "User is not in the active school"));
    HV_TRY(auto devices, list_push_devices_of_user(conn, input.user_id));
    PushSendResult result;
    // Having no device is an answer and not a failure: `sent` and `failed` both stay 0 and the
    // text in `errors` is the only sign.
    if (devices.empty()) {
        result.errors.push_back("No registered devices");
        return result;
    }
    auto title = std::string(trim(input.title));
    auto body = std::string(trim(input.body));
    for (auto const& device : devices)
        count_send(result, send_push_to_device(conn, input.user_id, device.platform, device.token, title, body));
    return result;
}

static Result<std::string> test_push_notification(AppState& app, TestPushInput const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, push_keys));
    HV_TRY(auto db, app.db.lock());
    // No user id is passed, because the token comes from the input and need not belong to a
    // registered device. Title and body go on untrimmed, unlike in `send_push_notification`.
    return send_push_to_device(db.conn(), std::nullopt, input.platform, input.token, input.title, input.body);
}

static Result<std::vector<PushLogEntry>> list_push_log(AppState& app, std::optional<std::int64_t> limit)
{
    HV_CHECK(require_role(app, { Role::admin }));
    HV_TRY(auto db, app.db.lock());
    // No limit gives 50 rows; 0 or a negative number becomes 1, and 1000 becomes 200.
    auto rows_wanted = limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 50;
    HV_TRY(auto rows, db.conn().query("SELECT id, user_id, platform, token, title, body, status, provider_response, "
                                      "created_at\nFROM push_log ORDER BY created_at DESC LIMIT ?1",
                          { rows_wanted }));
    std::vector<PushLogEntry> entries;
    entries.reserve(rows.size());
    for (auto const& r : rows) {
        // Filled by position, so the column order of the query must match the field order of
        // `PushLogEntry`. `user_id` is read as optional since a test send names no user.
        entries.push_back({ r.text(0), r.opt_text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6), r.opt_text(7),
            r.text(8) });
    }
    return entries;
}

static Result<BatchSendResult> run_push_reminders_now(AppState& app)
{
    HV_CHECK(require_role(app, { Role::admin }));
    HV_TRY(auto db, app.db.lock());
    // Passes by `push_reminders_enabled` and the 24 hour gap on purpose of a manual run;
    // `push_enabled` and a configured provider are still required.
    return send_due_assignment_reminders(db.conn(), now());
}

static Result<PushReminderStatus> get_push_reminder_status(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, reminder_keys));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    auto view = load_push_settings_view(conn);
    PushReminderStatus status;
    status.push_configured = view.fcm_configured || view.apns_configured;
    status.enabled = push_setting_on(conn, "push_reminders_enabled");
    // Stays empty until a first run has completed, which is how "never ran" differs from a time.
    status.last_run_at = read_stored_setting(conn, "push_reminders_last_at");
    // The count is for display, so a failed query leaves `device_count` at 0 instead of failing
    // the whole status.
    auto count = conn.query_row("SELECT COUNT(*) FROM push_devices");
    if (count.ok() && count.value())
        status.device_count = count.value()->integer(0);
    return status;
}

static Result<Done> set_push_reminder_settings(AppState& app, bool enabled)
{
    // Asks only for the switch's own key, since that is the one row this command writes.
    HV_CHECK(require_setting_access(app, SettingUse::write, { "push_reminders_enabled" }));
    HV_TRY(auto db, app.db.lock());
    return upsert_setting(db.conn(), "push_reminders_enabled", enabled ? "true" : "false");
}

void register_push_commands(CommandTable& t)
{
    // Arguments are bound by the names given here: whole records under "input", single values
    // under their own name, such as "deviceId". Renaming one breaks the callers that send it.
    t.add("get_push_settings", get_push_settings);
    t.add("save_push_settings", save_push_settings, arg<SavePushSettingsInput>("input"));
    t.add("register_push_device", register_push_device, arg<RegisterPushDeviceInput>("input"));
    t.add("list_my_push_devices", list_my_push_devices);
    t.add("unregister_push_device", unregister_push_device, arg<std::string>("deviceId"));
    t.add("send_push_notification", send_push_notification, arg<SendPushInput>("input"));
    t.add("test_push_notification", test_push_notification, arg<TestPushInput>("input"));
    t.add("list_push_log", list_push_log, arg<std::optional<std::int64_t>>("limit"));
    t.add("run_push_reminders_now", run_push_reminders_now);
    t.add("get_push_reminder_status", get_push_reminder_status);
    t.add("set_push_reminder_settings", set_push_reminder_settings, arg<bool>("enabled"));
}

} // namespace hv
