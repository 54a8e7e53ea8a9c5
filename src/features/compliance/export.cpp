// The personal-data export: its core and its desktop command.
#include "features/compliance/export.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "db/database.h"
#include "features/compliance/consent.h"
#include "features/compliance/inbound.h"
#include "features/messaging/outbound.h"
#include "json/json.h"

namespace hv {

// Gathers everything one user's export needs over a single connection. The school check comes
// first, then the user row, then the consent, log, group and message lists, each read by its own
// helper. The first step that fails ends the export with that failure, so a half-filled document
// is never returned. The desktop command runs the same core and adds the role check and the app's
// clock.
static Result<std::vector<std::string>> group_labels_of_user(db::Connection& conn, std::string const& user_id)
{
    // A group "Parents" of the course "Biology" comes out as "Parents (Biology)". The inner joins
    // leave out a membership whose group or course row is missing.
    HV_TRY(auto rows, conn.query("SELECT g.name || ' (' || c.title || ')'\n"
                                 "FROM whatsapp_group_members m\n"
                                 "JOIN whatsapp_groups g ON g.id = m.group_id\n"
                                 "JOIN courses c ON c.id = g.course_id\n"
                                 "WHERE m.user_id = ?1\n"
                                 "ORDER BY c.title, g.name",
                          { user_id }));
    std::vector<std::string> labels;
    labels.reserve(rows.size());
    for (auto const& r : rows)
        labels.push_back(r.text(0));
    return labels;
}

Result<WhatsAppGdprExport> export_whatsapp_gdpr(db::Connection& conn, Caller const& caller, std::string const& user_id,
    Clock const& clock)
{
    HV_CHECK(check_user_in_school(conn, caller, user_id));
    // Read only after the school check, so a user of another school is refused before any personal
    // data is fetched.
    auto user = conn.query_row("SELECT name, email, phone FROM users WHERE id = ?1", { user_id });
    if (!user.ok())
        return user.failure();
    // The query has two ways to give no user: a failure, handled above, and a successful read
    // without a row, which is this case.
    if (!user.value())
        return Error { "User not found", ErrorKind::not_found };
    WhatsAppGdprExport doc;
    doc.user_id = user_id;
    doc.user_name = user.value()->text(0);
    doc.email = user.value()->text(1);
    doc.phone = user.value()->opt_text(2);
    HV_TRY(doc.consent, find_consent(conn, user_id));
    HV_TRY(doc.consent_log, consent_log_of_user(conn, user_id));
    HV_TRY(doc.groups, group_labels_of_user(conn, user_id));
    HV_TRY(doc.outbound_messages, outbound_messages_of_user(conn, user_id));
    HV_TRY(doc.inbound_messages, inbound_messages_of_user(conn, user_id));
    doc.exported_at = format_rfc3339(clock());
    return doc;
}

// The desktop face: the users page of administrators and teachers, for the
// users of the active school.
static Result<WhatsAppGdprExport> export_command(AppState& app, std::string const& user_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, export_whatsapp_gdpr, user_id, app.clock);
}

void register_whatsapp_export_commands(CommandTable& t)
{
    t.add("export_whatsapp_gdpr", export_command, arg<std::string>("userId"));
}

} // namespace hv
