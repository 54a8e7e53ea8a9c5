// The pupil's dashboard, course view and hand-in.
#include "features/courses/student.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "base/text.h"
#include "features/assessment/records.h"
#include "features/courses/records.h"
#include "json/json.h"

namespace hv {

// Builds what a pupil sees of their courses and takes in their assignment work. Desktop commands
// at the end check the pupil's session, take the Database lock and pass the connection to the
// functions above them, which expect the lock to be held already. The dashboard and the course
// view share one course summary and one assignment row reader, and differ in which assignments
// they select and in what order. Access is checked at the entry points, by the active-enrolment
// joins or an explicit check; the loaders beneath them trust the ids they are given.
void write_json(json::Writer& w, StudentCourseSummary const& s)
{
    w.begin_object();
    json::field(w, "course_id", s.course_id);
    json::field(w, "title", s.title);
    json::field(w, "code", s.code);
    json::field(w, "teacher_name", s.teacher_name);
    json::field(w, "average_percent", s.average_percent);
    json::field(w, "assignment_count", s.assignment_count);
    json::field(w, "graded_count", s.graded_count);
    w.end_object();
}

void write_rubric_scores_field_text(json::Writer& w, std::optional<std::vector<RubricScoreDetail>> const& scores)
{
    json::field(w, "rubric_scores", scores);
}

void write_json(json::Writer& w, StudentAssignmentRow const& a)
{
    w.begin_object();
    json::field(w, "assignment_id", a.assignment_id);
    json::field(w, "course_id", a.course_id);
    json::field(w, "course_title", a.course_title);
    json::field(w, "title", a.title);
    json::field(w, "due_at", a.due_at);
    json::field(w, "max_points", a.max_points);
    json::field(w, "points", a.points);
    json::field(w, "feedback", a.feedback);
    write_rubric_scores_field_text(w, a.rubric_scores);
    w.end_object();
}

void write_json(json::Writer& w, StudentDashboard const& d)
{
    w.begin_object();
    json::field(w, "courses", d.courses);
    json::field(w, "upcoming", d.upcoming);
    w.end_object();
}

void write_json(json::Writer& w, MyCourseView const& v)
{
    w.begin_object();
    json::field(w, "course", v.course);
    json::field(w, "assignments", v.assignments);
    json::field(w, "materials", v.materials);
    w.end_object();
}

// Both assignment statements select these columns, then their own joins.
static constexpr char const* assignment_columns
    = "SELECT a.id, a.course_id, c.title, a.title, a.due_at, a.max_points, g.points, g.feedback, g.rubric_scores_json "
      "FROM assignments a JOIN courses c ON c.id = a.course_id ";

// Reads by position, so the indexes 0 to 8 must stay in step with assignment_columns. Points,
// feedback and the rubric text come from a LEFT JOIN on grades and are null for work without a
// grade, hence the opt_ readers.
static StudentAssignmentRow student_assignment_row(db::ReadConnection& conn, db::Row const& r)
{
    StudentAssignmentRow row { r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4), r.real(5), r.opt_real(6),
        r.opt_text(7), std::nullopt };
    // A breakdown that cannot be built is left out; the result still shows.
    auto details = build_rubric_score_details(conn, row.assignment_id, r.opt_text(8));
    if (details.ok())
        row.rubric_scores = std::move(details).value();
    return row;
}

// The statement must start with assignment_columns and join grades under the alias g. The
// breakdown of each row is built over the same connection, after the statement's rows have been
// fetched.
static Result<std::vector<StudentAssignmentRow>> query_student_assignments(db::ReadConnection& conn, std::string const& sql,
    db::Params const& params)
{
    HV_TRY(auto rows, conn.query(sql, params));
    std::vector<StudentAssignmentRow> assignments;
    assignments.reserve(rows.size());
    for (auto const& r : rows)
        assignments.push_back(student_assignment_row(conn, r));
    return assignments;
}

// A count that cannot be read counts as nothing.
static Result<std::int64_t> count_of(db::ReadConnection& conn, char const* sql, db::Params const& params)
{
    // A failed query is passed on as an error; only a missing row gives 0.
    HV_TRY(auto row, conn.query_row(sql, params));
    return row ? row->integer(0) : 0;
}

