// The two message templates the school keeps on the messaging platform (the
// assignment reminder and the group invite): their names and language codes
// in the settings, and the four parameters of the assignment reminder.
#pragma once

#include "app/caller.h"
#include "base/result.h"
#include "features/messaging/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct WhatsAppTemplateSettings {
    std::string assignment_name;     // as stored; "" when absent
    std::string assignment_language; // as stored; "en" when absent or blank
    bool assignment_configured = false; // a name that is not blank
    std::string group_invite_name;
    std::string group_invite_language;
    bool group_invite_configured = false;
};
void write_json(json::Writer&, WhatsAppTemplateSettings const&);

struct WhatsAppTemplatePreview {
    std::string template_name;
    std::string language;
    std::vector<std::string> parameters;       // four
    std::vector<std::string> parameter_labels; // "Student name", "Course title", "Assignment title", "Due date"
};
void write_json(json::Writer&, WhatsAppTemplatePreview const&);

// Only "A"-"Z", "a"-"z", "0"-"9" and "_", in their order ("en-US" -> "enUS").
std::string language_code_filter(std::string_view text);

// The due date as the reminder shows it: "No due date" for none or "", the
// date as written in its own offset as "Mar 05, 2025" for an RFC 3339 time,
// any other text unchanged.
std::string reminder_due_text(std::optional<std::string> const& due_at);

// The caller holds the Database lock for these.
WhatsAppTemplateSettings load_template_settings(db::Connection&);
// Names trimmed; the assignment language trimmed and filtered, the invite's
// trimmed; an invite field left out keeps its stored value. Every write or
// none.
Result<Done> save_template_settings(db::Connection&, SaveWhatsAppTemplateSettingsInput const&);
// Student name, course title, assignment title, due-date text; "Assignment
// not found" (also for another school's, when a school is given).
Result<std::vector<std::string>> assignment_template_parameters(db::Connection&, std::string const& assignment_id,
    std::string const& student_name, std::optional<std::string> const& school_id);
// "Assignment reminder template is not configured" before the assignment is
// looked at; then "Assignment not found".
Result<WhatsAppTemplatePreview> preview_assignment_template(db::Connection&, Caller const&,
    std::string const& assignment_id);

class CommandTable;
void register_whatsapp_template_commands(CommandTable&);

} // namespace hv
