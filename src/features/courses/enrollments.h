// Enrolments of pupils in courses, and the pupil lists.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct EnrollStudentInput;

struct EnrollmentRow {
    std::string id;
    std::string course_id;
    std::string student_id;
    std::string student_name;
    std::string student_email;
    std::string status; // "active" or "inactive"
    std::string enrolled_at; // when the pair was first enrolled
};
void write_json(json::Writer&, EnrollmentRow const&);

// The caller holds the Database lock. None of these checks who asks, nor
// that a course and a pupil share a school.
//
// Members of the school whose role is "student", by name (ASCII letters
// compared without case).
Result<std::vector<User>> query_school_students(db::ReadConnection&, std::string const& school_id);
// Enrols the pupil, or makes the pair's existing enrolment active again with
// its first id and time; answers the stored row. "Student not found" when the
// user cannot be read, "Only students can be enrolled" for other roles,
// "FOREIGN KEY constraint failed" for an unknown course. One transaction:
// a failure leaves nothing written.
Result<EnrollmentRow> enroll_student_in_course(db::Connection&, EnrollStudentInput const&);
// Every enrolment of the course, active and inactive, by pupil name.
Result<std::vector<EnrollmentRow>> query_course_enrollments(db::ReadConnection&, std::string const& course_id);
// Makes the enrolment inactive; the row stays. An unknown id is no error.
Result<Done> deactivate_enrollment(db::Connection&, std::string const& enrollment_id);

// The cores of every face; the caller holds the Database lock and has
// checked the role (administrators and teachers). `list_students` lists the
// caller's school; the others answer a course, pupil or enrolment of another
// school as they answer a missing one.
Result<std::vector<User>> list_students(db::ReadConnection&, Caller const&);
Result<EnrollmentRow> enroll_student(db::Connection&, Caller const&, EnrollStudentInput const&);
Result<std::vector<EnrollmentRow>> list_enrollments(db::ReadConnection&, Caller const&, std::string const& course_id);
Result<Done> unenroll_student(db::Connection&, Caller const&, std::string const& enrollment_id);

class CommandTable;
void register_enrollment_commands(CommandTable&);

} // namespace hv
