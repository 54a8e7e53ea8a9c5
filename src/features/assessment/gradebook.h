// Assignments, the teacher's grades and a course's gradebook, as a table and
// as CSV text.
#pragma once

#include "app/caller.h"
#include "base/result.h"
#include "json/pieces.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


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

// The grades of a gradebook as it writes them after their assignment's
// opening: each its points, feedback and time and the closing brace,
// `85.0,"feedback":"Well done","graded_at":"..."}`, in one piece, in blocks
// that never move as more come. Numbered in the order they are kept.
class CellTexts {
public:
    // A cell without a grade.
    static constexpr std::uint32_t none = static_cast<std::uint32_t>(-1);
    // Room for `bytes` after the last text kept; what is written there, up to
    // `end`, is kept by `keep`.
    char* room(std::size_t bytes);
    std::uint32_t keep(char const* end);
    // Forgets every text kept, for the next ones.
    void clear();
    std::string_view at(std::uint32_t number) const { return m_kept[number]; }

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::string_view> m_kept;
    std::size_t m_used = 0;
    std::size_t m_room = 0;
};

struct GradebookPupil {
    std::string student_id;
    std::string student_name;
};

// Written as the course, its assignments and its pupils, each pupil with
// the grades it has keyed by assignment id in ascending byte order.
struct Gradebook {
    std::string course_id;
    std::string course_title;
    std::vector<AssignmentRow> assignments; // oldest first
    std::vector<GradebookPupil> students;   // active pupils by name, ASCII case folded
    // The positions in `assignments` in ascending byte order of the ids: the
    // order of each pupil's grades.
    std::vector<std::size_t> by_id;
    // Pupil by pupil, one cell per assignment in the order of `by_id`: the
    // number of its text, or `CellTexts::none`.
    std::vector<std::uint32_t> cells;
    CellTexts texts;
};
void write_json(json::Writer&, Gradebook const&);

// A course's gradebook as its CSV export reads it: after the pupil's name,
// one column per assignment followed by one per criterion of its rubric,
// and one line per active pupil.
struct GradebookSheet {
    std::vector<std::string> labels;
    std::vector<std::string> names;
    // Name by name, one cell per column; none is an empty cell.
    std::vector<std::optional<double>> cells;
};
// The sheet's lines joined by "\n", none after the last.
std::string gradebook_csv_text(GradebookSheet const&);
// The export as the command answers it: the CSV text as one JSON string.
struct GradebookCsv {
    std::string text;
};
void write_json(json::Writer&, GradebookCsv const&);

// The caller holds the Database lock; neither checks who asks.
//
// One pupil's grade for one assignment as every grade write stores it (a
// teacher's entry in either gradebook, the grading of a hand-in): in one
// statement that inserts the row or updates the one the pair has, so that
// two programs saving the same new cell at once both succeed, the later
// save's values standing. A row keeps its id; its rubric scores change only
// when `rubric_scores` is given (and are cleared by a given none).
struct GradeWrite {
    std::string assignment_id;
    std::string student_id;
    std::optional<double> points;
    std::optional<std::string> feedback;
    std::string graded_at;
    std::optional<std::optional<std::string>> rubric_scores;
};
Result<Done> write_grade(db::Connection&, GradeWrite const&);
// Stores the entry as given (points unbounded, feedback untrimmed; none
// clears), keeping the row's id and its rubric scores when the pair has one.
Result<Done> upsert_grade(db::Connection&, SaveGradeInput const&);
// The course's assignments and active pupils with their grades for this
// course's assignments only. "Course not found" for an unknown course.
Result<Gradebook> load_gradebook(db::Connection&, std::string const& course_id);
// The same gradebook written as it is read, with the bytes of `write_json`
// for `load_gradebook`'s. The grades are read once, in the order they are
// stored, and the pupils written a block at a time: a block's grades, of
// some thousands of cells, are held at a time, whatever the size of the
// course, the others' waiting in a scratch file in `scratch_dir` (the
// system's temporary folder when empty) that goes with the call. `send` is
// handed the text in pieces of about 1 MiB, and the rest at the end; its
// first error ends the writing. Without `send` the whole gradebook stays in
// `w`. Its statements see one state of the data only inside a read
// transaction of the caller's.
Result<Done> write_gradebook(db::ReadConnection&, std::string const& course_id, std::string const& scratch_dir,
    json::Writer& w, json::PieceSink const& send);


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
// The same written as it is read (see `write_gradebook`).
Result<Done> write_course_gradebook(db::ReadConnection&, Caller const&, std::string const& course_id,
    std::string const& scratch_dir, json::Writer& w, json::PieceSink const& send);
// The sheet of the CSV export; a grade's criterion points that do not read
// leave its criterion cells empty.
Result<GradebookSheet> load_gradebook_sheet(db::Connection&, Caller const&, std::string const& course_id);

class CommandTable;
void register_gradebook_commands(CommandTable&);

} // namespace hv
