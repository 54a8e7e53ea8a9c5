// Class sessions and attendance counts, and their desktop commands.
#include "features/classroom/sessions.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "db/database.h"
#include "json/json.h"

namespace hv {

// Lists class sessions with their attendance counts for the desktop, and holds the access check
// for a single session. Sessions and attendance are only read here. Listing filters by school
// inside its SQL, while the count of one session first goes through `check_session_access`,
// because attendance is looked up by session id alone. Both commands check the role, lock the
// database and resolve the caller in that order.
void write_json(json::Writer& w, ClassSessionSummary const& s)
{
    w.begin_object();
    json::field(w, "id", s.id);
    json::field(w, "course_id", s.course_id);
    json::field(w, "course_title", s.course_title);
    json::field(w, "title", s.title);
    json::field(w, "status", s.status);
    json::field(w, "pin", s.pin);
    json::field(w, "started_at", s.started_at);
    json::field(w, "ended_at", s.ended_at);
    json::field(w, "attendance_count", s.attendance_count);
    w.end_object();
}

// Looks up the session's course and leaves the decision to `check_course_access`. The same
// `missing` text goes to both steps, so an unknown session and one out of reach read alike. The
// course id is handed back to spare the caller a second lookup.
Result<std::string> check_session_access(db::Connection& conn, Caller const& caller, std::string const& session_id,
    char const* missing)
{
    HV_TRY(auto row, conn.query_row("SELECT course_id FROM class_sessions WHERE id = ?1", { session_id }));
    if (!row)
        return Error { missing, ErrorKind::not_found };
    auto course_id = row->text(0);
    HV_CHECK(check_course_access(conn, caller, course_id, missing));
    return course_id;
}

// The hub and sessions pages are for administrators and teachers; both work
// in the active school.
static Result<std::vector<ClassSessionSummary>> list_class_sessions(AppState& app,
    std::optional<std::string> const& course_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // Sorted as text: the hub writes every time in one form, so text order
    // is time order, and a session never started (NULL) comes last.
    std::string sql = "SELECT s.id, s.course_id, c.title, s.title, s.status, s.pin, s.started_at, s.ended_at,\n"
                      "COUNT(a.id)\n"
                      "FROM class_sessions s JOIN courses c ON c.id = s.course_id\n"
                      "LEFT JOIN attendance a ON a.session_id = s.id\n"
                      "WHERE c.school_id = ?1";
    db::Params params { caller.school_id };
    if (course_id) {
        sql += " AND s.course_id = ?2";
        params.push_back(*course_id);
    }
    // Grouping folds the joined attendance rows into one row per session. A session without
    // check-ins still has one joined row, with a NULL `a.id`, which `COUNT(a.id)` skips: it is
    // listed with 0, where `COUNT(*)` would say 1.
    sql += "\nGROUP BY s.id ORDER BY s.started_at DESC";
    // Only the list across all courses is cut, to the 100 latest starts; a single course is listed
    // in full.
    if (!course_id)
        sql += " LIMIT 100";
    HV_TRY(auto rows, db->query(sql, params));
    std::vector<ClassSessionSummary> sessions;
    sessions.reserve(rows.size());
    for (auto const& r : rows) {
        // Read by position: the order of the SELECT list must match the field order of
        // `ClassSessionSummary`.
        sessions.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.opt_text(6),
            r.opt_text(7), r.integer(8) });
    }
    return sessions;
}

static Result<std::int64_t> get_attendance_count(AppState& app, std::string const& session_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // A session of another school counts like an unknown one: 0.
    if (!check_session_access(db.conn(), caller, session_id).ok())
        return std::int64_t { 0 };
    HV_TRY(auto row, db->query_row("SELECT COUNT(*) FROM attendance WHERE session_id = ?1", { session_id }));
    return row ? row->integer(0) : 0;
}

void register_session_commands(CommandTable& t)
{
    t.add("list_class_sessions", list_class_sessions, arg<std::optional<std::string>>("courseId"));
    t.add("get_attendance_count", get_attendance_count, arg<std::string>("sessionId"));
}

} // namespace hv
