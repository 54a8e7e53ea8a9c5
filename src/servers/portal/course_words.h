// The portal's words for the course rules, checked before a route calls a
// core. Unlike the desktop, which answers another school's course as a
// missing one, the portal names the reason: "Course not found" (no such
// course, or one without a school), "Course not in your school", and for
// the staff routes "You do not have access to this course" for a teacher
// who does not teach it. The rules themselves are the ones every face
// shares (app/access.h); a course or a row that cannot be read fails as the
// database does. The caller holds the Database lock; the caller record is
// the user in their first school by name.
#pragma once

#include "app/access.h"
#include "app/caller.h"
#include "base/result.h"

#include <string>

namespace hv {

inline constexpr CourseWords portal_course_words {
    { "Course not found", ErrorKind::not_found },
    { "Course not in your school", ErrorKind::denied },
    { "You do not have access to this course", ErrorKind::denied },
    not_enrolled_refusal,
};

// Administrators reach every course of their school, teachers the ones they
// teach.
Result<Done> teacher_course_access(db::ReadConnection&, Caller const&, std::string const& course_id);
// The course is in the caller's school.
Result<Done> admin_course_in_school(db::ReadConnection&, Caller const&, std::string const& course_id);
// The course is in the caller's school and the caller actively enrolled in
// it ("You are not enrolled in this course").
Result<Done> student_course_access(db::ReadConnection&, Caller const&, std::string const& course_id);

// Who may delete an announcement (`announcement_deletion`), in the portal's
// words: "Announcement not found", the course's refusals, "Cannot delete
// this announcement" (one without a course, for all but administrators) and
// "You can only delete your own announcements".
Result<Done> check_announcement_deletion(db::Connection&, Caller const&, std::string const& announcement_id);

// The course id of the row that `sql` (one parameter, one column) finds;
// `missing` when it finds none.
Result<std::string> course_of_row(db::Connection&, char const* sql, std::string const& id, char const* missing);

} // namespace hv
