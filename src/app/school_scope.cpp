// School checks of the objects a call names.
#include "app/school_scope.h"

#include "app/caller.h"
#include "db/database.h"

namespace hv {

// The row that `sql` finds for the object's id (?1) in the caller's school (?2).
static Result<std::optional<db::Row>> find_in_school(db::Connection& conn, Caller const& caller, char const* sql,
    std::string const& id)
{
    return conn.query_row(sql, { id, caller.school_id });
}

Result<Done> check_course_in_school(db::Connection& conn, Caller const& caller, std::string const& course_id,
    char const* missing)
{
    HV_TRY(auto row, find_in_school(conn, caller, "SELECT 1 FROM courses WHERE id = ?1 AND school_id = ?2", course_id));
    if (!row)
        return Error { missing };
    return Done {};
}

Result<std::string> check_assignment_in_school(db::Connection& conn, Caller const& caller,
    std::string const& assignment_id, char const* missing)
{
    HV_TRY(auto row, find_in_school(conn, caller,
                         "SELECT a.course_id FROM assignments a JOIN courses c ON c.id = a.course_id\n"
                         "WHERE a.id = ?1 AND c.school_id = ?2",
                         assignment_id));
    if (!row)
        return Error { missing };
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

Result<Done> check_user_in_school(db::Connection& conn, Caller const& caller, std::string const& user_id,
    char const* missing)
{
    HV_TRY(auto row, find_in_school(conn, caller,
                         "SELECT 1 FROM school_members WHERE user_id = ?1 AND school_id = ?2", user_id));
    if (!row)
        return Error { missing };
    return Done {};
}

Result<Done> check_submission_in_school(db::Connection& conn, Caller const& caller, std::string const& submission_id)
{
    HV_TRY(auto row, find_in_school(conn, caller,
                         "SELECT 1 FROM assignment_submissions sub\n"
                         "JOIN assignments a ON a.id = sub.assignment_id\n"
                         "JOIN courses c ON c.id = a.course_id\n"
                         "WHERE sub.id = ?1 AND c.school_id = ?2",
                         submission_id));
    if (!row)
        return Error { "Submission not found" };
    return Done {};
}

Result<Done> check_enrollment_in_school(db::Connection& conn, Caller const& caller, std::string const& enrollment_id,
    char const* missing)
{
    HV_TRY(auto row, find_in_school(conn, caller,
                         "SELECT 1 FROM enrollments e JOIN courses c ON c.id = e.course_id\n"
                         "WHERE e.id = ?1 AND c.school_id = ?2",
                         enrollment_id));
    if (!row)
        return Error { missing };
    return Done {};
}

} // namespace hv
