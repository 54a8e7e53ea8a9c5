// Input records of assignments, hand-ins, grades, rubrics and quizzes. Each is read by the one record reader
// (records/record_reader.h), which holds the forms and the refusal texts; a
// field marked "may be left out" keeps its empty value when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv {

class RecordFields;

struct CreateAssignmentInput {
    std::string course_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> due_at;
    double max_points = 0;
};
RecordFields const& record_fields(std::type_identity<CreateAssignmentInput>);

struct SubmitAssignmentInput {
    std::string assignment_id;
    std::string student_name;
    std::string body;
    std::optional<std::string> file_name; // may be left out
    std::optional<std::string> file_data; // may be left out
};
RecordFields const& record_fields(std::type_identity<SubmitAssignmentInput>);

// Also the stored form of a grade's rubric scores.
struct RubricScoreInput {
    std::string criterion_id;
    double points = 0;
};
RecordFields const& record_fields(std::type_identity<RubricScoreInput>);

struct GradeSubmissionInput {
    std::string submission_id;
    double points = 0;
    std::optional<std::string> feedback;
    std::optional<std::vector<RubricScoreInput>> rubric_scores; // may be left out
};
RecordFields const& record_fields(std::type_identity<GradeSubmissionInput>);

struct SaveGradeInput {
    std::string assignment_id;
    std::string student_id;
    std::optional<double> points;
    std::optional<std::string> feedback;
};
RecordFields const& record_fields(std::type_identity<SaveGradeInput>);

struct RubricCriterionInput {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> description;
    double max_points = 0;
};
RecordFields const& record_fields(std::type_identity<RubricCriterionInput>);

struct SaveAssignmentRubricInput {
    std::string assignment_id;
    std::vector<RubricCriterionInput> criteria;
};
RecordFields const& record_fields(std::type_identity<SaveAssignmentRubricInput>);

struct CreateQuizInput {
    std::string course_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::int64_t> time_limit_minutes;
};
RecordFields const& record_fields(std::type_identity<CreateQuizInput>);

struct CreateQuizQuestionInput {
    std::string quiz_id;
    std::string prompt;
    std::optional<std::string> kind;
    std::vector<std::string> options;
    std::int64_t correct_index = 0;
    std::optional<std::string> correct_text;
    double points = 0;
};
RecordFields const& record_fields(std::type_identity<CreateQuizQuestionInput>);

// One answer of a quiz attempt, also inside the class hub's quiz body.
struct QuizAnswerInput {
    std::string question_id;
    std::optional<std::int64_t> selected_index; // may be left out
    std::optional<std::string> text_answer; // may be left out
};
RecordFields const& record_fields(std::type_identity<QuizAnswerInput>);

struct SubmitQuizInput {
    std::string quiz_id;
    std::string student_name;
    std::vector<QuizAnswerInput> answers;
};
RecordFields const& record_fields(std::type_identity<SubmitQuizInput>);

struct GradeQuizAttemptInput {
    std::string attempt_id;
    double score = 0;
    std::optional<std::string> feedback;
};
RecordFields const& record_fields(std::type_identity<GradeQuizAttemptInput>);

} // namespace hv
