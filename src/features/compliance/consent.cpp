// Consent rows, their log and the opt-out settings: the cores and the
// desktop commands.
#include "features/compliance/consent.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/messaging/records.h"
#include "features/settings/settings.h"
#include "json/json.h"

#include <algorithm>

namespace hv {

// Keeps each user's current WhatsApp consent, the log of its changes and the opt-out settings. A
// change writes the current row and a log row together; the current row is overwritten each time,
// while the log only grows. The core functions take an open connection and leave roles to their
// callers; the desktop commands at the end check the role or setting access before they reach the
// data. Settings are read through one loader, which fills in the defaults, so reading and saving
// answer alike.
Result<Done> record_whatsapp_consent(db::Connection& conn, std::string const& user_id, bool opted_in,
    std::string const& source, std::optional<std::string> const& note, TimePoint at)
{
    // One time text serves both rows, so the current state and its log entry carry the same
    // moment.
    auto const time = format_rfc3339(at);
    std::int64_t const flag = opted_in ? 1 : 0;
    // A consent change without its log row would leave the history short.
    return db::in_savepoint(conn, [&]() -> Result<Done> {
        // One row per user: opting in and then out leaves a single row here with `opted_in` 0, and
        // two rows in the log. `opted_in_at` is set on either change, so after an opt-out it holds
        // the time of the opt-out.
        HV_CHECK(conn.execute("INSERT INTO whatsapp_consent (user_id, opted_in, opted_in_at, source)\n"
                              "VALUES (?1, ?2, ?3, ?4)\n"
                              "ON CONFLICT(user_id) DO UPDATE SET opted_in = excluded.opted_in,\n"
                              "    opted_in_at = excluded.opted_in_at, source = excluded.source",
            { user_id, flag, time, source }));
        // The note is kept in the log only. If this insert fails, the savepoint takes back the
        // consent row as well.
        HV_CHECK(conn.execute("INSERT INTO whatsapp_consent_log (id, user_id, opted_in, source, note, created_at)\n"
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            { new_uuid(), user_id, flag, source, db::value_of(note), time }));
        return Done {};
    });
}

WhatsAppComplianceSettings load_compliance_settings(db::Connection& conn)
{
    WhatsAppComplianceSettings settings;
    auto automatic = read_stored_setting(conn, "whatsapp_auto_unsubscribe");
    // A setting never stored counts as on. Once stored, only the exact text "true" is on; "TRUE"
    // or "1" would read as off.
    settings.auto_unsubscribe = !automatic || *automatic == "true";
    auto keywords = read_stored_setting(conn, "whatsapp_unsubscribe_keywords");
    // Trimming only decides whether the list is blank; a list that is not blank is returned as
    // stored.
    settings.unsubscribe_keywords
        = keywords && !trim(*keywords).empty() ? *keywords : std::string(default_unsubscribe_keywords);
    return settings;
}

// The log rows that `log_entries_of` reads.
static constexpr char const* log_columns = "SELECT l.id, l.user_id, l.opted_in, l.source, l.note, l.created_at\n"
                                           "FROM whatsapp_consent_log l\n";

// Reads columns by position, so it fits only queries that begin with `log_columns`; both log
// queries do.
static std::vector<WhatsAppConsentLogEntry> log_entries_of(std::vector<db::Row> const& rows)
{
    std::vector<WhatsAppConsentLogEntry> entries;
    entries.reserve(rows.size());
    for (auto const& r : rows)
        entries.push_back({ r.text(0), r.text(1), r.integer(2) != 0, r.text(3), r.opt_text(4), r.text(5) });
    return entries;
}

Result<std::vector<WhatsAppConsentLogEntry>> list_consent_log(db::Connection& conn, Caller const& caller,
    std::optional<std::string> const& user_id, std::optional<std::int64_t> limit)
{
    // No limit gives 100 rows, 0 or a negative one gives 1, and 1000 gives 500.
    auto const rows_wanted = std::clamp<std::int64_t>(limit.value_or(100), 1, 500);
    // An empty user id means no filter, the same as none at all.
    std::optional<std::string> one_user;
    if (user_id && !user_id->empty())
        one_user = user_id;
    // The school condition sits in the join, apart from the OR below, so it holds with or without
    // a user filter. With `?2` NULL every member's rows pass. Entries with the same time fall back
    // to `rowid`, newest first.
    HV_TRY(auto rows, conn.query(std::string(log_columns)
                              + "JOIN school_members sm ON sm.user_id = l.user_id AND sm.school_id = ?1\n"
                                "WHERE ?2 IS NULL OR l.user_id = ?2\n"
                                "ORDER BY l.created_at DESC, l.rowid DESC LIMIT ?3",
                          { caller.school_id, db::value_of(one_user), rows_wanted }));
    return log_entries_of(rows);
}

// Three outcomes stay apart: an error when the query fails, an empty optional when no consent was
// ever recorded, and a value with `opted_in` false after an opt-out.
Result<std::optional<WhatsAppConsent>> find_consent(db::Connection& conn, std::string const& user_id)
{
    HV_TRY(auto row, conn.query_row("SELECT opted_in, opted_in_at, source FROM whatsapp_consent WHERE user_id = ?1",
        { user_id }));
    if (!row)
        return std::optional<WhatsAppConsent> {};
    auto const& r = *row;
    return std::optional(WhatsAppConsent { r.integer(0) != 0, r.opt_text(1), r.opt_text(2) });
}

// Takes no caller and filters by no school, so whoever calls it must have settled access to this
// user. It has no row limit and runs oldest first, the reverse of `list_consent_log`.
Result<std::vector<WhatsAppConsentLogEntry>> consent_log_of_user(db::Connection& conn, std::string const& user_id)
{
    HV_TRY(auto rows, conn.query(std::string(log_columns)
                              + "WHERE l.user_id = ?1\n"
                                "ORDER BY l.created_at ASC, l.rowid ASC",
                          { user_id }));
    return log_entries_of(rows);
}

// The desktop faces. Consent and its log are an administrator's, for the
// users of the active school; the messaging pages (teachers too) read the
// opt-out settings, and changing them is an administrator's.

static Result<Done> set_consent_command(AppState& app, std::string const& user_id, bool opted_in)
{
    HV_TRY(auto user, require_role(app, { Role::admin }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // Another school's user fails as an unknown one does.
    HV_CHECK(check_user_in_school(db.conn(), caller, user_id, missing_reference));
    return record_whatsapp_consent(db.conn(), user_id, opted_in, "admin", std::nullopt, app.clock());
}

// Access is checked against these names, so a setting added to the loader or to the save belongs
// here too.
static constexpr std::string_view compliance_keys[] = { "whatsapp_auto_unsubscribe",
    "whatsapp_unsubscribe_keywords" };

static Result<WhatsAppComplianceSettings> get_settings_command(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, compliance_keys));
    HV_TRY(auto db, app.db.lock());
    return load_compliance_settings(db.conn());
}

static Result<WhatsAppComplianceSettings> save_settings_command(AppState& app,
    SaveWhatsAppComplianceSettingsInput const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, compliance_keys));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    // Both settings are stored or neither, so a failed second write does not leave a new switch
    // beside old keywords.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(upsert_setting(conn, "whatsapp_auto_unsubscribe", input.auto_unsubscribe ? "true" : "false"));
        // Blank keywords are stored empty and read back as the default list.
        HV_CHECK(upsert_setting(conn, "whatsapp_unsubscribe_keywords", std::string(trim(input.unsubscribe_keywords))));
        return Done {};
    }));
    // Read back after the commit, so blank keywords are answered as the default list now in force.
    return load_compliance_settings(conn);
}

static Result<std::vector<WhatsAppConsentLogEntry>> list_log_command(AppState& app,
    std::optional<std::string> const& user_id, std::optional<std::int64_t> limit)
{
    // The role is named here; the row limits and the school filter are applied in
    // `list_consent_log`.
    return run_desktop_core(app, { Role::admin }, list_consent_log, user_id, limit);
}

void register_whatsapp_consent_commands(CommandTable& t)
{
    t.add("set_whatsapp_consent", set_consent_command, arg<std::string>("userId"), arg<bool>("optedIn"));
    t.add("get_whatsapp_compliance_settings", get_settings_command);
    t.add("save_whatsapp_compliance_settings", save_settings_command,
        arg<SaveWhatsAppComplianceSettingsInput>("input"));
    t.add("list_whatsapp_consent_log", list_log_command, arg<std::optional<std::string>>("userId"),
        arg<std::optional<std::int64_t>>("limit"));
}

} // namespace hv
