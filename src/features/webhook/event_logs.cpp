// The three event lists of a contact group.
#include "features/webhook/event_logs.h"

#include "app/command_table.h"
#include "app/desktop_core.h"
#include "db/database.h"
#include "json/json.h"

#include <algorithm>

namespace hv {

// Reads three event tables for one contact group and turns the rows into records that write as
// JSON. Each desktop command hands its list function to run_desktop_core with the admin role. The
// list function sets the shared condition group_of_school into its own SELECT, bounds the limit
// and maps the columns by position. The parameters keep the same places throughout: ?1 the group,
// ?2 the caller's school, ?3 the limit; the status list may add ?4 for a batch.
void write_json(json::Writer& w, WhatsAppGroupSettingsEvent const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "group_id", e.group_id);
    json::field(w, "external_group_id", e.external_group_id);
    json::field(w, "event_type", e.event_type);
    json::field(w, "setting_kind", e.setting_kind);
    json::field(w, "setting_value", e.setting_value);
    json::field(w, "update_successful", e.update_successful);
    json::field(w, "error_summary", e.error_summary);
    json::field(w, "received_at", e.received_at);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppMessageStatusEvent const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "outbound_id", e.outbound_id);
    json::field(w, "wa_message_id", e.wa_message_id);
    json::field(w, "group_id", e.group_id);
    json::field(w, "status", e.status);
    json::field(w, "event_at", e.event_at);
    json::field(w, "received_at", e.received_at);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppGroupParticipantEvent const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "group_id", e.group_id);
    json::field(w, "external_group_id", e.external_group_id);
    json::field(w, "event_type", e.event_type);
    json::field(w, "direction", e.direction);
    json::field(w, "wa_id", e.wa_id);
    json::field(w, "reason", e.reason);
    json::field(w, "join_request_id", e.join_request_id);
    json::field(w, "received_at", e.received_at);
    w.end_object();
}

// With a fallback of 30, no limit gives 30, 0 or -5 gives 1, and 500 gives 200. The lower bound
// matters because SQLite takes a negative LIMIT as no limit at all.
static std::int64_t rows_wanted(std::optional<std::int64_t> limit, std::int64_t fallback)
{
    return std::clamp<std::int64_t>(limit.value_or(fallback), 1, 200);
}

// The group, as ?1, when it belongs to a course of the school ?2.
static constexpr char const* group_of_school = "e.group_id = ?1 AND EXISTS (SELECT 1 FROM whatsapp_groups g\n"
                                               "    JOIN courses c ON c.id = g.course_id\n"
                                               "    WHERE g.id = ?1 AND c.school_id = ?2)";

// The EXISTS in the condition is false for a group outside the caller's school, so the answer is
// an empty list, the same as for a group without events, and not an error.
Result<std::vector<WhatsAppGroupSettingsEvent>> list_group_settings_events(db::Connection& conn, Caller const& caller,
    std::string const& group_id, std::optional<std::int64_t> limit)
{
    // The order of the selected columns is the contract with the loop below, which reads them by
    // index; a column added or moved here must be moved there too.
    auto sql = std::string("SELECT e.id, e.group_id, e.external_group_id, e.event_type, e.setting_kind,\n"
                           "e.setting_value, e.update_successful, e.error_summary, e.received_at\n"
                           "FROM whatsapp_group_settings_events e WHERE ")
        + group_of_school + "\nORDER BY e.received_at DESC LIMIT ?3";
    HV_TRY(auto rows, conn.query(sql, { group_id, caller.school_id, rows_wanted(limit, 30) }));
    std::vector<WhatsAppGroupSettingsEvent> list;
    list.reserve(rows.size());
    for (auto const& r : rows) {
        // Keeps three states apart: NULL stays none (no outcome recorded), 0 becomes false and
        // other numbers become true. Reading it as a plain integer would blur the first two.
        std::optional<bool> successful;
        if (auto flag = r.opt_integer(6))
            successful = *flag != 0;
        list.push_back({ r.text(0), r.opt_text(1), r.text(2), r.text(3), r.opt_text(4), r.opt_text(5), successful,
            r.opt_text(7), r.text(8) });
    }
    return list;
}

