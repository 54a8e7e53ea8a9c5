// Courses of a school and their commands.
#include "features/courses/courses.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "features/courses/records.h"
#include "json/json.h"

namespace hv {

void write_json(json::Writer& w, CourseRow const& c)
{
    w.begin_object();
    json::field(w, "id", c.id);
    json::field(w, "title", c.title);
    json::field(w, "code", c.code);
    json::field(w, "description", c.description);
    json::field(w, "teacher_id", c.teacher_id);
    json::field(w, "teacher_name", c.teacher_name);
    json::field(w, "term", c.term);
    json::field(w, "student_count", c.student_count);
    json::field(w, "created_at", c.created_at);
    w.end_object();
}

Result<std::vector<CourseRow>> query_school_courses(db::ReadConnection& conn, std::string const& school_id,
    std::optional<std::string> const& teacher_id)
{
    // One statement for the whole list: the teacher's name from a join, and
    // each course's count of active enrolments from the index on course and
    // status alone (no enrolment row is read, and nothing is grouped).
    HV_TRY(auto rows, conn.query("SELECT c.id, c.title, c.code, c.description, c.teacher_id, u.name, c.term,\n"
                                 "(SELECT COUNT(*) FROM enrollments e WHERE e.course_id = c.id AND e.status = 'active')"
                                 " AS student_count, c.created_at\n"
                                 "FROM courses c\n"
                                 "LEFT JOIN users u ON u.id = c.teacher_id\n"
                                 "WHERE c.school_id = ?1 AND (?2 IS NULL OR c.teacher_id = ?2)\n"
                                 "ORDER BY c.title COLLATE NOCASE",
                          { school_id, db::value_of(teacher_id) }));
    std::vector<CourseRow> courses;
    courses.reserve(rows.size());
    for (auto const& r : rows) {
        courses.push_back({ r.text(0), r.text(1), r.text(2), r.opt_text(3), r.opt_text(4), r.opt_text(5), r.opt_text(6),
            r.integer(7), r.text(8) });
    }
    return courses;
}

Result<CourseRow> insert_course(db::Connection& conn, std::string const& school_id, CreateCourseInput const& input)
{
    auto now = now_rfc3339();
    CourseRow course { new_uuid(), input.title, input.code, input.description, input.teacher_id, std::nullopt,
        input.term, 0, now };
    HV_CHECK(conn.execute("INSERT INTO courses (id, title, code, description, teacher_id, term, school_id, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        { course.id, course.title, course.code, db::value_of(course.description), db::value_of(course.teacher_id),
            db::value_of(course.term), school_id, now, now }));
    // The course is stored; a teacher whose name cannot be read leaves it
    // without a name rather than failing the creation.
    if (course.teacher_id) {
        auto teacher = conn.query_row("SELECT name FROM users WHERE id = ?1", { *course.teacher_id });
        if (teacher.ok() && teacher.value())
            course.teacher_name = teacher.value()->text(0);
    }
    return course;
}

Result<std::vector<CourseRow>> list_courses(db::ReadConnection& conn, Caller const& caller)
{
    return query_school_courses(conn, caller.school_id);
}

Result<CourseRow> create_course(db::Connection& conn, Caller const& caller, CreateCourseInput const& input)
{
    // Another school's teacher is refused as a missing one is.
    if (input.teacher_id)
        HV_CHECK(check_user_in_school(conn, caller, *input.teacher_id, missing_reference));
    return insert_course(conn, caller.school_id, input);
}

// The courses page is for administrators and teachers.
static Result<std::vector<CourseRow>> list_courses_command(AppState& app)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_courses);
}

static Result<CourseRow> create_course_command(AppState& app, CreateCourseInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, create_course, input);
}

void register_course_commands(CommandTable& t)
{
    t.add("list_courses", list_courses_command);
    t.add("create_course", create_course_command, arg<CreateCourseInput>("input"));
}

} // namespace hv