// Does not check enrolment or school, so callers must have settled both. The LEFT JOIN on users
// keeps a course that has no teacher, with an empty teacher name.
Result<StudentCourseSummary> load_student_course_summary(db::ReadConnection& conn, std::string const& course_id,
    std::string const& student_id)
{
    HV_TRY(auto head, conn.query_row("SELECT c.title, c.code, u.name FROM courses c LEFT JOIN users u ON u.id = c.teacher_id "
                                     "WHERE c.id = ?1",
        { course_id }));
    // A course whose title or code is null is answered like one that does not exist.
    if (!head || head->is_null(0) || head->is_null(1))
        return Error { "Course not found", ErrorKind::not_found };
    StudentCourseSummary summary { course_id, head->text(0), head->text(1), head->opt_text(2), std::nullopt, 0, 0 };
    HV_TRY(summary.assignment_count, count_of(conn, "SELECT COUNT(*) FROM assignments WHERE course_id = ?1", { course_id }));
    HV_TRY(summary.graded_count, count_of(conn,
        "SELECT COUNT(*) FROM grades g JOIN assignments a ON a.id = g.assignment_id "
        "WHERE a.course_id = ?1 AND g.student_id = ?2 AND g.points IS NOT NULL",
        { course_id, student_id }));
    // The mean of the single percentages, not total points over total maximum: 45.0 of 50 and 5.0
    // of 10 give (90 + 50) / 2 = 70, where the totals would give about 83. Work with a maximum of
    // 0 is left out here, as it has no percentage, yet still counts in graded_count.
    HV_TRY(auto average, conn.query_row("SELECT AVG((g.points / a.max_points) * 100) FROM grades g "
                                        "JOIN assignments a ON a.id = g.assignment_id "
                                        "WHERE a.course_id = ?1 AND g.student_id = ?2 AND g.points IS NOT NULL "
                                        "AND a.max_points > 0",
        { course_id, student_id }));
    // AVG over no rows still answers one row, holding NULL, so a pupil without usable grades gets
    // an empty average and not 0.
    if (average)
        summary.average_percent = average->opt_real(0);
    return summary;
}

// Lists the active courses of one school, then loads a summary for each; one failing summary fails
// the whole dashboard. The upcoming list holds at most ten rows over all courses together, so ten
// or more assignments without a score leave no room for graded ones.
Result<StudentDashboard> load_student_dashboard(db::ReadConnection& conn, std::string const& student_id,
    std::string const& school_id)
{
    HV_TRY(auto courses, conn.query("SELECT c.id FROM courses c JOIN enrollments e ON e.course_id = c.id "
                                    "WHERE e.student_id = ?1 AND e.status = 'active' AND c.school_id = ?2 "
                                    "ORDER BY c.title ASC",
                             { student_id, school_id }));
    StudentDashboard dashboard;
    dashboard.courses.reserve(courses.size());
    for (auto const& r : courses) {
        HV_TRY(auto summary, load_student_course_summary(conn, r.text(0), student_id));
        dashboard.courses.push_back(std::move(summary));
    }
    // Work without a score comes first, then graded work; undated work sorts
    // before dated work because NULL sorts lowest.
    HV_TRY(dashboard.upcoming,
        query_student_assignments(conn,
            std::string(assignment_columns)
                + "JOIN enrollments e ON e.course_id = c.id AND e.student_id = ?1 AND e.status = 'active' "
                  "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = ?1 "
                  "WHERE c.school_id = ?2 "
                  "ORDER BY CASE WHEN g.points IS NULL THEN 0 ELSE 1 END, a.due_at ASC LIMIT 10",
            { student_id, school_id }));
    return dashboard;
}

Result<StudentDashboard> get_student_dashboard(db::ReadConnection& conn, Caller const& caller)
{
    return load_student_dashboard(conn, caller.user.id, caller.school_id);
}

// Checks no access itself: get_my_course calls it after its enrolment check.
static Result<std::vector<CourseMaterial>> query_course_materials_for_student(db::Connection& conn,
    std::string const& course_id)
{
    HV_TRY(auto rows, conn.query("SELECT id, course_id, title, kind, content, created_at FROM course_materials "
                                 "WHERE course_id = ?1 ORDER BY created_at ASC",
                          { course_id }));
    std::vector<CourseMaterial> materials;
    materials.reserve(rows.size());
    for (auto const& r : rows)
        materials.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5) });
    return materials;
}


