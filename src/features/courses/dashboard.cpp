// The dashboard's counts and their command.
#include "features/courses/dashboard.h"

#include "app/app_state.h"
#include "json/json.h"
#include "app/command_table.h"
#include "app/desktop_core.h"

namespace hv {

void write_json(json::Writer& w, DashboardStats const& s)
{
    w.begin_object();
    json::field(w, "user_count", s.user_count);
    json::field(w, "course_count", s.course_count);
    json::field(w, "student_count", s.student_count);
    json::field(w, "assignment_count", s.assignment_count);
    json::field(w, "active_sessions", s.active_sessions);
    w.end_object();
}

static Result<std::int64_t> count(db::ReadConnection& conn, char const* sql, std::string const& school_id)
{
    HV_TRY(auto row, conn.query_row(sql, { school_id }));
    return row ? row->integer(0) : 0;
}

Result<DashboardStats> load_dashboard_stats(db::ReadConnection& conn, std::string const& school_id)
{
    // No transaction: every writer takes the Database lock that our caller
    // holds, so the five counts see one state of the data.
    DashboardStats stats;
    HV_TRY(stats.user_count, count(conn, "SELECT COUNT(*) FROM school_members WHERE school_id = ?1", school_id));
    HV_TRY(stats.course_count, count(conn, "SELECT COUNT(*) FROM courses WHERE school_id = ?1", school_id));
    HV_TRY(stats.student_count, count(conn,
        "SELECT COUNT(*) FROM school_members sm JOIN users u ON u.id = sm.user_id\n"
        "WHERE sm.school_id = ?1 AND u.role = 'student'",
        school_id));
    HV_TRY(stats.assignment_count, count(conn,
        "SELECT COUNT(*) FROM assignments a JOIN courses c ON c.id = a.course_id WHERE c.school_id = ?1",
        school_id));
    HV_TRY(stats.active_sessions, count(conn,
        "SELECT COUNT(*) FROM class_sessions cs JOIN courses c ON c.id = cs.course_id\n"
        "WHERE cs.status = 'live' AND c.school_id = ?1",
        school_id));
    return stats;
}

Result<DashboardStats> get_dashboard_stats(db::ReadConnection& conn, Caller const& caller)
{
    return load_dashboard_stats(conn, caller.school_id);
}

// The dashboard page is shown to administrators, teachers and parents; it
// sends pupils to their own courses.
static Result<DashboardStats> get_dashboard_stats_command(AppState& app)
{
    return run_desktop_core(app, { Role::admin, Role::teacher, Role::parent }, get_dashboard_stats);
}

void register_dashboard_commands(CommandTable& t)
{
    t.add("get_dashboard_stats", get_dashboard_stats_command);
}

} // namespace hv
