// The portal's words for the course rules.
#include "servers/portal/course_access.h"

#include "db/database.h"

namespace hv {

// The rule in the portal's words; a course that cannot be read is answered
// as one not found, as the portal always has.
static Result<Done> portal_course_check(db::ReadConnection& conn, Caller const& caller, std::string const& course_id,
    CourseReach reach)
{
    // The result has two layers: the outer one tells whether the lookup worked, the inner optional
    // holds a denial or is empty when access is granted. Testing ok() alone would let a refused
    // caller through.
    auto denial = course_denial(conn, caller, course_id, reach);
    if (!denial.ok())
        return refusal_of(CourseDenial::no_course, portal_course_words);
    if (denial.value())
        return refusal_of(*denial.value(), portal_course_words);
    return Done {};
}

Result<Done> teacher_course_access(db::ReadConnection& conn, Caller const& caller, std::string const& course_id)
{
    return portal_course_check(conn, caller, course_id, CourseReach::teaching_staff);
}

Result<Done> admin_course_in_school(db::ReadConnection& conn, Caller const& caller, std::string const& course_id)
{
    return portal_course_check(conn, caller, course_id, CourseReach::school_member);
}

Result<Done> student_course_access(db::ReadConnection& conn, Caller const& caller, std::string const& course_id)
{
    return portal_course_check(conn, caller, course_id, CourseReach::enrolled_pupil);
}

Result<Done> check_announcement_deletion(db::Connection& conn, Caller const& caller, std::string const& announcement_id)
{
    // A lookup that fails is answered like a missing announcement.
    auto verdict = announcement_deletion(conn, caller, announcement_id);
    if (!verdict.ok())
        return Error { "Announcement not found", ErrorKind::not_found };
    // An empty denial is the one way to a go-ahead; every other path out of this function is an
    // error.
    if (!verdict->denial)
        return Done {};
    switch (*verdict->denial) {
    case AnnouncementDenial::no_announcement:
        return Error { "Announcement not found", ErrorKind::not_found };
    case AnnouncementDenial::course:
        // The verdict's course field is dereferenced under this case alone, so
        // announcement_deletion has to fill it whenever it answers with
        // AnnouncementDenial::course.
        return refusal_of(*verdict->course, portal_course_words);
    case AnnouncementDenial::general:
        return Error { "Cannot delete this announcement", ErrorKind::denied };
    case AnnouncementDenial::not_author:
        return Error { "You can only delete your own announcements", ErrorKind::denied };
    }
    // Reached only if the denial matches none of the cases above; the deletion is then refused,
    // not let through.
    return Error { "Announcement not found", ErrorKind::not_found };
}

Result<std::string> course_of_row(db::Connection& conn, char const* sql, std::string const& id, char const* missing)
{
    auto row = conn.query_row(sql, { id });
    // The order matters: the failure test guards value(), and the empty test guards the
    // dereference for column 0. A failed query, no row and a NULL course id all give the caller's
    // `missing` text as not_found.
    if (!row.ok() || !row.value() || row.value()->is_null(0))
        return Error { missing, ErrorKind::not_found };
    return row.value()->text(0);
}

} // namespace hv