Result<MyCourseView> get_my_course(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    auto const& pupil = caller.user;
    // Must come first: the three loads below go by course id and would answer for a course the
    // pupil is not in.
    HV_CHECK(check_course(conn, caller, course_id, CourseReach::enrolled_pupil, said_as(not_enrolled_refusal)));
    MyCourseView view;
    HV_TRY(view.course, load_student_course_summary(conn, course_id, pupil.id));
    // The pupil's id is tested in the ON clause; in WHERE it would drop the assignments that have
    // no grade yet. Here ?1 is the course and ?2 the pupil, and every assignment is listed, in
    // order of creation.
    HV_TRY(view.assignments,
        query_student_assignments(conn,
            std::string(assignment_columns)
                + "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = ?2 "
                  "WHERE a.course_id = ?1 ORDER BY a.created_at ASC",
            { course_id, pupil.id }));
    HV_TRY(view.materials, query_course_materials_for_student(conn, course_id));
    return view;
}

Result<Done> check_my_submission(SubmitMyAssignmentInput const& input)
{
    // Blank counts as missing: a body of spaces with no file name is refused, while the same body
    // with the file name "essay.pdf" passes.
    if (trim(input.body).empty() && (!input.file_name || trim(*input.file_name).empty()))
        return Error { "Enter text or attach a file", ErrorKind::refused };
    return Done {};
}

// Refuses in a fixed order: an empty hand-in, an unknown assignment, then a pupil not enrolled in
// its course.
Result<SubmissionRow> submit_my_assignment(db::Connection& conn, User const& pupil, SubmitMyAssignmentInput const& input)
{
    HV_CHECK(check_my_submission(input));
    auto assignment = conn.query_row("SELECT course_id FROM assignments WHERE id = ?1", { input.assignment_id });
    if (!assignment.ok())
        return assignment.failure();
    if (!assignment.value())
        return Error { "Assignment not found", ErrorKind::not_found };
    // Any active enrolment in the assignment's course will do, whichever
    // school is active.
    HV_TRY(bool enrolled, is_actively_enrolled(conn, assignment.value()->text(0), pupil.id));
    if (!enrolled)
        return Error { not_enrolled_refusal.text, not_enrolled_refusal.kind };
    // The name and id come from the pupil passed in, not from the input, so the request cannot
    // name another pupil as the author.
    SubmitAssignmentInput submission { input.assignment_id, pupil.name, input.body, input.file_name, input.file_data };
    return record_submission(conn, submission, pupil.id);
}

static Result<StudentDashboard> get_student_dashboard_command(AppState& app)
{
    // The session is checked before the lock is taken, so a refused call does not wait for it. The
    // lock comes before desktop_caller, which needs the connection, and is held until the answer
    // is built.
    HV_TRY(auto pupil, require_student_session(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(pupil)));
    return get_student_dashboard(db.conn(), caller);
}

static Result<MyCourseView> get_my_course_command(AppState& app, std::string const& course_id)
{
    HV_TRY(auto pupil, require_student_session(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(pupil)));
    return get_my_course(db.conn(), caller, course_id);
}

static Result<SubmissionRow> submit_my_assignment_command(AppState& app, SubmitMyAssignmentInput const& input)
{
    HV_TRY(auto pupil, require_student_session(app));
    // Refuses an empty hand-in before waiting for the lock; submit_my_assignment repeats the check
    // for callers that reach it directly. No Caller is built, since the active school plays no
    // part.
    HV_CHECK(check_my_submission(input));
    HV_TRY(auto db, app.db.lock());
    return submit_my_assignment(db.conn(), pupil, input);
}

// Each arg matches, in order, a parameter of the handler after AppState.
void register_student_commands(CommandTable& t)
{
    t.add("get_student_dashboard", get_student_dashboard_command);
    t.add("get_my_course", get_my_course_command, arg<std::string>("courseId"));
    t.add("submit_my_assignment", submit_my_assignment_command, arg<SubmitMyAssignmentInput>("input"));
}

} // namespace hv
