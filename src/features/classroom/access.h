// Who is on a course's list of pupils, and whose the live class is. (Who
// may reach a course's classroom activities is `check_course_access`, with
// the other access rules.) The caller holds the Database lock.
#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::db {
class Connection;
class ReadConnection;
}

namespace hv {

struct Caller;
struct HubState;

// A pupil on a course's list: an account with the role `student` and an
// active enrolment in the course.
struct EnrolledPupil {
    std::string id;
    std::string name;
};

// The course's list by name (ASCII letters compared without case).
Result<std::vector<EnrolledPupil>> course_roster(db::ReadConnection&, std::string const& course_id);

// The form two names share when they are one pupil's: trimmed, and
// without regard to letter case (the full Unicode mapping, so "ÉMILE" is
// Émile).
std::string pupil_name_key(std::string_view name);

// The first pupil of `roster` whose name is `typed` (by `pupil_name_key`);
// none when nobody's is.
std::optional<EnrolledPupil> match_enrolled_pupil(std::vector<EnrolledPupil> const& roster, std::string_view typed);

// The same against the course's list as stored.
Result<std::optional<EnrolledPupil>> find_enrolled_pupil(db::Connection&, std::string const& course_id,
    std::string_view typed);

// Whose the class hub's live class is, for the caller: none runs, it is a
// class of the caller's school (or of a course that no longer has one), or
// one of another school, which the caller may neither see nor end, start
// over nor share. The caller also holds the hub-state lock (inside the
// Database lock).
enum class LiveClass {
    none,
    callers,
    another_school,
};
Result<LiveClass> live_class_for(db::Connection&, Caller const&, HubState const&);
// "Access denied" while the live class is another school's: what would end
// or restart it (stopping or starting the hub or its video room) is refused.
Result<Done> check_live_class_not_elsewhere(db::Connection&, Caller const&, HubState const&);

} // namespace hv
