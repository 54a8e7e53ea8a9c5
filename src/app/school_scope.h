// Whether an object a call names belongs to the caller's school. Every
// command, portal route and hub route that names a course, assignment,
// enrolment, hand-in or user goes through these, so nothing reveals what
// exists in another school: an object elsewhere is answered exactly like one
// that does not exist. The caller holds the Database lock.
#pragma once

#include "base/result.h"

#include <string>

namespace hv::db {
class Connection;
}

namespace hv {

struct Caller;

// "Course not found" unless the course exists in the caller's school.
Result<Done> check_course_in_school(db::Connection&, Caller const&, std::string const& course_id);
// "Assignment not found" unless its course is in the caller's school; the
// assignment's course id otherwise.
Result<std::string> check_assignment_in_school(db::Connection&, Caller const&, std::string const& assignment_id);
// "Quiz not found" unless its course is in the caller's school; the quiz's
// course id otherwise.
Result<std::string> check_quiz_in_school(db::Connection&, Caller const&, std::string const& quiz_id);
// "User not found" unless the user is a member of the caller's school.
Result<Done> check_user_in_school(db::Connection&, Caller const&, std::string const& user_id);

} // namespace hv
