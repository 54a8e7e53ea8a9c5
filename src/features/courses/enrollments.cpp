// Enrolments, the pupil lists and their commands.
#include "features/courses/enrollments.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "features/courses/records.h"
#include "json/json.h"

namespace hv {

// Reads and changes the rows that tie pupils to courses. A command first names the roles it admits
// to run_desktop_core; a core function then checks that the pupil, course or enrolment belongs to
// the caller's school, and only after that are enrolment rows read or written. Rows are not
// deleted here: leaving sets the status to "inactive" and enrolling again sets it back to
// "active", so a pair of course and pupil keeps one row.
void write_json(json::Writer& w, EnrollmentRow const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "course_id", e.course_id);
    json::field(w, "student_id", e.student_id);
    json::field(w, "student_name", e.student_name);
    json::field(w, "student_email", e.student_email);
    json::field(w, "status", e.status);
    json::field(w, "enrolled_at", e.enrolled_at);
    w.end_object();
}

// The columns every enrolment read selects, in the row's field order.
static constexpr char const* enrollment_select = "SELECT e.id, e.course_id, e.student_id, u.name, u.email, e.status, "
                                                 "e.enrolled_at\n"
                                                 "FROM enrollments e\n"
                                                 "JOIN users u ON u.id = e.student_id\n";

// Reads by position, so the order must match both enrollment_select and the fields of
// EnrollmentRow. All seven columns are read as text, so the compiler would not catch a swap.
static EnrollmentRow enrollment_from_row(db::Row const& r)
{
    return { r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6) };
}

Result<std::vector<User>> query_school_students(db::ReadConnection& conn, std::string const& school_id)
{
    // A pupil needs both a membership of this school and the role "student"; a member with another
    // role is left out.
    HV_TRY(auto rows, conn.query("SELECT u.id, u.email, u.name, u.role, u.phone, u.created_at\n"
                                 "FROM users u\n"
                                 "JOIN school_members sm ON sm.user_id = u.id\n"
                                 "WHERE sm.school_id = ?1 AND u.role = 'student'\n"
                                 "ORDER BY u.name COLLATE NOCASE",
                          { school_id }));
    std::vector<User> students;
    students.reserve(rows.size());
    for (auto const& r : rows) {
        // One row that does not convert to a User fails the whole list rather than being skipped.
        HV_TRY(auto student, user_of_row(r));
        students.push_back(std::move(student));
    }
    return students;
}

// Makes the pair's enrolment active, whether or not it existed. The role is checked ahead of the
// insert, so a refused user gets no row. Schools are not compared here; enroll_student does that
// first.
Result<EnrollmentRow> enroll_student_in_course(db::Connection& conn, EnrollStudentInput const& input)
{
    // Both values are stored only for a new pair; on a conflict they are dropped.
    auto id = new_uuid();
    auto now = now_rfc3339();
    return db::in_transaction(conn, [&]() -> Result<EnrollmentRow> {
        auto role = conn.query_row("SELECT role FROM users WHERE id = ?1", { input.student_id });
        if (!role.ok())
            return role.failure();
        if (!role.value())
            return Error { "Student not found", ErrorKind::not_found };
        if (role_named(role.value()->text(0)) != Role::student)
            return Error { "Only students can be enrolled", ErrorKind::denied };
        // A pair enrolled before keeps its id and first time; only its
        // status comes back to active.
        HV_CHECK(conn.execute("INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at)\n"
                              "VALUES (?1, ?2, ?3, 'active', ?4)\n"
                              "ON CONFLICT(course_id, student_id) DO UPDATE SET status = 'active'",
            { id, input.course_id, input.student_id, now }));
        // Reads the row back because the id made above may not be the stored one. If a pair was
        // stored with id A and later set inactive, a new call makes id B, but the row keeps A, and
        // A must be returned. The join also supplies the pupil's name and email.
        HV_TRY(auto stored, conn.query_row(std::string(enrollment_select) + "WHERE e.course_id = ?1 AND e.student_id = ?2",
                                { input.course_id, input.student_id }));
        if (!stored)
            return Error { "Query returned no rows", ErrorKind::not_found };
        return enrollment_from_row(*stored);
    });
}

