// The portal's course rules.
#include "servers/portal/course_access.h"

#include "db/database.h"

namespace hv {

struct CourseOwner {
    std::optional<std::string> teacher_id;
};

static Result<CourseOwner> course_in_school(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    auto row = conn.query_row("SELECT teacher_id, school_id FROM courses WHERE id = ?1", { course_id });
    if (!row.ok() || !row.value() || row.value()->is_null(1))
        return Error { "Course not found" };
    if (row.value()->text(1) != caller.school_id)
        return Error { "Course not in your school" };
    return CourseOwner { row.value()->opt_text(0) };
}

Result<Done> teacher_course_access(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_TRY(auto owner, course_in_school(conn, caller, course_id));
    if (is_org_admin(caller.user))
        return Done {};
    if (caller.user.role == "teacher" && owner.teacher_id == caller.user.id)
        return Done {};
    return Error { "You do not have access to this course" };
}

Result<Done> admin_course_in_school(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_CHECK(course_in_school(conn, caller, course_id));
    return Done {};
}

Result<Done> student_course_access(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_CHECK(course_in_school(conn, caller, course_id));
    HV_TRY(auto row, conn.query_row("SELECT COUNT(*) FROM enrollments WHERE course_id = ?1 AND student_id = ?2 "
                                    "AND status = 'active'",
                         { course_id, caller.user.id }));
    if (!row || row->integer(0) == 0)
        return Error { "You are not enrolled in this course" };
    return Done {};
}

Result<std::string> course_of_row(db::Connection& conn, char const* sql, std::string const& id, char const* missing)
{
    auto row = conn.query_row(sql, { id });
    if (!row.ok() || !row.value() || row.value()->is_null(0))
        return Error { missing };
    return row.value()->text(0);
}

} // namespace hv