// Works as list_group_settings_events does, with the same condition, parameters and default of 30,
// on the participant table.
Result<std::vector<WhatsAppGroupParticipantEvent>> list_group_participant_events(db::Connection& conn,
    Caller const& caller, std::string const& group_id, std::optional<std::int64_t> limit)
{
    auto sql = std::string("SELECT e.id, e.group_id, e.external_group_id, e.event_type, e.direction, e.wa_id,\n"
                           "e.reason, e.join_request_id, e.received_at\n"
                           "FROM whatsapp_group_participant_events e WHERE ")
        + group_of_school + "\nORDER BY e.received_at DESC LIMIT ?3";
    HV_TRY(auto rows, conn.query(sql, { group_id, caller.school_id, rows_wanted(limit, 30) }));
    std::vector<WhatsAppGroupParticipantEvent> list;
    list.reserve(rows.size());
    for (auto const& r : rows) {
        // Filled by position, so the values must follow the field order of the struct as well as
        // the SELECT. Columns 1 and 4 to 7 may be NULL and stay none.
        list.push_back({ r.text(0), r.opt_text(1), r.text(2), r.text(3), r.opt_text(4), r.opt_text(5), r.opt_text(6),
            r.opt_text(7), r.text(8) });
    }
    return list;
}

// The query is put together from fixed pieces: the join and the batch condition come in together
// or not at all, and the values themselves are bound as parameters.
Result<std::vector<WhatsAppMessageStatusEvent>> list_message_status_events(db::Connection& conn, Caller const& caller,
    std::string const& group_id, std::optional<std::string> const& batch_key, std::optional<std::int64_t> limit)
{
    // An empty key counts as no key, so a blank filter lists the whole group instead of looking
    // for a batch named "".
    bool by_batch = batch_key && !batch_key->empty();
    // A message without a batch id gets a key made of its kind, its reference and the first 16
    // characters of created_at: kind "notice" without a reference gives "notice::" and those
    // characters. The key passed in must be built the same way to match. The inner join also drops
    // events that have no outbound message.
    auto sql = std::string("SELECT e.id, e.outbound_id, e.wa_message_id, e.group_id, e.status, e.event_at,\n"
                           "e.received_at\n"
                           "FROM whatsapp_message_status_events e\n")
        + (by_batch ? "JOIN whatsapp_outbound_messages m ON m.id = e.outbound_id\n" : "") + "WHERE "
        + group_of_school
        + (by_batch ? "\nAND COALESCE(m.broadcast_batch_id, m.kind || ':' || COALESCE(m.ref_id, '') || ':' ||\n"
                      "    substr(m.created_at, 1, 16)) = ?4"
                    : "")
        + "\nORDER BY e.received_at DESC LIMIT ?3";
    db::Params params { group_id, caller.school_id, rows_wanted(limit, 50) };
    // ?4 stands in the SQL only with a batch key, so its value is added under the same test; the
    // two must change together.
    if (by_batch)
        params.push_back(*batch_key);
    HV_TRY(auto rows, conn.query(sql, params));
    std::vector<WhatsAppMessageStatusEvent> list;
    list.reserve(rows.size());
    for (auto const& r : rows)
        list.push_back({ r.text(0), r.opt_text(1), r.text(2), r.opt_text(3), r.text(4), r.text(5), r.text(6) });
    return list;
}

// The desktop faces: the logs are an administrator's, in the active school.

static Result<std::vector<WhatsAppGroupSettingsEvent>> settings_events_command(AppState& app,
    std::string const& group_id, std::optional<std::int64_t> limit)
{
    // The arguments after the function are those that follow the connection and the caller in its
    // signature, in the same order.
    return run_desktop_core(app, { Role::admin }, list_group_settings_events, group_id, limit);
}

static Result<std::vector<WhatsAppGroupParticipantEvent>> participant_events_command(AppState& app,
    std::string const& group_id, std::optional<std::int64_t> limit)
{
    return run_desktop_core(app, { Role::admin }, list_group_participant_events, group_id, limit);
}

static Result<std::vector<WhatsAppMessageStatusEvent>> status_events_command(AppState& app,
    std::string const& group_id, std::optional<std::string> const& batch_key, std::optional<std::int64_t> limit)
{
    // The batch key goes before the limit, as list_message_status_events declares them.
    return run_desktop_core(app, { Role::admin }, list_message_status_events, group_id, batch_key, limit);
}

void register_whatsapp_event_log_commands(CommandTable& t)
{
    // The named arguments stand in the order of the command function's parameters after AppState.
    // The limit is optional, and rows_wanted supplies its default.
    t.add("list_whatsapp_group_settings_events", settings_events_command, arg<std::string>("groupId"),
        arg<std::optional<std::int64_t>>("limit"));
    t.add("list_whatsapp_message_status_events", status_events_command, arg<std::string>("groupId"),
        arg<std::optional<std::string>>("batchKey"), arg<std::optional<std::int64_t>>("limit"));
    t.add("list_whatsapp_group_participant_events", participant_events_command, arg<std::string>("groupId"),
        arg<std::optional<std::int64_t>>("limit"));
}

} // namespace hv
