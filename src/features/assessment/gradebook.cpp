// Assignments, grades, the gradebook and its CSV export.
#include "features/assessment/gradebook.h"

#include "features/assessment/rubrics.h"
#include "app/app_state.h"
#include "app/school_scope.h"
#include "json/json.h"
#include "app/command_table.h"
#include "base/csv.h"
#include "base/primitives.h"
#include "features/assessment/records.h"

#include <unordered_map>
#include <utility>

namespace hv {

void write_json(json::Writer& w, AssignmentRow const& a)
{
    w.begin_object();
    json::field(w, "id", a.id);
    json::field(w, "course_id", a.course_id);
    json::field(w, "title", a.title);
    json::field(w, "description", a.description);
    json::field(w, "due_at", a.due_at);
    json::field(w, "max_points", a.max_points);
    json::field(w, "created_at", a.created_at);
    w.end_object();
}

void write_json(json::Writer& w, GradeCell const& g)
{
    w.begin_object();
    json::field(w, "assignment_id", g.assignment_id);
    json::field(w, "points", g.points);
    json::field(w, "feedback", g.feedback);
    json::field(w, "graded_at", g.graded_at);
    w.end_object();
}

void write_json(json::Writer& w, GradebookStudent const& s)
{
    w.begin_object();
    json::field(w, "student_id", s.student_id);
    json::field(w, "student_name", s.student_name);
    json::field(w, "grades", s.grades);
    w.end_object();
}

void write_json(json::Writer& w, Gradebook const& g)
{
    w.begin_object();
    json::field(w, "course_id", g.course_id);
    json::field(w, "course_title", g.course_title);
    json::field(w, "assignments", g.assignments);
    json::field(w, "students", g.students);
    w.end_object();
}

static constexpr char const* assignment_columns = "SELECT id, course_id, title, description, due_at, max_points, created_at "
                                                  "FROM assignments WHERE course_id = ?1 ";

static AssignmentRow assignment_row(db::Row const& r)
{
    return { r.text(0), r.text(1), r.text(2), r.opt_text(3), r.opt_text(4), r.real(5), r.text(6) };
}

static Result<std::vector<AssignmentRow>> query_assignments(db::Connection& conn, std::string const& course_id,
    std::string_view order)
{
    HV_TRY(auto rows, conn.query(std::string(assignment_columns) + std::string(order), { course_id }));
    std::vector<AssignmentRow> assignments;
    assignments.reserve(rows.size());
    for (auto const& r : rows)
        assignments.push_back(assignment_row(r));
    return assignments;
}

Result<std::vector<AssignmentRow>> list_assignments(db::Connection& conn, Caller const& caller,
    std::string const& course_id)
{
    HV_TRY(bool ours, in_school(conn, caller, SchoolObject::course, course_id));
    if (!ours)
        return std::vector<AssignmentRow> {};
    return query_assignments(conn, course_id, "ORDER BY created_at DESC");
}

Result<Done> check_assignment_title(CreateAssignmentInput const& input)
{
    if (trim(input.title).empty())
        return Error { "Title is required" };
    return Done {};
}

Result<AssignmentRow> create_assignment(db::Connection& conn, Caller const& caller, CreateAssignmentInput const& input)
{
    HV_CHECK(check_assignment_title(input));
    auto title = trim(input.title);
    HV_CHECK(check_course_in_school(conn, caller, input.course_id, missing_reference));
    AssignmentRow row { new_uuid(), input.course_id, std::string(title), input.description, input.due_at,
        input.max_points > 0 ? input.max_points : 100.0, now_rfc3339() };
    HV_CHECK(conn.execute("INSERT INTO assignments (id, course_id, title, description, due_at, max_points, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { row.id, row.course_id, row.title, db::value_of(row.description), db::value_of(row.due_at), row.max_points,
            row.created_at }));
    return row;
}

