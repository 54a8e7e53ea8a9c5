// Who may reach the classroom activities of a course, and whose the live
// class is.
#include "features/classroom/access.h"

#include "app/app_state.h"
#include "app/caller.h"
#include "db/database.h"

namespace hv {

Result<Done> check_course_access(db::Connection& conn, Caller const& caller, std::string const& course_id,
    char const* missing)
{
    // Staff need the course in their school; a pupil needs an active
    // enrolment in it as well.
    auto row = caller.user.role == "student"
        ? conn.query_row("SELECT 1 FROM courses c JOIN enrollments e ON e.course_id = c.id\n"
                         "WHERE c.id = ?1 AND c.school_id = ?2 AND e.student_id = ?3 AND e.status = 'active'",
              { course_id, caller.school_id, caller.user.id })
        : conn.query_row("SELECT 1 FROM courses WHERE id = ?1 AND school_id = ?2", { course_id, caller.school_id });
    HV_TRY(auto found, std::move(row));
    if (!found)
        return Error { missing };
    return Done {};
}

Result<LiveClass> live_class_for(db::Connection& conn, Caller const& caller, HubState const& hub)
{
    if (!hub.running || !hub.course_id)
        return LiveClass::none;
    // A class whose course has gone, or has no school, is no other school's:
    // any member of staff may end it.
    HV_TRY(auto row, conn.query_row("SELECT school_id FROM courses WHERE id = ?1", { *hub.course_id }));
    if (!row || row->is_null(0) || row->text(0) == caller.school_id)
        return LiveClass::callers;
    return LiveClass::another_school;
}

Result<Done> check_live_class_not_elsewhere(db::Connection& conn, Caller const& caller, HubState const& hub)
{
    HV_TRY(auto live, live_class_for(conn, caller, hub));
    if (live == LiveClass::another_school)
        return Error { "Access denied" };
    return Done {};
}

} // namespace hv
