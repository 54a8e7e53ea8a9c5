// School checks of the objects a call names.
#include "app/school_scope.h"

#include "app/caller.h"
#include "db/database.h"

namespace hv {

// Each finds the object's id (?1) in the caller's school (?2).
static char const* lookup(SchoolObject object)
{
    // Each text is a constant whose two values are bound by `in_school`, id first and school
    // second, so an id never becomes part of the SQL.
    switch (object) {
    case SchoolObject::course:
        return "SELECT 1 FROM courses WHERE id = ?1 AND school_id = ?2";
    case SchoolObject::assignment:
        return "SELECT 1 FROM assignments a JOIN courses c ON c.id = a.course_id WHERE a.id = ?1 AND c.school_id = ?2";
    case SchoolObject::user:
        return "SELECT 1 FROM school_members WHERE user_id = ?1 AND school_id = ?2";
    // Two inner joins lead from the hand-in to its school, so one whose assignment or course row
    // is absent finds nothing.
    case SchoolObject::submission:
        return "SELECT 1 FROM assignment_submissions sub\n"
               "JOIN assignments a ON a.id = sub.assignment_id\n"
               "JOIN courses c ON c.id = a.course_id\n"
               "WHERE sub.id = ?1 AND c.school_id = ?2";
    case SchoolObject::enrollment:
        return "SELECT 1 FROM enrollments e JOIN courses c ON c.id = e.course_id WHERE e.id = ?1 AND c.school_id = ?2";
    }
    // Reached only by a value outside the enumerators: the query yields no row, so such an object
    // counts as not found.
    return "SELECT 1 WHERE 0";
}

Result<bool> in_school(db::Connection& conn, Caller const& caller, SchoolObject object, std::string const& id)
{
    HV_TRY(auto row, conn.query_row(lookup(object), { id, caller.school_id }));
    // The presence of a row is the whole answer; the selected 1 is not read. A course of school A
    // asked for by a caller in school B gives no row, hence false.
    return row.has_value();
}

static Result<Done> check(db::Connection& conn, Caller const& caller, SchoolObject object, std::string const& id,
    char const* missing)
{
    HV_TRY(bool found, in_school(conn, caller, object, id));
    // A failed query has already returned its own error above, so `missing` is answered only when
    // the query ran and found nothing.
    if (!found)
        return Error { missing };
    return Done {};
}

Result<Done> check_course_in_school(db::Connection& conn, Caller const& caller, std::string const& course_id,
    char const* missing)
{
    return check(conn, caller, SchoolObject::course, course_id, missing);
}

Result<std::string> check_assignment_in_school(db::Connection& conn, Caller const& caller,
    std::string const& assignment_id, char const* missing)
{
    // One query both checks the school and fetches the course id, which `check` cannot hand back.
    // Its join and condition repeat the assignment case of `lookup`, so the two must change
    // together.
    HV_TRY(auto row, conn.query_row("SELECT a.course_id FROM assignments a JOIN courses c ON c.id = a.course_id\n"
                                    "WHERE a.id = ?1 AND c.school_id = ?2",
                         { assignment_id, caller.school_id }));
    if (!row)
        return Error { missing };
    return row->text(0);
}

Result<std::string> check_quiz_in_school(db::Connection& conn, Caller const& caller, std::string const& quiz_id)
{
    // Quizzes have no `SchoolObject` value, so this is the one place here that ties a quiz to a
    // school.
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
    return check(conn, caller, SchoolObject::user, user_id, missing);
}

Result<Done> check_submission_in_school(db::Connection& conn, Caller const& caller, std::string const& submission_id)
{
    return check(conn, caller, SchoolObject::submission, submission_id, "Submission not found");
}

} // namespace hv
