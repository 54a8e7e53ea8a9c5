// Template settings and the assignment reminder's parameters.
#include "features/messaging/templates.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/text.h"
#include "db/database.h"
#include "features/settings/settings.h"
#include "json/json.h"

#include <array>
#include <chrono>

namespace hv {

// Keeps the names and languages of two message templates in the settings and fills the assignment
// reminder's parameters from the database. Saving tidies the input inside one transaction; loading
// puts defaults in place of absent values and works out the configured flags, which are never
// stored. A preview loads the settings first and looks up the assignment only when a reminder name
// is set. The settings commands check access, take the Database lock and then call the functions
// above them, which work on a given connection and do no locking.
void write_json(json::Writer& w, WhatsAppTemplateSettings const& s)
{
    w.begin_object();
    json::field(w, "assignment_name", s.assignment_name);
    json::field(w, "assignment_language", s.assignment_language);
    json::field(w, "assignment_configured", s.assignment_configured);
    json::field(w, "group_invite_name", s.group_invite_name);
    json::field(w, "group_invite_language", s.group_invite_language);
    json::field(w, "group_invite_configured", s.group_invite_configured);
    w.end_object();
}

// Parameters and labels are parallel lists: the label at an index describes the parameter at the
// same index.
void write_json(json::Writer& w, WhatsAppTemplatePreview const& p)
{
    w.begin_object();
    json::field(w, "template_name", p.template_name);
    json::field(w, "language", p.language);
    json::field(w, "parameters", p.parameters);
    json::field(w, "parameter_labels", p.parameter_labels);
    w.end_object();
}

// Drops unwanted characters instead of refusing the text. Input with no usable character gives "",
// which template_language later reads as "en".
std::string language_code_filter(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            out.push_back(c);
    }
    return out;
}

std::string reminder_due_text(std::optional<std::string> const& due_at)
{
    if (!due_at || due_at->empty())
        return "No due date";
    // Has to come before the cutting below, which relies on the fixed positions of an RFC 3339
    // date and on a month from 01 to 12.
    if (!parse_rfc3339(*due_at))
        return *due_at;
    // The date as written: an offset never moves it to another day.
    static constexpr std::array<char const*, 12> months { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
        "Sep", "Oct", "Nov", "Dec" };
    // For "2025-03-05T09:00:00+02:00" this cuts "03", so month is 3 and index 2 gives "Mar"; day
    // "05" and year "2025" make "Mar 05, 2025".
    int month = std::stoi(due_at->substr(5, 2));
    return std::string(months[month - 1]) + " " + due_at->substr(8, 2) + ", " + due_at->substr(0, 4);
}

// Trimming serves the blank test alone: a value with other content is returned with its spaces.
static std::string template_language(db::Connection& conn, std::string const& key)
{
    auto stored = read_stored_setting(conn, key);
    if (!stored || trim(*stored).empty())
        return "en";
    return *stored;
}

// Has no failure result: an absent name loads as "" and so counts as not configured.
WhatsAppTemplateSettings load_template_settings(db::Connection& conn)
{
    WhatsAppTemplateSettings s;
    s.assignment_name = read_stored_setting(conn, "whatsapp_template_assignment_name").value_or("");
    s.assignment_language = template_language(conn, "whatsapp_template_assignment_language");
    s.assignment_configured = !trim(s.assignment_name).empty();
    s.group_invite_name = read_stored_setting(conn, "whatsapp_group_invite_template_name").value_or("");
    s.group_invite_language = template_language(conn, "whatsapp_group_invite_template_language");
    s.group_invite_configured = !trim(s.group_invite_name).empty();
    return s;
}

