// School checks of the objects a call names.
#include "app/school_scope.h"

#include "app/caller.h"
#include "db/database.h"

namespace hv {

Result<Done> check_course_in_school(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_TRY(auto row, conn.query_row("SELECT 1 FROM courses WHERE id = ?1 AND school_id = ?2", { course_id, caller.school_id }));
    if (!row)
        return Error { "Course not found" };
    return Done {};
}

Result<std::string> check_assignment_in_school(db::Connection& conn, Caller const& caller, std::string const& assignment_id)
{
    HV_TRY(auto row, conn.query_row("SELECT a.course_id FROM assignments a JOIN courses c ON c.id = a.course_id\n"
                                    "WHERE a.id = ?1 AND c.school_id = ?2",
                         { assignment_id, caller.school_id }));
    if (!row)
        return Error { "Assignment not found" };
    return row->text(0);
}

Result<std::string> check_quiz_in_school(db::Connection& conn, Caller const& caller, std::string const& quiz_id)
{
    HV_TRY(auto row, conn.query_row("SELECT q.course_id FROM quizzes q JOIN courses c ON c.id = q.course_id\n"
                                    "WHERE q.id = ?1 AND c.school_id = ?2",
                         { quiz_id, caller.school_id }));
    if (!row)
        return Error { "Quiz not found" };
    return row->text(0);
}

Result<Done> check_user_in_school(db::Connection& conn, Caller const& caller, std::string const& user_id)
{
    HV_TRY(auto row, conn.query_row("SELECT 1 FROM school_members WHERE user_id = ?1 AND school_id = ?2",
                         { user_id, caller.school_id }));
    if (!row)
        return Error { "User not found" };
    return Done {};
}

} // namespace hv
