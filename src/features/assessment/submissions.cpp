// Hand-ins of assignments, their listing and their grading.
#include "features/assessment/submissions.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "features/assessment/gradebook.h"
#include "features/assessment/records.h"
#include "features/assessment/rubrics.h"
#include "json/json.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace hv {

// Takes hand-ins from input to stored row, lists them by course and grades them. A hand-in is
// checked, tied to a pupil by a given id or by name, and inserted as submitted; grading later sets
// its points, feedback and status and, for a linked pupil, writes the grade in the same
// transaction. Listing and grading read rows through one shared SELECT and submission_row, so
// these two must keep the same column order. record_submission does not check the school, which
// submit_assignment does before calling it.
void write_json(json::Writer& w, SubmissionRow const& s)
{
    w.begin_object();
    json::field(w, "id", s.id);
    json::field(w, "assignment_id", s.assignment_id);
    json::field(w, "assignment_title", s.assignment_title);
    json::field(w, "student_name", s.student_name);
    json::field(w, "student_id", s.student_id);
    json::field(w, "body", s.body);
    json::field(w, "file_name", s.file_name);
    json::field(w, "file_data", s.file_data);
    json::field(w, "points", s.points);
    json::field(w, "feedback", s.feedback);
    json::field(w, "status", s.status);
    json::field(w, "submitted_at", s.submitted_at);
    json::field(w, "graded_at", s.graded_at);
    w.end_object();
}

static bool is_base64_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Works out the size by counting, without decoding anything. White space between letters is
// skipped, and an empty or blank text gives none, not zero.
std::optional<std::size_t> base64_decoded_size(std::string_view text)
{
    std::size_t letters = 0;
    std::size_t padding = 0;
    while (!text.empty()) {
        if (auto space = white_space_length(text)) {
            text.remove_prefix(space);
            continue;
        }
        char c = text.front();
        text.remove_prefix(1);
        if (c == '=') {
            ++padding;
            continue;
        }
        // A letter after the padding, or one outside the alphabet.
        if (padding > 0 || !is_base64_letter(c))
            return std::nullopt;
        ++letters;
    }
    // Whole groups of four, the padding filling at most half of the last.
    auto const length = letters + padding;
    if (length == 0 || length % 4 != 0 || padding > 2)
        return std::nullopt;
    // Each group of four letters holds three bytes, and each padding sign takes one away: 6
    // letters and 2 signs make 8, so 8 / 4 * 3 - 2 = 4 bytes.
    return length / 4 * 3 - padding;
}

