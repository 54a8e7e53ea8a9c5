// Quizzes: authoring (quizzes and their questions), pupils' attempts with
// their automatic scoring, and the teacher's review and manual grade.
//
// The cores take the open connection of a caller that holds the Database
// lock. Authoring, review and grading work for a signed-in administrator or
// teacher on quizzes of the caller's school; a quiz or attempt elsewhere is
// answered exactly like a missing one.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct Caller;
struct CreateQuizInput;
struct CreateQuizQuestionInput;
struct GradeQuizAttemptInput;
struct QuizAnswerInput;
struct SubmitQuizInput;

struct QuizRow {
    std::string id;
    std::string course_id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::int64_t> time_limit_minutes;
    double max_points = 0; // the sum of the questions' points
    std::string status; // "draft", "published" or "closed"
    std::int64_t question_count = 0;
    std::int64_t attempt_count = 0; // whatever their review status
    std::string created_at;
};
void write_json(json::Writer&, QuizRow const&);

// One question with its answer key. A question of kind "short_answer" is
// answered in words and checked against `correct_text`; every other kind is
// a choice among `options`, `correct_index` counted from 0.
struct QuizQuestionRow {
    std::string id;
    std::string quiz_id;
    std::string prompt;
    std::string kind;
    std::vector<std::string> options;
    std::int64_t correct_index = 0;
    std::optional<std::string> correct_text;
    double points = 0;
    std::int64_t sort_order = 0;
};
void write_json(json::Writer&, QuizQuestionRow const&);

struct QuizDetail {
    QuizRow quiz;
    std::vector<QuizQuestionRow> questions; // in sort order
};
void write_json(json::Writer&, QuizDetail const&);

// A pupil's answer as an attempt stores and shows it: every key, a missing
// index or text as null.
void write_json(json::Writer&, QuizAnswerInput const&);

struct QuizResult {
    double score = 0;
    double max_score = 0;
    double percent = 0; // unrounded; 0 for a quiz worth nothing
    std::string message;
};
void write_json(json::Writer&, QuizResult const&);

struct QuizAttemptRow {
    std::string id;
    std::string quiz_id;
    std::string student_name;
    double score = 0;
    double max_score = 0;
    std::string review_status; // "complete" or "pending"
    std::optional<std::string> feedback;
    std::string submitted_at;
};
void write_json(json::Writer&, QuizAttemptRow const&);

struct QuizAttemptDetail {
    QuizAttemptRow attempt;
    std::vector<QuizQuestionRow> questions; // the quiz's questions now
    std::vector<QuizAnswerInput> answers; // as sent, repeats and strays included
};
void write_json(json::Writer&, QuizAttemptDetail const&);

// Authoring. A draft quiz worth 0 with a trimmed title; "Course not found".
Result<QuizRow> create_quiz(db::Connection&, Caller const&, CreateQuizInput const&);
// The course's quizzes with their counts, newest first; empty for a course
// that is not the caller's school's.
Result<std::vector<QuizRow>> list_quizzes(db::Connection&, Caller const&, std::string const& course_id);
// "Add at least one question before publishing" for a quiz without
// questions (or none of the school's).
Result<Done> publish_quiz(db::Connection&, Caller const&, std::string const& quiz_id);
// The teacher's view, answer key included: "Query returned no rows".
Result<QuizDetail> get_quiz_detail(db::Connection&, Caller const&, std::string const& quiz_id);
// The question as it will be stored (a new id, the kind lower-cased, "mcq"
// when none, a short answer's prompt trimmed), or the first refusal: "Prompt
// is required", "At least two options required", "Invalid correct answer
// index". Needs no database, so faces run it before they take the lock.
Result<QuizQuestionRow> prepare_quiz_question(CreateQuizQuestionInput const&);
// Stores a prepared question in the next place and makes the quiz worth the
// sum of its questions' points, both or neither: "Quiz not found".
Result<QuizQuestionRow> add_quiz_question(db::Connection&, Caller const&, QuizQuestionRow question);

// Scoring and storing one attempt: the one road of the desktop command and
// of the class hub, whose callers check the quiz and the pupil first.
// `student_id` links the attempt to a pupil's account (none from the hub).
// "Quiz not found" when the quiz has no questions. Choice questions score
// when the index is right; a short answer scores when it equals the correct
// text apart from white space at the ends and ASCII case, and otherwise
// (or with no correct text, or blank) leaves the attempt "pending" for the
// teacher. Only the first answer to a question counts.
Result<QuizResult> grade_quiz_submission(db::Connection&, SubmitQuizInput const&,
    std::optional<std::string> const& student_id);
// The desktop's submission: staff hand in under the given name; a pupil
// hands in as themselves, only to quizzes of courses they are actively
// enrolled in ("Quiz not found" otherwise).
Result<QuizResult> submit_quiz(db::Connection&, Caller const&, SubmitQuizInput const&);

// Review. A quiz's attempts, newest first; a pupil sees only their own.
Result<std::vector<QuizAttemptRow>> list_quiz_attempts(db::Connection&, Caller const&, std::string const& quiz_id);
// "Attempt not found". Stored answers that do not read as a list of answers
// show as none.
Result<QuizAttemptDetail> get_quiz_attempt_detail(db::Connection&, Caller const&, std::string const& attempt_id);
// "Score cannot be negative"; needs no database, so faces run it before
// they take the lock.
Result<Done> check_quiz_score(double score);
// The final score and feedback; the review is then complete. The refusal of
// `check_quiz_score`, "Attempt not found", "Score cannot exceed {maximum,
// one decimal}". The grade and the attempt read back are one step: a
// failure leaves the attempt as it was.
Result<QuizAttemptRow> grade_quiz_attempt(db::Connection&, Caller const&, GradeQuizAttemptInput const&);

class CommandTable;
void register_quiz_commands(CommandTable&);

} // namespace hv
