// The signed-in pupil's own views: the dashboard of their courses, one
// course with their results and its materials, and their hand-in.
#pragma once

#include "features/assessment/rubrics.h"
#include "features/assessment/submissions.h"
#include "features/content/materials.h"
#include "app/caller.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct SubmitMyAssignmentInput;

struct StudentCourseSummary {
    std::string course_id; // as asked for
    std::string title;
    std::string code;
    std::optional<std::string> teacher_name;
    // The plain mean of the pupil's percentages over graded work worth more
    // than 0 points; neither rounded nor capped.
    std::optional<double> average_percent;
    std::int64_t assignment_count = 0;
    std::int64_t graded_count = 0; // grades with points, whatever the assignment is worth
};
void write_json(json::Writer&, StudentCourseSummary const&);

struct StudentAssignmentRow {
    std::string assignment_id;
    std::string course_id;
    std::string course_title;
    std::string title;
    std::optional<std::string> due_at;
    double max_points = 0;
    std::optional<double> points;
    std::optional<std::string> feedback;
    std::optional<std::vector<RubricScoreDetail>> rubric_scores; // none rather than empty
};
void write_json(json::Writer&, StudentAssignmentRow const&);

struct StudentDashboard {
    std::vector<StudentCourseSummary> courses; // by title, byte order
    std::vector<StudentAssignmentRow> upcoming; // ungraded first, then by due time; at most 10
};
void write_json(json::Writer&, StudentDashboard const&);

struct MyCourseView {
    StudentCourseSummary course;
    std::vector<StudentAssignmentRow> assignments; // oldest first
    std::vector<CourseMaterial> materials; // oldest first, every kind
};
void write_json(json::Writer&, MyCourseView const&);

// The member "rubric_scores" of a row being written: null or the details.
// Shared by the pupil's assignment rows and the parents' grade rows.
void write_rubric_scores_field_text(json::Writer&, std::optional<std::vector<RubricScoreDetail>> const&);

struct AppState;

// The caller holds the Database lock and has decided who the pupil is and
// which school counts (the desktop's active school, the portal's first one).
Result<StudentDashboard> load_student_dashboard(db::ReadConnection&, std::string const& student_id,
    std::string const& school_id);
// "Course not found" when the course cannot be read; failing counts give 0
// and a failing average none.
Result<StudentCourseSummary> load_student_course_summary(db::ReadConnection&, std::string const& course_id,
    std::string const& student_id);

// The cores of every face; the caller holds the Database lock and has found
// the pupil (the desktop through `require_student_session` of app/caller.h).
//
// The caller's own courses in the caller's school.
Result<StudentDashboard> get_student_dashboard(db::ReadConnection&, Caller const&);
// "You are not enrolled in this course" unless actively enrolled in this
// course of the caller's school.
Result<MyCourseView> get_my_course(db::Connection&, Caller const&, std::string const& course_id);
// Hands in under the pupil's own account name and id, whatever the input
// holds: "Enter text or attach a file", "Assignment not found", "You are not
// enrolled in this course", then the refusals of `record_submission`. Any
// active enrolment in the assignment's course will do, whichever school the
// call works in, so this needs the pupil only.
Result<SubmissionRow> submit_my_assignment(db::Connection&, User const& pupil, SubmitMyAssignmentInput const&);
// Its first refusal, which needs no database: faces check it before the lock.
Result<Done> check_my_submission(SubmitMyAssignmentInput const&);

class CommandTable;
void register_student_commands(CommandTable&);

} // namespace hv
