// Course analytics and the attendance CSV, with their commands.
#include "features/analytics/analytics.h"

#include "app/caller.h"
#include "json/json.h"
#include "app/command_table.h"
#include "base/csv.h"

namespace hv {

// Computes a school's course analytics with SQL aggregates, and lists one class session's
// check-ins as CSV. Both commands check the role first, then take the Database lock and settle the
// active school, which bounds what the queries may return. The report is gathered by one query per
// section plus one per course for its attendance rate, all on the same connection under that one
// lock. The JSON writers then turn the filled structs into the reply, and need no database.
void write_json(json::Writer& w, AtRiskStudent const& s)
{
    w.begin_object();
    json::field(w, "student_id", s.student_id);
    json::field(w, "student_name", s.student_name);
    json::field(w, "course_id", s.course_id);
    json::field(w, "course_title", s.course_title);
    json::field(w, "average_percent", s.average_percent);
    w.end_object();
}

void write_json(json::Writer& w, CourseAnalytics const& c)
{
    w.begin_object();
    json::field(w, "course_id", c.course_id);
    json::field(w, "course_title", c.course_title);
    json::field(w, "student_count", c.student_count);
    json::field(w, "average_percent", c.average_percent);
    json::field(w, "attendance_rate", c.attendance_rate);
    w.end_object();
}

void write_json(json::Writer& w, RecentSession const& s)
{
    w.begin_object();
    json::field(w, "session_id", s.session_id);
    json::field(w, "course_title", s.course_title);
    json::field(w, "title", s.title);
    json::field(w, "attendance_count", s.attendance_count);
    json::field(w, "started_at", s.started_at);
    w.end_object();
}

void write_json(json::Writer& w, AnalyticsReport const& r)
{
    w.begin_object();
    json::field(w, "at_risk_students", r.at_risk_students);
    json::field(w, "course_summaries", r.course_summaries);
    json::field(w, "recent_sessions", r.recent_sessions);
    json::field(w, "total_quiz_attempts", r.total_quiz_attempts);
    w.end_object();
}

namespace {

// The percentage of one grade, or NULL when it does not count. Multiplying
// before dividing keeps whole percentages exact, so a pupil whose grades
// average exactly 60 is not flagged by a rounding error of 59.99999999999999.
#define HV_GRADE_PERCENT "CASE WHEN g.points IS NOT NULL AND a.max_points > 0 " \
                         "THEN g.points * 100.0 / a.max_points END"

// Grades are left-joined, so an assignment without a grade gives NULL, which AVG skips: missing
// work does not lower the average. With 5 of 10 and 30 of 50 the percentages are 50 and 60, the
// average 55, and the pupil is listed; pooling the points would give 58.3. A pupil with no usable
// grade averages NULL and is dropped by HAVING. A second active enrollment in the course repeats
// every grade equally and leaves the average as it was.
Result<std::vector<AtRiskStudent>> load_at_risk(db::Connection& conn, std::string const& school_id)
{
    HV_TRY(auto rows, conn.query(
        "SELECT u.id, u.name, c.id, c.title, AVG(" HV_GRADE_PERCENT ") AS average_percent\n"
        "FROM enrollments e\n"
        "JOIN users u ON u.id = e.student_id\n"
        "JOIN courses c ON c.id = e.course_id\n"
        "JOIN assignments a ON a.course_id = c.id\n"
        "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = u.id\n"
        "WHERE u.role = 'student' AND e.status = 'active' AND c.school_id = ?1\n"
        "GROUP BY u.id, c.id\n"
        "HAVING average_percent IS NOT NULL AND average_percent < ?2\n"
        "ORDER BY average_percent ASC\n"
        "LIMIT 20",
        { school_id, at_risk_below }));
    std::vector<AtRiskStudent> list;
    list.reserve(rows.size());
    for (auto const& r : rows)
        list.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.real(4) });
    return list;
}