Result<Done> upsert_grade(db::Connection& conn, SaveGradeInput const& input)
{
    auto graded_at = now_rfc3339();
    auto found = conn.query_row("SELECT id FROM grades WHERE assignment_id = ?1 AND student_id = ?2",
        { input.assignment_id, input.student_id });
    if (found.ok() && found.value()) {
        HV_CHECK(conn.execute("UPDATE grades SET points = ?1, feedback = ?2, graded_at = ?3 WHERE id = ?4",
            { db::value_of(input.points), db::value_of(input.feedback), graded_at, found.value()->text(0) }));
        return Done {};
    }
    HV_CHECK(conn.execute("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        { new_uuid(), input.assignment_id, input.student_id, db::value_of(input.points), db::value_of(input.feedback),
            graded_at }));
    return Done {};
}

Result<Gradebook> load_gradebook(db::Connection& conn, std::string const& course_id)
{
    auto title = conn.query_row("SELECT title FROM courses WHERE id = ?1", { course_id });
    if (!title.ok() || !title.value())
        return Error { "Course not found" };
    Gradebook book { course_id, title.value()->text(0), {}, {} };
    HV_TRY(book.assignments, query_assignments(conn, course_id, "ORDER BY created_at ASC"));

    HV_TRY(auto pupils, conn.query("SELECT u.id, u.name FROM enrollments e JOIN users u ON u.id = e.student_id "
                                   "WHERE e.course_id = ?1 AND e.status = 'active' ORDER BY u.name COLLATE NOCASE",
                            { course_id }));
    std::unordered_map<std::string, std::size_t> position;
    book.students.reserve(pupils.size());
    for (auto const& r : pupils) {
        position.emplace(r.text(0), book.students.size());
        book.students.push_back({ r.text(0), r.text(1), {} });
    }

    // One statement for the whole course instead of one per pupil; the
    // assignment's course decides, so a pupil's grades of other courses
    // never show here.
    HV_TRY(auto grades, conn.query("SELECT g.student_id, g.assignment_id, g.points, g.feedback, g.graded_at "
                                   "FROM grades g JOIN assignments a ON a.id = g.assignment_id "
                                   "WHERE a.course_id = ?1",
                            { course_id }));
    for (auto const& r : grades) {
        auto pupil = position.find(r.text(0));
        if (pupil == position.end())
            continue;
        auto assignment_id = r.text(1);
        book.students[pupil->second].grades.insert_or_assign(assignment_id,
            GradeCell { assignment_id, r.opt_real(2), r.opt_text(3), r.opt_text(4) });
    }
    return book;
}

Result<Done> save_grade(db::Connection& conn, Caller const& caller, SaveGradeInput const& input)
{
    HV_CHECK(check_assignment_in_school(conn, caller, input.assignment_id, missing_reference));
    HV_CHECK(check_user_in_school(conn, caller, input.student_id, missing_reference));
    return upsert_grade(conn, input);
}

Result<Gradebook> get_gradebook(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_CHECK(check_course_in_school(conn, caller, course_id));
    return load_gradebook(conn, course_id);
}

namespace {

struct CsvColumn {
    std::string label;
    std::size_t assignment; // index into the gradebook's assignments
    std::optional<std::string> criterion_id;
};

// A pupil's stored criterion points per assignment id, read once per grade
// rather than once per cell. A grade whose points do not read has none.
using StoredScores = std::unordered_map<std::string, std::unordered_map<std::string, std::vector<RubricScoreInput>>>;

StoredScores load_stored_scores(db::Connection& conn, std::string const& course_id)
{
    StoredScores stored;
    // A failing read leaves every criterion cell empty, as unreadable
    // points do; the export itself goes on.
    auto rows = conn.query("SELECT g.student_id, g.assignment_id, g.rubric_scores_json "
                           "FROM grades g JOIN assignments a ON a.id = g.assignment_id "
                           "WHERE a.course_id = ?1 AND g.rubric_scores_json IS NOT NULL AND g.rubric_scores_json <> ''",
        { course_id });
    if (!rows.ok())
        return stored;
    for (auto const& r : rows.value()) {
        auto scores = parse_rubric_scores(r.text(2));
        if (scores.ok())
            stored[r.text(0)][r.text(1)] = std::move(scores).value();
    }
    return stored;
}

std::string criterion_cell(StoredScores const& stored, std::string const& student_id, std::string const& assignment_id,
    std::string const& criterion_id)
{
    auto pupil = stored.find(student_id);
    if (pupil == stored.end())
        return {};
    auto grade = pupil->second.find(assignment_id);
    if (grade == pupil->second.end())
        return {};
    for (auto const& score : grade->second) {
        if (score.criterion_id == criterion_id)
            return plain_number_text(score.points);
    }
    return {};
}

} // namespace

