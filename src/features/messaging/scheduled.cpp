// Scheduled broadcasts and their runner.
#include "features/messaging/scheduled.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/messaging/broadcasts.h"
#include "features/messaging/groups.h"
#include "json/json.h"

#include <algorithm>

namespace hv {

// Stores orders to send a broadcast later, lists and cancels them, and sends the ones that are
// due. A row is created as 'pending', and both cancelling and taking up act only on a row that is
// still 'pending', so whichever comes first wins. The runner selects due ids in one database step;
// then, for each id, one step takes the row up and prepares its messages, the sending happens
// outside any step, and a last step records the outcome. The desktop commands check the role and
// then call the same functions.
void write_json(json::Writer& w, WhatsAppScheduledBroadcast const& b)
{
    w.begin_object();
    json::field(w, "id", b.id);
    json::field(w, "group_id", b.group_id);
    json::field(w, "group_name", b.group_name);
    json::field(w, "broadcast_kind", b.broadcast_kind);
    json::field(w, "kind", b.kind);
    json::field(w, "assignment_id", b.assignment_id);
    json::field(w, "announcement_id", b.announcement_id);
    json::field(w, "custom_message", b.custom_message);
    json::field(w, "scheduled_at", b.scheduled_at);
    json::field(w, "status", b.status);
    json::field(w, "sent_at", b.sent_at);
    json::field(w, "result_sent", b.result_sent);
    json::field(w, "result_failed", b.result_failed);
    json::field(w, "result_skipped", b.result_skipped);
    json::field(w, "error", b.error);
    json::field(w, "created_at", b.created_at);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppScheduledRunResult const& r)
{
    w.begin_object();
    json::field(w, "processed", r.processed);
    json::field(w, "sent", r.sent);
    json::field(w, "failed", r.failed);
    w.end_object();
}

namespace {

// The column order is a contract with `scheduled_of`, which reads by position: a column added or
// moved here must be added or moved there too. The LEFT JOIN keeps a scheduled row whose group no
// longer exists; its group name is then null.
constexpr char const* row_columns = "SELECT s.id, s.group_id, g.name, s.broadcast_kind, s.kind, s.assignment_id,\n"
                                    "s.announcement_id, s.custom_message, s.scheduled_at, s.status, s.sent_at,\n"
                                    "s.result_sent, s.result_failed, s.result_skipped, s.error, s.created_at\n"
                                    "FROM whatsapp_scheduled_broadcasts s\n"
                                    "LEFT JOIN whatsapp_groups g ON g.id = s.group_id\n";

// The scheduled rows of the groups of the caller's school (?1).
constexpr char const* in_school_groups = "s.group_id IN (SELECT g2.id FROM whatsapp_groups g2\n"
                                         "    JOIN courses c ON c.id = g2.course_id WHERE c.school_id = ?1)";

// Reads one row selected with `row_columns`. The initialisers follow the field order of the
// struct, so the column order, the indices and the struct must stay aligned.
WhatsAppScheduledBroadcast scheduled_of(db::Row const& r)
{
    return { r.text(0), r.text(1), r.opt_text(2), r.text(3), r.opt_text(4), r.opt_text(5), r.opt_text(6),
        r.opt_text(7), r.text(8), r.text(9), r.opt_text(10), r.opt_integer(11), r.opt_integer(12),
        r.opt_integer(13), r.opt_text(14), r.text(15) };
}

// An empty string counts as missing, so a blank field from a form is refused like an absent one.
bool present(std::optional<std::string> const& v) { return v && !v->empty(); }

} // namespace

// Checks the input before it touches the database, so a malformed order costs no query. Only the
// presence of the required field is checked here: the assignment is not looked up and the kind's
// value is not compared with a list.
Result<WhatsAppScheduledBroadcast> create_scheduled_broadcast(db::Connection& conn, Caller const& caller,
    CreateWhatsAppScheduledBroadcastInput const& input, TimePoint now)
{
    if (input.broadcast_kind == "template") {
        if (!present(input.assignment_id))
            return Error { "Template broadcasts require assignment_id", ErrorKind::refused };
    } else if (input.broadcast_kind == "text") {
        if (!present(input.kind))
            return Error { "Text broadcasts require kind", ErrorKind::refused };
    } else {
        return Error { "broadcast_kind must be text or template", ErrorKind::refused };
    }
    // A time in the past is accepted; such a broadcast is simply due at the next run.
    auto scheduled = parse_rfc3339(trim(input.scheduled_at));
    if (!scheduled)
        return Error { "scheduled_at must be a valid ISO/RFC3339 datetime", ErrorKind::refused };
    // The join goes through the course because the school is stored there. A group of another
    // school gives no row, and so the same answer as an unknown id.
    HV_TRY(auto group, conn.query_row("SELECT 1 FROM whatsapp_groups g JOIN courses c ON c.id = g.course_id\n"
                                      "WHERE g.id = ?1 AND c.school_id = ?2",
                           { input.group_id, caller.school_id }));
    if (!group)
        return Error { "Contact group not found", ErrorKind::not_found };
    auto id = new_uuid();
    // The parsed time is formatted again instead of storing the input text, because the due
    // selection compares `scheduled_at` as text and needs one uniform form. An input of 10:00 with
    // offset +02:00 is stored as 08:00 UTC.
    HV_CHECK(conn.execute("INSERT INTO whatsapp_scheduled_broadcasts\n"
                          "(id, group_id, broadcast_kind, kind, assignment_id, announcement_id, custom_message,\n"
                          " scheduled_at, status, created_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'pending', ?9)",
        { id, input.group_id, input.broadcast_kind, db::value_of(input.kind), db::value_of(input.assignment_id),
            db::value_of(input.announcement_id), db::value_of(input.custom_message), format_rfc3339(*scheduled),
            format_rfc3339(now) }));
    // Read back through the shared columns, so the reply carries the group's name and looks
    // exactly like an entry of the list.
    HV_TRY(auto row, conn.query_row(std::string(row_columns) + "WHERE s.id = ?1", { id }));
    if (!row)
        return Error { "Scheduled broadcast not found or not pending", ErrorKind::not_found };
    return scheduled_of(*row);
}

Result<std::vector<WhatsAppScheduledBroadcast>> list_scheduled_broadcasts(db::Connection& conn, Caller const& caller,
    std::optional<std::string> const& group_id, std::optional<std::int64_t> limit)
{
    // No limit gives 50, 0 or a negative number gives 1, and 500 gives 200.
    auto wanted = std::clamp<std::int64_t>(limit.value_or(50), 1, 200);
    // A null ?2 switches the group filter off; the school condition applies either way, so the id
    // of another school's group yields an empty list.
    HV_TRY(auto rows, conn.query(std::string(row_columns) + "WHERE " + in_school_groups
                              + " AND (?2 IS NULL OR s.group_id = ?2)\n"
                                "ORDER BY s.scheduled_at DESC LIMIT ?3",
                          { caller.school_id, db::value_of(group_id), wanted }));
    std::vector<WhatsAppScheduledBroadcast> list;
    list.reserve(rows.size());
    for (auto const& r : rows)
        list.push_back(scheduled_of(r));
    return list;
}

Result<Done> cancel_scheduled_broadcast(db::Connection& conn, Caller const& caller, std::string const& id)
{
    // The check and the change are one statement, so no run can take the row up between them. Zero
    // changed rows covers an unknown id, another school's row and a row already sent, failed or
    // cancelled, all with the same error.
    HV_TRY(auto changed, conn.execute(std::string("UPDATE whatsapp_scheduled_broadcasts AS s SET status = 'cancelled'\n"
                                                  "WHERE s.id = ?2 AND s.status = 'pending' AND ")
                                          + in_school_groups,
                             { caller.school_id, id }));
    if (changed == 0)
        return Error { "Scheduled broadcast not found or not pending", ErrorKind::not_found };
    return Done {};
}

namespace {

// How the run counts a row, which is not the status stored in it: a broadcast with some failed
// recipients is stored as 'sent' but counted as failed.
enum class RowOutcome { clean, failed };

// One due row: taken up (marked, so that it is never sent twice), prepared,
// sent, and recorded with its messages in one transaction.
RowOutcome run_one(DbAccess const& db, std::string const& id, Clock const& clock, SendDeadline deadline)
{
    // These carry the result out of the first step: `taken` says the row now belongs to this run,
    // and then exactly one of `prepared` and `refusal` is set.
    bool taken = false;
    std::optional<PreparedBroadcast> prepared;
    std::optional<std::string> refusal;
    auto took = db([&](db::Connection& conn) -> Result<Done> {
        // The row is read again because it may have been cancelled, or taken up by another run,
        // since its id was selected. In that case `taken` stays false and nothing is sent.
        HV_TRY(auto row, conn.query_row("SELECT group_id, broadcast_kind, kind, assignment_id, announcement_id,\n"
                                        "custom_message FROM whatsapp_scheduled_broadcasts\n"
                                        "WHERE id = ?1 AND status = 'pending'",
                             { id }));
        if (!row)
            return Done {};
        bool is_template = row->text(1) == "template";
        auto group_id = row->text(0);
        auto kind = row->opt_text(2);
        auto assignment_id = row->opt_text(3);
        if ((is_template && !assignment_id) || (!is_template && !kind))
            return Done {};
        // The row is marked 'failed' before anything is prepared or sent. If the process stops
        // later, it keeps this status and text and is not selected again. The repeated status
        // condition lets only one of two competing runs change the row.
        HV_TRY(auto changed, conn.execute("UPDATE whatsapp_scheduled_broadcasts SET status = 'failed', sent_at = ?2,\n"
                                          "error = ?3 WHERE id = ?1 AND status = 'pending'",
                                 { id, format_rfc3339(clock()), outcome_not_recorded_text }));
        if (changed == 0)
            return Done {};
        taken = true;
        // The check above guarantees an assignment for a template and a kind for a text, so both
        // can be dereferenced here.
        auto made = is_template
            ? prepare_template_broadcast(conn, { group_id, *assignment_id }, std::nullopt, clock)
            : prepare_text_broadcast(conn, std::nullopt,
                  { *kind, group_id, assignment_id, row->opt_text(4), row->opt_text(5) }, std::nullopt, clock);
        // A refusal is kept aside and the step still ends normally, which tells it apart from a
        // database error of the step itself.
        if (made.ok())
            prepared = std::move(made).value();
        else
            refusal = made.error();
        return Done {};
    });
    if (!took.ok() || !taken)
        return RowOutcome::failed;
    // Replaces the placeholder text with the real reason. The result is ignored on purpose: if
    // this write fails, the row is still 'failed' with the placeholder.
    if (refusal) {
        (void)db([&](db::Connection& conn) -> Result<Done> {
            HV_CHECK(conn.execute("UPDATE whatsapp_scheduled_broadcasts SET status = 'failed', sent_at = ?2,\n"
                                  "error = ?3 WHERE id = ?1",
                { id, format_rfc3339(clock()), *refusal }));
            return Done {};
        });
        return RowOutcome::failed;
    }
    // Runs between the database steps. The deadline is the whole run's, not a fresh one for each
    // broadcast, and the outcomes stay in `prepared` until they are recorded.
    send_prepared_broadcast(*prepared, deadline, clock);
    BatchSendResult result;
    auto recorded = db([&](db::Connection& conn) {
        // The message records and the row's totals are committed together or not at all. If this
        // fails, the row keeps the 'failed' status from the first step although messages may have
        // gone out.
        return db::in_transaction(conn, [&]() -> Result<Done> {
            HV_TRY(result, record_broadcast_outcomes(conn, *prepared));
            std::optional<std::string> errors;
            // Two errors "a" and "b" become "a; b". Without errors the value is null, which also
            // clears the placeholder text.
            for (auto const& e : result.errors)
                errors = errors ? *errors + "; " + e : e;
            HV_CHECK(conn.execute("UPDATE whatsapp_scheduled_broadcasts SET status = 'sent', sent_at = ?2,\n"
                                  "result_sent = ?3, result_failed = ?4, result_skipped = ?5, error = ?6\n"
                                  "WHERE id = ?1",
                { id, format_rfc3339(clock()), result.sent, result.failed, result.skipped, db::value_of(errors) }));
            return Done {};
        });
    });
    // With two recipients sent and one failed, the row reads 'sent' with `result_failed` 1, and
    // the run counts it as failed.
    if (!recorded.ok() || result.failed > 0)
        return RowOutcome::failed;
    return RowOutcome::clean;
}

} // namespace

Result<WhatsAppScheduledRunResult> run_due_scheduled_broadcasts(DbAccess const& db, Clock const& clock,
    ScheduledRunLimits const& limits)
{
    // The time budget is measured on the steady clock, so a change of the system time cannot
    // stretch or cut it. The passed-in `clock` supplies the times that are stored or compared with
    // stored ones.
    auto deadline = std::chrono::steady_clock::now() + limits.time_budget;
    std::vector<std::string> due;
    HV_CHECK(db([&](db::Connection& conn) -> Result<Done> {
        // Without a usable configuration the list stays empty: the run succeeds with zero counts
        // and the rows remain pending.
        if (!load_whatsapp_api_config(conn).ok())
            return Done {};
        // A text comparison, which works because both sides come from `format_rfc3339`. Only ids
        // are kept, since `run_one` reads the rest when it takes the row up.
        HV_TRY(auto rows, conn.query("SELECT id FROM whatsapp_scheduled_broadcasts\n"
                                     "WHERE status = 'pending' AND scheduled_at <= ?1\n"
                                     "ORDER BY scheduled_at ASC LIMIT ?2",
                              { format_rfc3339(clock()), static_cast<std::int64_t>(limits.max_broadcasts) }));
        for (auto const& r : rows)
            due.push_back(r.text(0));
        return Done {};
    }));
    WhatsAppScheduledRunResult result;
    for (auto const& id : due) {
        // The rest stay pending for the next run.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // Counted before the attempt, so `processed` equals `sent` plus `failed`. If the budget
        // ends after 7 of 20 due rows, it is 7.
        ++result.processed;
        if (run_one(db, id, clock, deadline) == RowOutcome::clean)
            ++result.sent;
        else
            ++result.failed;
    }
    return result;
}

// The desktop faces: scheduling is a teacher's or an administrator's, in the
// active school; a run sends whatever is due.

static Result<WhatsAppScheduledBroadcast> create_command(AppState& app,
    CreateWhatsAppScheduledBroadcastInput const& input)
{
    // The lock is held until the command returns, so the caller's school and the insert belong to
    // one locked stretch.
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return create_scheduled_broadcast(db.conn(), caller, input, app.clock());
}

static Result<std::vector<WhatsAppScheduledBroadcast>> list_command(AppState& app,
    std::optional<std::string> const& group_id, std::optional<std::int64_t> limit)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return list_scheduled_broadcasts(db.conn(), caller, group_id, limit);
}

static Result<Done> cancel_command(AppState& app, std::string const& id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return cancel_scheduled_broadcast(db.conn(), caller, id);
}

static Result<WhatsAppScheduledRunResult> run_command(AppState& app)
{
    // Only the role is needed, not a caller with a school, because the due selection has no school
    // condition. The lock is not taken here; the DbAccess passed on handles it step by step.
    HV_CHECK(require_role(app, { Role::admin, Role::teacher }));
    return run_due_scheduled_broadcasts(lock_for_each_step(app.db), app.clock);
}

void register_whatsapp_scheduled_commands(CommandTable& t)
{
    t.add("create_whatsapp_scheduled_broadcast", create_command, arg<CreateWhatsAppScheduledBroadcastInput>("input"));
    t.add("list_whatsapp_scheduled_broadcasts", list_command, arg<std::optional<std::string>>("groupId"),
        arg<std::optional<std::int64_t>>("limit"));
    t.add("cancel_whatsapp_scheduled_broadcast", cancel_command, arg<std::string>("id"));
    t.add("run_due_whatsapp_scheduled_broadcasts", run_command);
}

} // namespace hv
