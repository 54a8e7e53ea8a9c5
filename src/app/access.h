// Who may reach what: whether an object a call names belongs to the
// caller's school, who may act on a course (its school, its teacher, its
// pupils), who is on a course's list of pupils, whose the live class is, and
// who may delete an announcement. Every desktop command, portal route and
// class hub route asks here, so no face can forget a rule; the rule is one,
// and each face says its refusals in its own words.
//
// The desktop and the hub reveal nothing of what exists in another school:
// an object elsewhere is answered exactly like one that does not exist.
// Where a command answers a missing object with its own text (an unknown
// course of an enrolment fails as the database does), that text is passed
// as `missing`; where it answers a missing object with no error at all, it
// asks `in_school` and does nothing. The portal names the reason instead
// (its words are kept with its routes). Refusals are of the kind
// `not_found` or `denied`; only database failures carry another. The caller
// holds the Database lock.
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
Result<bool> in_school(db::ReadConnection&, Caller const&, SchoolObject, std::string const& id);

// Whether the user is a member of the school; only database errors fail.
Result<bool> is_school_member(db::ReadConnection&, std::string const& user_id, std::string const& school_id);

// "Course not found" (or `missing`) unless the course exists in the
// caller's school.
Result<Done> check_course_in_school(db::ReadConnection&, Caller const&, std::string const& course_id,
    char const* missing = "Course not found");
// What a command that files something under a course shows of it.
struct CourseHeading {
    std::string title;
    std::string code;
};
// The course's title and code, with the refusal of `check_course_in_school`.
Result<CourseHeading> find_course_in_school(db::ReadConnection&, Caller const&, std::string const& course_id,
    char const* missing = "Course not found");
// "Assignment not found" (or `missing`) unless its course is in the caller's
// school; the assignment's course id otherwise.
Result<std::string> check_assignment_in_school(db::ReadConnection&, Caller const&, std::string const& assignment_id,
    char const* missing = "Assignment not found");
// "Quiz not found" unless its course is in the caller's school; the quiz's
// course id otherwise.
Result<std::string> check_quiz_in_school(db::ReadConnection&, Caller const&, std::string const& quiz_id);
// "User not found" (or `missing`) unless the user is a member of the
// caller's school.
Result<Done> check_user_in_school(db::ReadConnection&, Caller const&, std::string const& user_id,
    char const* missing = "User not found");
// "Submission not found" unless the hand-in's assignment is in the caller's
// school.
Result<Done> check_submission_in_school(db::ReadConnection&, Caller const&, std::string const& submission_id);

// Courses.

// Who reaches a course, beyond its being one of the caller's school.
enum class CourseReach {
    school_member,  // anyone of the school
    school_staff,   // staff of the school; a pupil only with an active enrolment
    teaching_staff, // administrators of the school, and the course's own teacher
    enrolled_pupil, // an active enrolment in it, whatever the role
};

// Why the course rule refuses, in the order it looks.
enum class CourseDenial {
    no_course,    // no course with that id, or one without a school
    other_school, // a course of another school
    not_teacher,  // a teacher who does not teach it, where the reach needs that
    not_enrolled, // no active enrolment in it, where the reach needs one
};

// The first refusal of the rule for the caller, or none; only database
// errors fail. One read of the course and the caller's enrolment in it.
Result<std::optional<CourseDenial>> course_denial(db::ReadConnection&, Caller const&, std::string const& course_id,
    CourseReach);

// One refusal as a face says it.
struct Refusal {
    char const* text;
    ErrorKind kind;
};
// A face's words for each refusal of the course rule.
struct CourseWords {
    Refusal no_course;
    Refusal other_school;
    Refusal not_teacher;
    Refusal not_enrolled;
};
// Every refusal said alike.
constexpr CourseWords said_as(Refusal r) { return { r, r, r, r }; }
// Every refusal said as `missing`: what the caller may not reach is, to
// them, not there.
constexpr CourseWords hidden(char const* missing) { return said_as({ missing, ErrorKind::not_found }); }
// A pupil's own view of a course says this of any course they may not see.
inline constexpr Refusal not_enrolled_refusal { "You are not enrolled in this course", ErrorKind::denied };
Error refusal_of(CourseDenial, CourseWords const&);

// The course rule with the face's words for its refusal.
Result<Done> check_course(db::ReadConnection&, Caller const&, std::string const& course_id, CourseReach,
    CourseWords const&);

// The classroom activities of a course: staff of the caller's school reach
// its every course, a pupil only the courses they are actively enrolled in;
// `missing` for any other.
Result<Done> check_course_access(db::ReadConnection&, Caller const&, std::string const& course_id,
    char const* missing = "Course not found");

// Whether the pupil has an active enrolment in the course, in whichever
// school; only database errors fail.
Result<bool> is_actively_enrolled(db::ReadConnection&, std::string const& course_id, std::string const& student_id);

// The list of pupils.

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
Result<std::optional<EnrolledPupil>> find_enrolled_pupil(db::ReadConnection&, std::string const& course_id,
    std::string_view typed);

// The live class.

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
Result<LiveClass> live_class_for(db::ReadConnection&, Caller const&, HubState const&);
// "Access denied" while the live class is another school's: what would end
// or restart it (stopping or starting the hub or its video room) is refused.
Result<Done> check_live_class_not_elsewhere(db::ReadConnection&, Caller const&, HubState const&);

// Announcements.

// Who may delete an announcement: of a course, an administrator of the
// course's school, or the course's teacher when that teacher posted it;
// without a course, an administrator only (of any school: such an
// announcement carries none).
enum class AnnouncementDenial {
    no_announcement,
    course,          // the course rule (`teaching_staff`) refused: see `course`
    general,         // no course, and the caller is no administrator
    not_author,      // a teacher of the course who did not post it
};
struct AnnouncementVerdict {
    std::optional<AnnouncementDenial> denial; // none: the caller may delete it
    std::optional<CourseDenial> course;       // with `AnnouncementDenial::course`
};
Result<AnnouncementVerdict> announcement_deletion(db::ReadConnection&, Caller const&, std::string const& announcement_id);

} // namespace hv