// Inactive enrolments are listed too, since the status is not filtered; the status field tells
// them apart.
Result<std::vector<EnrollmentRow>> query_course_enrollments(db::ReadConnection& conn, std::string const& course_id)
{
    HV_TRY(auto rows, conn.query(std::string(enrollment_select) + "WHERE e.course_id = ?1\n"
                                                                   "ORDER BY u.name COLLATE NOCASE",
                          { course_id }));
    std::vector<EnrollmentRow> enrollments;
    enrollments.reserve(rows.size());
    for (auto const& r : rows)
        enrollments.push_back(enrollment_from_row(r));
    return enrollments;
}

// Keeps the row, its id and its first time for a later return. The pupil leaves the course's
// student_count, which counts active rows only. An id that matches no row changes nothing and
// still succeeds.
Result<Done> deactivate_enrollment(db::Connection& conn, std::string const& enrollment_id)
{
    HV_CHECK(conn.execute("UPDATE enrollments SET status = 'inactive' WHERE id = ?1", { enrollment_id }));
    return Done {};
}

Result<std::vector<User>> list_students(db::ReadConnection& conn, Caller const& caller)
{
    return query_school_students(conn, caller.school_id);
}

// Objects of another school are answered as missing ones are: a pupil as
// not found, a course as the database refuses an unknown one, an enrolment
// by doing nothing.
Result<EnrollmentRow> enroll_student(db::Connection& conn, Caller const& caller, EnrollStudentInput const& input)
{
    // The pupil is checked before the course, so when both belong to another school the answer is
    // "Student not found". Whether the user has the pupil role is settled later, in
    // enroll_student_in_course.
    HV_CHECK(check_user_in_school(conn, caller, input.student_id, "Student not found"));
    HV_CHECK(check_course_in_school(conn, caller, input.course_id, missing_reference));
    return enroll_student_in_course(conn, input);
}

Result<std::vector<EnrollmentRow>> list_enrollments(db::ReadConnection& conn, Caller const& caller,
    std::string const& course_id)
{
    HV_TRY(bool ours, in_school(conn, caller, SchoolObject::course, course_id));
    // Gives the same empty list as a course without enrolments.
    if (!ours)
        return std::vector<EnrollmentRow> {};
    return query_course_enrollments(conn, course_id);
}

Result<Done> unenroll_student(db::Connection& conn, Caller const& caller, std::string const& enrollment_id)
{
    HV_TRY(bool ours, in_school(conn, caller, SchoolObject::enrollment, enrollment_id));
    if (!ours)
        return Done {};
    return deactivate_enrollment(conn, enrollment_id);
}

// The courses page, where pupils are listed and enrolled, is for
// administrators and teachers.
static Result<std::vector<User>> list_students_command(AppState& app)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_students);
}

static Result<EnrollmentRow> enroll_student_command(AppState& app, EnrollStudentInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, enroll_student, input);
}

static Result<std::vector<EnrollmentRow>> list_enrollments_command(AppState& app, std::string const& course_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_enrollments, course_id);
}

static Result<Done> unenroll_student_command(AppState& app, std::string const& enrollment_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, unenroll_student, enrollment_id);
}

void register_enrollment_commands(CommandTable& t)
{
    t.add("list_students", list_students_command);
    t.add("enroll_student", enroll_student_command, arg<EnrollStudentInput>("input"));
    // The argument's name is part of the command: it is "courseId" here, not the course_id of the
    // C++ parameter.
    t.add("list_enrollments", list_enrollments_command, arg<std::string>("courseId"));
    t.add("unenroll_student", unenroll_student_command, arg<std::string>("enrollmentId"));
}

} // namespace hv