Result<Done> save_template_settings(db::Connection& conn, SaveWhatsAppTemplateSettingsInput const& input)
{
    // A failed HV_CHECK leaves the lambda with its error, so the transaction ends without keeping
    // the earlier writes.
    return db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(upsert_setting(conn, "whatsapp_template_assignment_name", std::string(trim(input.assignment_name))));
        HV_CHECK(upsert_setting(conn, "whatsapp_template_assignment_language",
            language_code_filter(trim(input.assignment_language))));
        // Left out and empty differ: no value keeps the stored name, while "" overwrites it and
        // turns group_invite_configured off at the next load.
        if (input.group_invite_name)
            HV_CHECK(upsert_setting(conn, "whatsapp_group_invite_template_name",
                std::string(trim(*input.group_invite_name))));
        if (input.group_invite_language)
            HV_CHECK(upsert_setting(conn, "whatsapp_group_invite_template_language",
                std::string(trim(*input.group_invite_language))));
        return Done {};
    });
}

// An assignment has its school through its course, hence the join. Without a school, ?2 is NULL
// and the condition holds for any course.
Result<std::vector<std::string>> assignment_template_parameters(db::Connection& conn, std::string const& assignment_id,
    std::string const& student_name, std::optional<std::string> const& school_id)
{
    auto row = conn.query_row("SELECT c.title, a.title, a.due_at\n"
                              "FROM assignments a\n"
                              "JOIN courses c ON c.id = a.course_id\n"
                              "WHERE a.id = ?1 AND (?2 IS NULL OR c.school_id = ?2)",
        { assignment_id, db::value_of(school_id) });
    if (!row.ok())
        return row.failure();
    // The query worked but matched no row; a failing query has already returned its own error
    // above.
    if (!row.value())
        return Error { "Assignment not found", ErrorKind::not_found };
    auto const& r = *row.value();
    // The order is fixed by the labels in preview_assignment_template; change both together.
    return std::vector<std::string> { student_name, r.text(0), r.text(1), reminder_due_text(r.opt_text(2)) };
}

Result<WhatsAppTemplatePreview> preview_assignment_template(db::Connection& conn, Caller const& caller,
    std::string const& assignment_id)
{
    auto settings = load_template_settings(conn);
    if (!settings.assignment_configured)
        return Error { "Assignment reminder template is not configured", ErrorKind::refused };
    // Uses a made-up pupil name, as a preview has no recipient; the course, title and due date are
    // the real ones.
    HV_TRY(auto parameters, assignment_template_parameters(conn, assignment_id, "Sample Student", caller.school_id));
    return WhatsAppTemplatePreview { settings.assignment_name, settings.assignment_language, std::move(parameters),
        { "Student name", "Course title", "Assignment title", "Due date" } };
}

// The desktop faces: the broadcast page (teachers too) reads the settings
// and previews; the settings table gives who changes them.

static constexpr std::string_view template_keys[] = { "whatsapp_template_assignment_name",
    "whatsapp_template_assignment_language", "whatsapp_group_invite_template_name",
    "whatsapp_group_invite_template_language" };

static Result<WhatsAppTemplateSettings> get_settings_command(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, template_keys));
    HV_TRY(auto db, app.db.lock());
    return load_template_settings(db.conn());
}

static Result<WhatsAppTemplateSettings> save_settings_command(AppState& app,
    SaveWhatsAppTemplateSettingsInput const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, template_keys));
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(save_template_settings(db.conn(), input));
    // Read back rather than echoed, so the reply shows the values after trimming, filtering and
    // defaults.
    return load_template_settings(db.conn());
}

static Result<WhatsAppTemplatePreview> preview_command(AppState& app, std::string const& assignment_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, preview_assignment_template, assignment_id);
}

void register_whatsapp_template_commands(CommandTable& t)
{
    t.add("get_whatsapp_template_settings", get_settings_command);
    t.add("save_whatsapp_template_settings", save_settings_command, arg<SaveWhatsAppTemplateSettingsInput>("input"));
    t.add("preview_whatsapp_assignment_template", preview_command, arg<std::string>("assignmentId"));
}

} // namespace hv
