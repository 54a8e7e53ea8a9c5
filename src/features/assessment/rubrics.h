// Rubrics of assignments: their stored criteria, the criterion points that a
// graded hand-in keeps on the pupil's grade, and the display of those points
// that the pupil's, the parents' and the portal's views share.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct RubricScoreInput;
struct SaveAssignmentRubricInput;

struct RubricCriterion {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    double max_points = 0;
};
void write_json(json::Writer&, RubricCriterion const&);

struct AssignmentRubric {
    std::string assignment_id;
    std::vector<RubricCriterion> criteria; // in rubric order
    std::string updated_at;
};
void write_json(json::Writer&, AssignmentRubric const&);

// One stored criterion score beside its criterion as the rubric has it now.
struct RubricScoreDetail {
    std::string criterion_id;
    std::string name;
    double max_points = 0;
    double points = 0;
};
void write_json(json::Writer&, RubricScoreDetail const&);

// The stored text of a grade's criterion points: compact, in the order
// given, every number with its decimal point ([{"criterion_id":"a","points":4.0}]).
std::string rubric_scores_to_json(std::vector<RubricScoreInput> const& scores);
// Reads that text back; the JSON reader's message when it does not read as
// a list of {criterion_id, points}.
Result<std::vector<RubricScoreInput>> parse_rubric_scores(std::string const& text);

// The stored criteria of a rubric as a whole, or none when any part of them
// is not a criterion: a rubric is never half read.
std::optional<std::vector<RubricCriterion>> read_rubric_criteria(std::string const& text);

// One stored criterion score as a reader of many grades keeps it: the
// position of the first of the rubric's criteria with the score's id (the
// number of criteria for none) and the points.
struct CriterionPoints {
    std::size_t criterion = 0;
    double points = 0;
};
// Reads a grade's stored criterion points straight from their text, in
// stored order, without a tree: exactly the texts `parse_rubric_scores`
// reads are read, a repeated key keeping its last value. False for any
// other text, and `out` is then to be ignored.
bool read_rubric_scores(std::string_view text, std::span<RubricCriterion const> criteria,
    std::vector<CriterionPoints>& out);

// The caller holds the Database lock; neither checks who asks.
//
// None when the assignment has no rubric. Stored criteria that do not read
// as a list of criteria give a rubric without criteria, never an error.
Result<std::optional<AssignmentRubric>> load_assignment_rubric(db::ReadConnection&, std::string const& assignment_id);
// The grade's stored points matched to the rubric's criteria, in stored
// order; points naming no criterion are left out. None when there are no
// stored points, no rubric or no match; unreadable stored points fail with
// the reader's message.
Result<std::optional<std::vector<RubricScoreDetail>>> build_rubric_score_details(db::ReadConnection&,
    std::string const& assignment_id, std::optional<std::string> const& rubric_scores_json);

// The cores of every face; the caller holds the Database lock and has
// checked the role (administrators and teachers). An assignment of another
// school is answered as a missing one is.
//
// Null when the assignment has no rubric.
Result<std::optional<AssignmentRubric>> get_assignment_rubric(db::Connection&, Caller const&,
    std::string const& assignment_id);
// Replaces the whole rubric and makes the assignment worth the sum of its
// criteria, both or neither: "Add at least one rubric criterion", "Each
// criterion needs a name", "Criterion points must be greater than zero",
// "Assignment not found". Criteria sent without an id get a new one.
Result<AssignmentRubric> save_assignment_rubric(db::Connection&, Caller const&, SaveAssignmentRubricInput const&);
// The refusals of the criteria, which need no database: faces check them
// before they take the lock.
Result<Done> check_rubric_criteria(SaveAssignmentRubricInput const&);

class CommandTable;
void register_rubric_commands(CommandTable&);

} // namespace hv