// Each figure has its own subquery, because joining enrollments and grades in one query would
// multiply their rows. A course without pupils or grades still gets its row, with a count of 0 and
// no average. Unlike the at-risk list, no role is asked of the enrolled users. The attendance rate
// is left empty here for load_analytics to fill.
Result<std::vector<CourseAnalytics>> load_course_summaries(db::Connection& conn, std::string const& school_id)
{
    HV_TRY(auto rows, conn.query(
        "SELECT c.id, c.title,\n"
        "  (SELECT COUNT(DISTINCT e.student_id) FROM enrollments e\n"
        "   WHERE e.course_id = c.id AND e.status = 'active'),\n"
        "  (SELECT AVG(" HV_GRADE_PERCENT ") FROM grades g\n"
        "   JOIN assignments a ON a.id = g.assignment_id\n"
        "   WHERE a.course_id = c.id AND g.student_id IN\n"
        "     (SELECT e.student_id FROM enrollments e WHERE e.course_id = c.id AND e.status = 'active'))\n"
        "FROM courses c\n"
        "WHERE c.school_id = ?1\n"
        "ORDER BY c.title ASC, c.id ASC",
        { school_id }));
    std::vector<CourseAnalytics> list;
    list.reserve(rows.size());
    for (auto const& r : rows)
        list.push_back({ r.text(0), r.text(1), r.integer(2), r.opt_real(3), std::nullopt });
    return list;
}

// Check-ins per session, times 100: a course whose sessions averaged more
// than one check-in each goes above 100; none for a course without sessions.
Result<std::optional<double>> attendance_rate(db::Connection& conn, std::string const& course_id)
{
    // The join repeats a session once per check-in, so both counts are of distinct ids. Four
    // sessions with 3 check-ins give 75, with 10 they give 250. Sessions nobody joined still count
    // in the divisor, their NULL check-in ids being skipped by COUNT.
    HV_TRY(auto row, conn.query_row(
        "SELECT CASE WHEN COUNT(DISTINCT s.id) = 0 THEN NULL\n"
        "  ELSE COUNT(DISTINCT t.id) * 100.0 / COUNT(DISTINCT s.id) END\n"
        "FROM class_sessions s LEFT JOIN attendance t ON t.session_id = s.id\n"
        "WHERE s.course_id = ?1",
        { course_id }));
    // An aggregate without GROUP BY yields one row even when the course has no sessions; that case
    // arrives as the NULL of the CASE, read as none below.
    if (!row)
        return std::optional<double> {};
    return row->opt_real(0);
}

// COUNT(t.id) gives 0 for a session without check-ins, where COUNT(*) would count the empty row of
// the left join as 1. The id breaks ties between equal start times, so the cut at 10 is the same
// on each run.
Result<std::vector<RecentSession>> load_recent_sessions(db::Connection& conn, std::string const& school_id)
{
    // SQLite orders NULL below every text, so sessions never started come
    // after all others when sorting descending.
    HV_TRY(auto rows, conn.query(
        "SELECT s.id, c.title, s.title, COUNT(t.id), s.started_at\n"
        "FROM class_sessions s\n"
        "JOIN courses c ON c.id = s.course_id\n"
        "LEFT JOIN attendance t ON t.session_id = s.id\n"
        "WHERE c.school_id = ?1\n"
        "GROUP BY s.id\n"
        "ORDER BY s.started_at DESC, s.id ASC\n"
        "LIMIT 10",
        { school_id }));
    std::vector<RecentSession> list;
    list.reserve(rows.size());
    for (auto const& r : rows)
        list.push_back({ r.text(0), r.text(1), r.text(2), r.integer(3), r.opt_text(4) });
    return list;
}

