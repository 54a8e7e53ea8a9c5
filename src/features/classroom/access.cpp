// Who may reach the classroom activities of a course.
#include "features/classroom/access.h"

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

} // namespace hv
