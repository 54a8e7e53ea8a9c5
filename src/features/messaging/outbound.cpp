// The outbound message log and broadcast summaries.
#include "features/messaging/outbound.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "db/database.h"
#include "json/json.h"

#include <algorithm>

namespace hv {

// Lists messages from the outbound log and sums them up per broadcast, as structs that the
// `write_json` overloads turn into JSON. A desktop command passes its arguments to a query
// function, which builds the SQL text, binds the values and copies the rows into structs by column
// position. The two list queries join the message's group to the caller's school through the
// course, so `caller.school_id` must be the first bound value. The query by user has no such
// condition and takes no caller. Column order, struct field order and row indexes therefore have
// to change together.
void write_json(json::Writer& w, WhatsAppOutboundMessage const& m)
{
    w.begin_object();
    json::field(w, "id", m.id);
    json::field(w, "group_id", m.group_id);
    json::field(w, "user_id", m.user_id);
    json::field(w, "user_name", m.user_name);
    json::field(w, "kind", m.kind);
    json::field(w, "ref_id", m.ref_id);
    json::field(w, "phone", m.phone);
    json::field(w, "body", m.body);
    json::field(w, "status", m.status);
    json::field(w, "wa_message_id", m.wa_message_id);
    json::field(w, "error", m.error);
    json::field(w, "created_at", m.created_at);
    json::field(w, "sent_at", m.sent_at);
    json::field(w, "delivered_at", m.delivered_at);
    json::field(w, "read_at", m.read_at);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppBroadcastSummary const& s)
{
    w.begin_object();
    json::field(w, "batch_key", s.batch_key);
    json::field(w, "broadcast_batch_id", s.broadcast_batch_id);
    json::field(w, "group_id", s.group_id);
    json::field(w, "kind", s.kind);
    json::field(w, "ref_id", s.ref_id);
    json::field(w, "started_at", s.started_at);
    json::field(w, "last_update_at", s.last_update_at);
    json::field(w, "total", s.total);
    json::field(w, "pending", s.pending);
    json::field(w, "sent", s.sent);
    json::field(w, "delivered", s.delivered);
    json::field(w, "read", s.read);
    json::field(w, "failed", s.failed);
    w.end_object();
}

// The groups of the caller's school, as a condition on `m.group_id` with the
// school as ?1.
static constexpr char const* in_school_groups = "m.group_id IN (SELECT g.id FROM whatsapp_groups g\n"
                                                "    JOIN courses c ON c.id = g.course_id WHERE c.school_id = ?1)";

// The messages with their recipients' names, read by `outbound_messages_of`.
static constexpr char const* outbound_select = "SELECT m.id, m.group_id, m.user_id, u.name, m.kind, m.ref_id, m.phone,\n"
                                               "m.body, m.status, m.wa_message_id, m.error, m.created_at, m.sent_at,\n"
                                               "m.delivered_at, m.read_at\n"
                                               "FROM whatsapp_outbound_messages m\n"
                                               "LEFT JOIN users u ON u.id = m.user_id\n";

// Copies rows by position: index n is the nth column of `outbound_select`, and the braces fill the
// struct in its declared order. A column added in the middle shifts every later index. Columns
// read with `opt_text` may be null; the name at index 3 is null when the LEFT JOIN finds no user,
// and the message is still listed.
static std::vector<WhatsAppOutboundMessage> outbound_messages_of(std::vector<db::Row> const& rows)
{
    std::vector<WhatsAppOutboundMessage> list;
    list.reserve(rows.size());
    for (auto const& r : rows) {
        list.push_back({ r.text(0), r.opt_text(1), r.opt_text(2), r.opt_text(3), r.text(4), r.opt_text(5), r.text(6),
            r.text(7), r.text(8), r.opt_text(9), r.opt_text(10), r.text(11), r.opt_text(12), r.opt_text(13),
            r.opt_text(14) });
    }
    return list;
}

Result<std::vector<WhatsAppOutboundMessage>> list_outbound_messages(db::Connection& conn, Caller const& caller,
    std::optional<std::string> const& group_id, std::optional<std::int64_t> limit)
{
    // The limit is forced into range rather than refused: none gives 50, 0 or -5 gives 1, and 500
    // gives 200.
    auto rows_wanted = std::clamp<std::int64_t>(limit.value_or(50), 1, 200);
    // A null ?2 switches the group filter off, so one statement serves both one group and the
    // whole school. The school condition stays in force either way, so a group id of another
    // school yields an empty list and not an error. Messages with a null group_id fail the IN test
    // and do not appear here.
    std::string sql = std::string(outbound_select) + "WHERE " + in_school_groups
        + " AND (?2 IS NULL OR m.group_id = ?2)\n"
        + "ORDER BY m.created_at DESC LIMIT ?3";
    HV_TRY(auto rows, conn.query(sql, { caller.school_id, db::value_of(group_id), rows_wanted }));
    return outbound_messages_of(rows);
}

Result<std::vector<WhatsAppOutboundMessage>> outbound_messages_of_user(db::Connection& conn,
    std::string const& user_id)
{
    // No school or group condition applies, so the choice of whose messages may be read lies with
    // whoever calls this. Rows created at the same time are ordered by rowid, which keeps their
    // order the same from call to call.
    HV_TRY(auto rows, conn.query(std::string(outbound_select) + "WHERE m.user_id = ?1\n"
                                                                "ORDER BY m.created_at ASC, m.rowid ASC",
                          { user_id }));
    return outbound_messages_of(rows);
}

Result<std::vector<WhatsAppBroadcastSummary>> list_broadcast_summaries(db::Connection& conn, Caller const& caller,
    std::string const& group_id, std::optional<std::int64_t> limit)
{
    // Same clamping as for messages with other bounds: none gives 20, 0 gives 1, 1000 gives 100.
    auto wanted = std::clamp<std::int64_t>(limit.value_or(20), 1, 100);
    // Rows without a batch id are grouped by kind, reference and the first 16 characters of
    // created_at, so such a broadcast that runs past a minute boundary shows as two summaries. A
    // null reference becomes empty text, as one null part would make the whole key null. Delivered
    // and read go by timestamps and not by status: a message with status 'sent' and a delivered_at
    // counts as delivered only, and once it has a read_at as read only. Each message adds its
    // furthest timestamp to last_update_at.
    std::string sql = std::string(
                          "SELECT COALESCE(m.broadcast_batch_id, m.kind || ':' || COALESCE(m.ref_id, '') || ':' ||\n"
                          "    substr(m.created_at, 1, 16)) AS batch_key,\n"
                          "m.broadcast_batch_id, m.group_id, m.kind, m.ref_id,\n"
                          "MIN(m.created_at) AS started_at,\n"
                          "MAX(COALESCE(m.read_at, m.delivered_at, m.sent_at, m.created_at)) AS last_update_at,\n"
                          "COUNT(*) AS total,\n"
                          "SUM(CASE WHEN m.status = 'pending' THEN 1 ELSE 0 END) AS pending,\n"
                          "SUM(CASE WHEN m.status = 'sent' AND m.delivered_at IS NULL AND m.read_at IS NULL\n"
                          "    THEN 1 ELSE 0 END) AS sent,\n"
                          "SUM(CASE WHEN m.delivered_at IS NOT NULL AND m.read_at IS NULL THEN 1 ELSE 0 END) AS delivered,\n"
                          "SUM(CASE WHEN m.read_at IS NOT NULL THEN 1 ELSE 0 END) AS read_count,\n"
                          "SUM(CASE WHEN m.status = 'failed' THEN 1 ELSE 0 END) AS failed\n"
                          "FROM whatsapp_outbound_messages m\n"
                          "WHERE ")
        + in_school_groups + " AND m.group_id = ?2\n"
        + "GROUP BY batch_key\n"
          "ORDER BY started_at DESC LIMIT ?3";
    // The values bind in order to ?1, ?2 and ?3: the school, the group and the clamped limit.
    HV_TRY(auto rows, conn.query(sql, { caller.school_id, group_id, wanted }));
    std::vector<WhatsAppBroadcastSummary> list;
    list.reserve(rows.size());
    for (auto const& r : rows) {
        // The indexes follow the SELECT list above, with read_count at 11 going into `read`. The
        // sums cannot be null, because a group exists only when it has at least one row and each
        // CASE yields 0 or 1.
        list.push_back({ r.text(0), r.opt_text(1), r.text(2), r.text(3), r.opt_text(4), r.text(5), r.text(6),
            r.integer(7), r.integer(8), r.integer(9), r.integer(10), r.integer(11), r.integer(12) });
    }
    return list;
}

// The desktop faces: the log is a teacher's or an administrator's.

static Result<std::vector<WhatsAppOutboundMessage>> list_messages_command(AppState& app,
    std::optional<std::string> const& group_id, std::optional<std::int64_t> limit)
{
    // Only the arguments after the connection and the caller are given here; `run_desktop_core`
    // has to supply those two itself. The role list names who may use the command.
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_outbound_messages, group_id, limit);
}

static Result<std::vector<WhatsAppBroadcastSummary>> list_summaries_command(AppState& app,
    std::string const& group_id, std::optional<std::int64_t> limit)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_broadcast_summaries, group_id, limit);
}

// The `arg` entries stand in the order of the command function's parameters after `app`. `groupId`
// is optional for the message list, where leaving it out means all groups of the school, but
// required for the summaries.
void register_whatsapp_outbound_commands(CommandTable& t)
{
    t.add("list_whatsapp_outbound_messages", list_messages_command, arg<std::optional<std::string>>("groupId"),
        arg<std::optional<std::int64_t>>("limit"));
    t.add("list_whatsapp_broadcast_summaries", list_summaries_command, arg<std::string>("groupId"),
        arg<std::optional<std::int64_t>>("limit"));
}

} // namespace hv