// An attempt reaches its school only through its quiz and that quiz's course, so one whose quiz or
// course row is missing is not counted.
Result<std::int64_t> count_quiz_attempts(db::Connection& conn, std::string const& school_id)
{
    HV_TRY(auto row, conn.query_row(
        "SELECT COUNT(*) FROM quiz_attempts qa\n"
        "JOIN quizzes q ON q.id = qa.quiz_id\n"
        "JOIN courses c ON c.id = q.course_id\n"
        "WHERE c.school_id = ?1",
        { school_id }));
    return row ? row->integer(0) : 0;
}

#undef HV_GRADE_PERCENT

} // namespace

// The summaries must be loaded before the rates, which are looked up by each summary's course id.
// An error in one of the steps, a course's rate included, ends the whole report; no partial one is
// returned.
Result<AnalyticsReport> load_analytics(db::Connection& conn, std::string const& school_id)
{
    AnalyticsReport report;
    HV_TRY(report.at_risk_students, load_at_risk(conn, school_id));
    HV_TRY(report.course_summaries, load_course_summaries(conn, school_id));
    // By reference, so that the rate lands in the report itself and not in a copy.
    for (auto& course : report.course_summaries) {
        HV_TRY(course.attendance_rate, attendance_rate(conn, course.course_id));
    }
    HV_TRY(report.recent_sessions, load_recent_sessions(conn, school_id));
    HV_TRY(report.total_quiz_attempts, count_quiz_attempts(conn, school_id));
    return report;
}

// The dashboard and the class hub and sessions pages that call these are
// for administrators and teachers.
static Result<User> staff_user(AppState& app) { return require_role(app, { Role::admin, Role::teacher }); }

// The role is checked before the lock is asked for. The lock is then held until the report is
// complete, so the school and its figures are read under the same hold.
Result<AnalyticsReport> get_analytics(AppState& app)
{
    HV_CHECK(staff_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto school_id, resolve_active_school(app, db.conn()));
    return load_analytics(db.conn(), school_id);
}

Result<std::string> export_attendance_csv(AppState& app, std::string const& session_id)
{
    HV_TRY(auto user, staff_user(app));
    HV_TRY(auto db, app.db.lock());
    auto& conn = db.conn();
    // The user is moved into the caller here and must not be read afterwards.
    HV_TRY(auto caller, desktop_caller(app, conn, std::move(user)));
    // Another school's session is answered as a missing one is.
    auto session = conn.query_row("SELECT c.title, s.title FROM class_sessions s\n"
                                  "JOIN courses c ON c.id = s.course_id\n"
                                  "WHERE s.id = ?1 AND c.school_id = ?2",
        { session_id, caller.school_id });
    if (!session.ok())
        return session.failure();
    // The query worked but matched no row; a failed query has already returned its own error
    // above.
    if (!session.value())
        return Error { "Session not found", ErrorKind::not_found };
    // Course and session title are the same on every line, so they are quoted once, with the comma
    // that leads to the student's name.
    auto prefix = csv_field(session.value()->text(0)) + ',' + csv_field(session.value()->text(1)) + ',';
    // There is no school filter here: the lookup above has already tied the session to the
    // caller's school, so it has to come first.
    HV_TRY(auto rows, conn.query("SELECT student_name, joined_at FROM attendance\n"
                                 "WHERE session_id = ?1\n"
                                 "ORDER BY joined_at ASC",
                          { session_id }));
    std::string csv = "Course,Session,Student,Joined At";
    for (auto const& r : rows) {
        // The line feed goes before each row, which leaves none after the last; a session without
        // check-ins gives the header alone.
        csv += '\n';
        csv += prefix;
        csv += csv_field(r.text(0));
        csv += ',';
        // An RFC 3339 time never needs quoting; an imported row might.
        csv += csv_field(r.text(1));
    }
    return csv;
}

// The text given to arg is the name the argument is passed under, and its type must fit the
// handler's parameter after AppState.
void register_analytics_commands(CommandTable& t)
{
    t.add("get_analytics", get_analytics);
    t.add("export_attendance_csv", export_attendance_csv, arg<std::string>("sessionId"));
}

} // namespace hv