// Blank text counts as not given. The check and the insert both go through here, so the text that
// was checked is the text that is stored.
static std::optional<std::string> given(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// The order of the tests decides which message the user sees when several things are wrong. It
// needs no database, so it can run before any query.
Result<Done> check_submission_input(SubmitAssignmentInput const& input)
{
    if (trim(input.student_name).empty())
        return Error { "Student name is required", ErrorKind::refused };
    auto file_name = given(input.file_name);
    auto file_data = given(input.file_data);
    // Compared after trimming, so a file name with blank data is refused, while two blank fields
    // mean no attachment.
    if (file_name.has_value() != file_data.has_value())
        return Error { "File name and data are both required for attachments", ErrorKind::refused };
    if (file_data) {
        // Bounded before it is read: a text this long is too large whatever
        // it holds.
        if (file_data->size() > max_attachment_text_length)
            return Error { "Attached file exceeds 2 MB limit", ErrorKind::refused };
        // The bound above counts characters, inner white space included; this gives the real size
        // in bytes, which is held to its own limit below.
        auto size = base64_decoded_size(*file_data);
        if (!size)
            return Error { "Invalid file encoding", ErrorKind::refused };
        if (*size > max_attachment_bytes)
            return Error { "Attached file exceeds 2 MB limit", ErrorKind::refused };
    }
    // An attachment alone is enough, and the body is then stored as an empty text.
    if (trim(input.body).empty() && !file_data)
        return Error { "Enter text or attach a file", ErrorKind::refused };
    return Done {};
}

// Checks the input itself, but leaves the school to its caller. A given student_id is stored as it
// stands; without one, the name is looked up among the pupils of the assignment's course.
Result<SubmissionRow> record_submission(db::Connection& conn, SubmitAssignmentInput const& input,
    std::optional<std::string> const& student_id)
{
    HV_CHECK(check_submission_input(input));
    auto name = std::string(trim(input.student_name));
    auto body = std::string(trim(input.body));
    auto file_name = given(input.file_name);
    auto file_data = given(input.file_data);

    auto assignment = conn.query_row("SELECT title, course_id FROM assignments WHERE id = ?1", { input.assignment_id });
    // Two separate outcomes: the query itself failed, or it ran and found no assignment.
    if (!assignment.ok())
        return assignment.failure();
    if (!assignment.value())
        return Error { "Assignment not found", ErrorKind::not_found };
    auto title = assignment.value()->text(0);
    auto course_id = assignment.value()->text(1);

    auto owner = student_id;
    if (!owner) {
        // A typed name that matches no pupil still hands in, unlinked; its
        // grade then reaches no gradebook, which the teacher's lists mark.
        HV_TRY(auto match, find_enrolled_pupil(conn, course_id, name));
        if (match)
            owner = match->id;
    }

    // The values follow the field order of SubmissionRow. The insert below takes its values from
    // this row, so what is returned matches what is stored; points, feedback and grading time stay
    // empty until grading.
    SubmissionRow row { new_uuid(), input.assignment_id, title, name, owner, body, file_name, file_data, std::nullopt,
        std::nullopt, "submitted", now_rfc3339(), std::nullopt };
    HV_CHECK(conn.execute("INSERT INTO assignment_submissions (id, assignment_id, student_name, student_id, body, "
                          "file_name, file_data, status, submitted_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'submitted', ?8)",
        { row.id, row.assignment_id, row.student_name, db::value_of(row.student_id), row.body,
            db::value_of(row.file_name), db::value_of(row.file_data), row.submitted_at }));
    return row;
}

Result<SubmissionRow> submit_assignment(db::Connection& conn, Caller const& caller, SubmitAssignmentInput const& input)
{
    // Checked in the order of `record_submission`, so that an assignment of
    // another school is refused where a missing one is.
    HV_CHECK(check_submission_input(input));
    HV_CHECK(check_assignment_in_school(conn, caller, input.assignment_id));
    // Without a pupil's id, the hand-in is linked by the typed name.
    return record_submission(conn, input, std::nullopt);
}

// Ends in a space so that a WHERE clause can be appended directly. Adding or moving a column means
// changing the numbers in submission_row as well.
static constexpr char const* submission_columns
    = "SELECT sub.id, sub.assignment_id, a.title, sub.student_name, sub.student_id, sub.body, sub.file_name, "
      "sub.file_data, sub.points, sub.feedback, sub.status, sub.submitted_at, sub.graded_at "
      "FROM assignment_submissions sub JOIN assignments a ON a.id = sub.assignment_id ";

// The opt_ readers are for columns that may be null: an unlinked pupil, no attachment, or a
// hand-in not yet graded.
static SubmissionRow submission_row(db::Row const& r)
{
    return { r.text(0), r.text(1), r.text(2), r.text(3), r.opt_text(4), r.text(5), r.opt_text(6), r.opt_text(7),
        r.opt_real(8), r.opt_text(9), r.text(10), r.text(11), r.opt_text(12) };
}

Result<std::vector<SubmissionRow>> list_submissions(db::Connection& conn, Caller const& caller,
    std::string const& course_id)
{
    HV_TRY(bool ours, in_school(conn, caller, SchoolObject::course, course_id));
    // A course of another school gives an empty list, not an error.
    if (!ours)
        return std::vector<SubmissionRow> {};
    HV_TRY(auto rows, conn.query(std::string(submission_columns) + "WHERE a.course_id = ?1 ORDER BY sub.submitted_at DESC",
                          { course_id }));
    std::vector<SubmissionRow> submissions;
    submissions.reserve(rows.size());
    for (auto const& r : rows)
        submissions.push_back(submission_row(r));
    return submissions;
}

// The total of the scores checked against the rubric, or the first refusal.
static Result<double> rubric_total(AssignmentRubric const& rubric, std::vector<RubricScoreInput> const& scores)
{
    // Criteria without a score add nothing: scores of 4 and 3.5 on a rubric of three criteria
    // total 7.5, and an empty list totals 0.
    double total = 0;
    std::set<std::string> scored;
    for (auto const& score : scores) {
        RubricCriterion const* criterion = nullptr;
        for (auto const& c : rubric.criteria) {
            if (c.id == score.criterion_id) {
                criterion = &c;
                break;
            }
        }
        if (!criterion)
            return Error { "Invalid rubric criterion", ErrorKind::refused };
        // A criterion scored twice would count twice and let the grade pass
        // the rubric's maximum.
        if (!scored.insert(criterion->id).second)
            return Error { "Each rubric criterion may be scored only once", ErrorKind::refused };
        // Both ends are allowed: with a maximum of 10, the scores 0 and 10 pass and 10.5 is
        // refused. A value that is not a number slips past both comparisons, but it spoils the
        // total, which the last test then refuses.
        if (score.points < 0 || score.points > criterion->max_points)
            return Error { "Score for " + criterion->name + " must be between 0 and " + format_fixed(criterion->max_points, 1), ErrorKind::refused };
        total += score.points;
    }
    // Rubrics stored before their totals were bounded may still add up past
    // what a grade can hold.
    if (!std::isfinite(total))
        return Error { "The rubric scores add up to more than can be stored", ErrorKind::refused };
    return total;
}

Result<SubmissionRow> grade_submission(db::Connection& conn, Caller const& caller, GradeSubmissionInput const& input)
{
    HV_CHECK(check_submission_in_school(conn, caller, input.submission_id));
    // Taken once, so the hand-in and the pupil's grade carry the same time.
    auto graded_at = now_rfc3339();

    auto found = conn.query_row("SELECT assignment_id, student_id FROM assignment_submissions WHERE id = ?1",
        { input.submission_id });
    if (!found.ok())
        return found.failure();
    if (!found.value())
        return Error { "Submission not found", ErrorKind::not_found };
    auto assignment_id = found.value()->text(0);
    auto student_id = found.value()->opt_text(1);

    // The points sent count only when no rubric total replaces them. With 9 sent beside scores of
    // 4 and 3 on an assignment with a rubric, the grade becomes 7.
    double points = input.points;
    std::optional<std::string> rubric_scores_json;
    if (input.rubric_scores) {
        HV_TRY(auto rubric, load_assignment_rubric(conn, assignment_id));
        // Scores for an assignment without a rubric are passed over.
        if (rubric) {
            // Assigns to the outer `points`, so the total reaches both writes below. The scores
            // are turned into text only after they passed the check.
            HV_TRY(points, rubric_total(*rubric, *input.rubric_scores));
            rubric_scores_json = rubric_scores_to_json(*input.rubric_scores);
        }
    }

    // The hand-in and the pupil's grade change together, so the gradebook
    // never disagrees with a hand-in marked graded.
    return db::in_transaction(conn, [&]() -> Result<SubmissionRow> {
        // The status is not asked about, so grading again replaces the earlier points, feedback
        // and time.
        HV_CHECK(conn.execute("UPDATE assignment_submissions SET points = ?1, feedback = ?2, status = 'graded', "
                              "graded_at = ?3 WHERE id = ?4",
            { points, db::value_of(input.feedback), graded_at, input.submission_id }));
        // An unlinked hand-in is still marked graded, but there is no pupil to write a grade for.
        // A failure in write_grade undoes the update above too.
        if (student_id)
            HV_CHECK(write_grade(conn, { assignment_id, *student_id, points, input.feedback, graded_at, rubric_scores_json }));
        // Read back inside the transaction, so the answer holds the new values together with the
        // assignment's title from the join.
        HV_TRY(auto row, conn.query_row(std::string(submission_columns) + "WHERE sub.id = ?1", { input.submission_id }));
        if (!row)
            return Error { "Query returned no rows", ErrorKind::not_found };
        return submission_row(*row);
    });
}

// The hand-ins page is for administrators and teachers.
static Result<std::vector<SubmissionRow>> list_submissions_command(AppState& app, std::string const& course_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_submissions, course_id);
}

// Run by staff, so the pupil is the one named in the input and not the signed-in user.
static Result<SubmissionRow> submit_assignment_command(AppState& app, SubmitAssignmentInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, submit_assignment, input);
}

static Result<SubmissionRow> grade_submission_command(AppState& app, GradeSubmissionInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, grade_submission, input);
}

// Names and argument keys must match what the calling side sends.
void register_submission_commands(CommandTable& t)
{
    t.add("list_submissions", list_submissions_command, arg<std::string>("courseId"));
    t.add("submit_assignment", submit_assignment_command, arg<SubmitAssignmentInput>("input"));
    t.add("grade_submission", grade_submission_command, arg<GradeSubmissionInput>("input"));
}

} // namespace hv
