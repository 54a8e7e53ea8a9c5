// Who may reach the classroom activities of a course: staff of the caller's
// school reach its every course, a pupil only the courses they are actively
// enrolled in. The caller holds the Database lock.
#pragma once

#include "base/result.h"

#include <string>

namespace hv::db {
class Connection;
}

namespace hv {

struct Caller;

// `missing` unless the course is in the caller's school and, for a pupil,
// actively followed by them; a course elsewhere is answered like one that
// does not exist.
Result<Done> check_course_access(db::Connection&, Caller const&, std::string const& course_id,
    char const* missing = "Course not found");

} // namespace hv
