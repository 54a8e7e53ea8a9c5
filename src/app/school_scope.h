// Whether an object a call names belongs to the caller's school. Every
// command, portal route and hub route that names a course, assignment,
// enrolment, hand-in or user goes through these, so nothing reveals what
// exists in another school: an object elsewhere is answered exactly like one
// that does not exist. Where a command answers a missing object with its own
// text (an unknown course of an enrolment fails as the database does), that
// text is passed as `missing`; where it answers a missing object with no
// error at all, it asks `in_school` and does nothing. The caller holds the
// Database lock.
#pragma once

#include "base/result.h"

#include <string>

namespace hv::db {
class Connection;
}

namespace hv {

struct Caller;

// What SQLite answers when a row points to a missing one; commands whose
// missing course or user fails that way answer another school's alike.
inline constexpr char const* missing_reference = "FOREIGN KEY constraint failed";

enum class SchoolObject {
    course,
    assignment, // through its course
    user,       // a member of the school
    submission, // through its assignment's course
    enrollment, // through its course
};

// Whether the object exists in the caller's school; only database errors fail.
Result<bool> in_school(db::Connection&, Caller const&, SchoolObject, std::string const& id);

// "Course not found" (or `missing`) unless the course exists in the
// caller's school.
Result<Done> check_course_in_school(db::Connection&, Caller const&, std::string const& course_id,
    char const* missing = "Course not found");
// "Assignment not found" (or `missing`) unless its course is in the caller's
// school; the assignment's course id otherwise.
Result<std::string> check_assignment_in_school(db::Connection&, Caller const&, std::string const& assignment_id,
    char const* missing = "Assignment not found");
// "Quiz not found" unless its course is in the caller's school; the quiz's
// course id otherwise.
Result<std::string> check_quiz_in_school(db::Connection&, Caller const&, std::string const& quiz_id);
// "User not found" (or `missing`) unless the user is a member of the
// caller's school.
Result<Done> check_user_in_school(db::Connection&, Caller const&, std::string const& user_id,
    char const* missing = "User not found");
// "Submission not found" unless the hand-in's assignment is in the caller's
// school.
Result<Done> check_submission_in_school(db::Connection&, Caller const&, std::string const& submission_id);

} // namespace hv
