// The portal's words for the course rules.
#include "servers/portal/course_words.h"

#include "db/database.h"

namespace hv {

// Puts the shared course and announcement rules into refusals worded for the portal. The three
// course checks differ only in the reach they ask for and meet in one helper, which hands the
// portal's word table to check_course. The announcement check maps each denial to its own message,
// borrowing the course wording where the course is the reason. Lookups that fail pass their own
// error up, apart from the not_found answers.
static Result<Done> portal_course_check(db::ReadConnection& conn, Caller const& caller, std::string const& course_id,
    CourseReach reach)
{
    return check_course(conn, caller, course_id, reach, portal_course_words);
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
    // A failed lookup returns here with its own error, so the switch below sees only real
    // verdicts.
    HV_TRY(auto verdict, announcement_deletion(conn, caller, announcement_id));
    if (!verdict.denial)
        return Done {};
    switch (*verdict.denial) {
    case AnnouncementDenial::no_announcement:
        return Error { "Announcement not found", ErrorKind::not_found };
    case AnnouncementDenial::course:
        // Relies on the verdict carrying a course denial whenever its denial is
        // AnnouncementDenial::course; the optional is not tested here.
        return refusal_of(*verdict.course, portal_course_words);
    case AnnouncementDenial::general:
        return Error { "Cannot delete this announcement", ErrorKind::denied };
    case AnnouncementDenial::not_author:
        return Error { "You can only delete your own announcements", ErrorKind::denied };
    }
    return Error { "Announcement not found", ErrorKind::not_found };
}

Result<std::string> course_of_row(db::Connection& conn, char const* sql, std::string const& id, char const* missing)
{
    HV_TRY(auto row, conn.query_row(sql, { id }));
    // The row is tested before its column is read. A row whose course id is NULL counts as missing
    // too, so callers never get an empty id in its place.
    if (!row || row->is_null(0))
        return Error { missing, ErrorKind::not_found };
    return row->text(0);
}

} // namespace hv
