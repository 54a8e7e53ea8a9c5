// The descriptors of the input records of assignments, hand-ins, grades, rubrics and quizzes.
#include "features/assessment/records.h"

#include "records/record_reader.h"

namespace hv {

// Pairs the member pointers of each input record with the text keys they go by, under the record's
// own name. The overload is picked by the type inside the tag alone; the tag argument is unnamed
// and carries no data. Each table is a function-local static, so the first call builds it,
// concurrent first calls wait for that one, and later calls return a reference to the same object.
// A misspelt member fails to compile, but a key is plain text: renaming a member leaves its key as
// it was, and a changed key compiles unnoticed.
RecordFields const& record_fields(std::type_identity<CreateAssignmentInput>)
{
    static RecordFields const spec { "CreateAssignmentInput", {
        field<&CreateAssignmentInput::course_id>("course_id"),
        field<&CreateAssignmentInput::title>("title"),
        field<&CreateAssignmentInput::description>("description"),
        field<&CreateAssignmentInput::due_at>("due_at"),
        field<&CreateAssignmentInput::max_points>("max_points"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SubmitAssignmentInput>)
{
    // The two file entries are marked one by one, and nothing in this table ties a name to its
    // data.
    static RecordFields const spec { "SubmitAssignmentInput", {
        field<&SubmitAssignmentInput::assignment_id>("assignment_id"),
        field<&SubmitAssignmentInput::student_name>("student_name"),
        field<&SubmitAssignmentInput::body>("body"),
        may_be_left_out<&SubmitAssignmentInput::file_name>("file_name"),
        may_be_left_out<&SubmitAssignmentInput::file_data>("file_data"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<RubricScoreInput>)
{
    // The table holds no bound for `points`; the criterion's `max_points` belongs to another
    // record, `RubricCriterionInput`.
    static RecordFields const spec { "RubricScoreInput", {
        field<&RubricScoreInput::criterion_id>("criterion_id"),
        field<&RubricScoreInput::points>("points"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<GradeSubmissionInput>)
{
    static RecordFields const spec { "GradeSubmissionInput", {
        field<&GradeSubmissionInput::submission_id>("submission_id"),
        field<&GradeSubmissionInput::points>("points"),
        field<&GradeSubmissionInput::feedback>("feedback"),
        may_be_left_out<&GradeSubmissionInput::rubric_scores>("rubric_scores"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveGradeInput>)
{
    // A grade is addressed here by assignment and student, where `GradeSubmissionInput` goes by a
    // submission's id.
    static RecordFields const spec { "SaveGradeInput", {
        field<&SaveGradeInput::assignment_id>("assignment_id"),
        field<&SaveGradeInput::student_id>("student_id"),
        field<&SaveGradeInput::points>("points"),
        field<&SaveGradeInput::feedback>("feedback"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<RubricCriterionInput>)
{
    static RecordFields const spec { "RubricCriterionInput", {
        field<&RubricCriterionInput::id>("id"),
        field<&RubricCriterionInput::name>("name"),
        field<&RubricCriterionInput::description>("description"),
        field<&RubricCriterionInput::max_points>("max_points"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveAssignmentRubricInput>)
{
    static RecordFields const spec { "SaveAssignmentRubricInput", {
        field<&SaveAssignmentRubricInput::assignment_id>("assignment_id"),
        field<&SaveAssignmentRubricInput::criteria>("criteria"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateQuizInput>)
{
    // No points or status among the keys: a new quiz is a draft worth 0, and its worth then
    // follows from its questions.
    static RecordFields const spec { "CreateQuizInput", {
        field<&CreateQuizInput::course_id>("course_id"),
        field<&CreateQuizInput::title>("title"),
        field<&CreateQuizInput::description>("description"),
        field<&CreateQuizInput::time_limit_minutes>("time_limit_minutes"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateQuizQuestionInput>)
{
    // Both forms of the answer key are listed whatever the `kind`; `prepare_quiz_question` does
    // the checking. The index counts from 0, so four options allow 0 to 3.
    static RecordFields const spec { "CreateQuizQuestionInput", {
        field<&CreateQuizQuestionInput::quiz_id>("quiz_id"),
        field<&CreateQuizQuestionInput::prompt>("prompt"),
        field<&CreateQuizQuestionInput::kind>("kind"),
        field<&CreateQuizQuestionInput::options>("options"),
        field<&CreateQuizQuestionInput::correct_index>("correct_index"),
        field<&CreateQuizQuestionInput::correct_text>("correct_text"),
        field<&CreateQuizQuestionInput::points>("points"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<QuizAnswerInput>)
{
    // A choice is answered by the index and a short answer by the text, so either may be missing.
    static RecordFields const spec { "QuizAnswerInput", {
        field<&QuizAnswerInput::question_id>("question_id"),
        may_be_left_out<&QuizAnswerInput::selected_index>("selected_index"),
        may_be_left_out<&QuizAnswerInput::text_answer>("text_answer"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SubmitQuizInput>)
{
    // The order of `answers` matters to scoring: if a question appears twice, only its first
    // answer counts.
    static RecordFields const spec { "SubmitQuizInput", {
        field<&SubmitQuizInput::quiz_id>("quiz_id"),
        field<&SubmitQuizInput::student_name>("student_name"),
        field<&SubmitQuizInput::answers>("answers"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<GradeQuizAttemptInput>)
{
    // The limits of `score` are applied in grading, not here: with a maximum of 10, a score of
    // 10.5 is refused with "Score cannot exceed 10.0".
    static RecordFields const spec { "GradeQuizAttemptInput", {
        field<&GradeQuizAttemptInput::attempt_id>("attempt_id"),
        field<&GradeQuizAttemptInput::score>("score"),
        field<&GradeQuizAttemptInput::feedback>("feedback"),
    } };
    return spec;
}

} // namespace hv
