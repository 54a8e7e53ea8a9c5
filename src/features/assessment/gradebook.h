// Assignments, the teacher's grades and a course's gradebook, as a table and
// as CSV text.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct CreateAssignmentInput;
struct SaveGradeInput;

struct AssignmentRow {
    std::string id;
    std::string course_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> due_at;
    double max_points = 0;
    std::string created_at;
};
void write_json(json::Writer&, AssignmentRow const&);

struct GradeCell {
    std::string assignment_id;
    std::optional<double> points;
    std::optional<std::string> feedback;
    std::optional<std::string> graded_at;
};
void write_json(json::Writer&, GradeCell const&);

struct GradebookStudent {
    std::string student_id;
    std::string student_name;
    // By assignment id; an assignment the pupil has no grade for has no key.
    std::map<std::string, GradeCell> grades;
};
void write_json(json::Writer&, GradebookStudent const&);

struct Gradebook {
    std::string course_id;
    std::string course_title;
    std::vector<AssignmentRow> assignments; // oldest first
    std::vector<GradebookStudent> students; // active pupils by name, ASCII case folded
};
void write_json(json::Writer&, Gradebook const&);

// The caller holds the Database lock; neither checks who asks.
//
// Stores the entry as given (points unbounded, feedback untrimmed; none
// clears), keeping the row's id and its rubric scores when the pair has one.
Result<Done> upsert_grade(db::Connection&, SaveGradeInput const&);
// The course's assignments and active pupils with their grades for this
// course's assignments only. "Course not found" for an unknown course.
Result<Gradebook> load_gradebook(db::Connection&, std::string const& course_id);


// The cores of every face; the caller holds the Database lock and has
// checked the role (administrators and teachers). A course, assignment or
// pupil of another school is answered as a missing one is.
//
// Newest first; an unknown course has none.
Result<std::vector<AssignmentRow>> list_assignments(db::Connection&, Caller const&, std::string const& course_id);
// "Title is required"; points not above zero are taken as 100.
Result<AssignmentRow> create_assignment(db::Connection&, Caller const&, CreateAssignmentInput const&);
// The refusal of `create_assignment` that needs no database, which faces
// check before they take the lock.
Result<Done> check_assignment_title(CreateAssignmentInput const&);
Result<Done> save_grade(db::Connection&, Caller const&, SaveGradeInput const&);
Result<Gradebook> get_gradebook(db::Connection&, Caller const&, std::string const& course_id);
// One line per active pupil, one column per assignment followed by one per
// criterion of its rubric; lines joined by "\n", none after the last.
Result<std::string> export_gradebook_csv(db::Connection&, Caller const&, std::string const& course_id);

class CommandTable;
void register_gradebook_commands(CommandTable&);

} // namespace hv