Result<std::string> export_gradebook_csv(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_TRY(auto book, get_gradebook(conn, caller, course_id));

    std::vector<CsvColumn> columns;
    bool has_criteria = false;
    for (std::size_t i = 0; i < book.assignments.size(); ++i) {
        auto const& assignment = book.assignments[i];
        columns.push_back({ assignment.title, i, std::nullopt });
        HV_TRY(auto rubric, load_assignment_rubric(conn, assignment.id));
        if (!rubric)
            continue;
        for (auto const& criterion : rubric->criteria) {
            columns.push_back({ assignment.title + " / " + criterion.name, i, criterion.id });
            has_criteria = true;
        }
    }
    auto stored = has_criteria ? load_stored_scores(conn, course_id) : StoredScores {};

    std::string csv = "Student";
    for (auto const& column : columns) {
        csv += ',';
        csv += csv_field(column.label);
    }
    for (auto const& pupil : book.students) {
        csv += '\n';
        csv += csv_field(pupil.student_name);
        for (auto const& column : columns) {
            csv += ',';
            auto const& assignment_id = book.assignments[column.assignment].id;
            if (column.criterion_id) {
                csv += criterion_cell(stored, pupil.student_id, assignment_id, *column.criterion_id);
                continue;
            }
            auto grade = pupil.grades.find(assignment_id);
            if (grade != pupil.grades.end() && grade->second.points)
                csv += plain_number_text(*grade->second.points);
        }
    }
    return csv;
}

// The assignments, grades and gradebook pages are for administrators and
// teachers.
static Result<std::vector<AssignmentRow>> list_assignments_command(AppState& app, std::string const& course_id)
{
    HV_TRY(auto user, require_role(app, { "admin", "teacher" }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return list_assignments(db.conn(), caller, course_id);
}

static Result<AssignmentRow> create_assignment_command(AppState& app, CreateAssignmentInput const& input)
{
    HV_TRY(auto user, require_role(app, { "admin", "teacher" }));
    HV_CHECK(check_assignment_title(input));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return create_assignment(db.conn(), caller, input);
}

static Result<Done> save_grade_command(AppState& app, SaveGradeInput const& input)
{
    HV_TRY(auto user, require_role(app, { "admin", "teacher" }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return save_grade(db.conn(), caller, input);
}

static Result<Gradebook> get_gradebook_command(AppState& app, std::string const& course_id)
{
    HV_TRY(auto user, require_role(app, { "admin", "teacher" }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return get_gradebook(db.conn(), caller, course_id);
}

static Result<std::string> export_gradebook_csv_command(AppState& app, std::string const& course_id)
{
    HV_TRY(auto user, require_role(app, { "admin", "teacher" }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return export_gradebook_csv(db.conn(), caller, course_id);
}

void register_gradebook_commands(CommandTable& t)
{
    t.add("list_assignments", list_assignments_command, arg<std::string>("courseId"));
    t.add("create_assignment", create_assignment_command, arg<CreateAssignmentInput>("input"));
    t.add("save_grade", save_grade_command, arg<SaveGradeInput>("input"));
    t.add("get_gradebook", get_gradebook_command, arg<std::string>("courseId"));
    t.add("export_gradebook_csv", export_gradebook_csv_command, arg<std::string>("courseId"));
}

} // namespace hv
