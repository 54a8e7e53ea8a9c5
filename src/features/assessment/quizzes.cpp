// Quizzes and their questions, attempts with their scoring, and the
// teacher's review and grade.
#include "features/assessment/quizzes.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/assessment/records.h"
#include "json/json.h"
#include "records/record_reader.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>

namespace hv {

// Stores quizzes, their questions and the attempts at them, and scores each attempt as it is
// handed in. Database rows pass through a reader that checks each column's kind into plain
// structs, which the JSON writers then turn into output. A quiz starts as a draft with a maximum
// of 0; adding a question recomputes that maximum, and publishing needs at least one question.
// Scoring settles what it can by itself and marks the rest as pending, until a teacher's grade
// completes the attempt. The functions that take a Caller limit themselves to that caller's
// school, while the static command functions near the end name the roles allowed and are bound to
// command names in the closing registration.
void write_json(json::Writer& w, QuizRow const& q)
{
    w.begin_object();
    json::field(w, "id", q.id);
    json::field(w, "course_id", q.course_id);
    json::field(w, "title", q.title);
    json::field(w, "description", q.description);
    json::field(w, "time_limit_minutes", q.time_limit_minutes);
    json::field(w, "max_points", q.max_points);
    json::field(w, "status", q.status);
    json::field(w, "question_count", q.question_count);
    json::field(w, "attempt_count", q.attempt_count);
    json::field(w, "created_at", q.created_at);
    w.end_object();
}

// The output includes `correct_index` and `correct_text`, so anything that carries a question row
// also carries its answers.
void write_json(json::Writer& w, QuizQuestionRow const& q)
{
    w.begin_object();
    json::field(w, "id", q.id);
    json::field(w, "quiz_id", q.quiz_id);
    json::field(w, "prompt", q.prompt);
    json::field(w, "kind", q.kind);
    json::field(w, "options", q.options);
    json::field(w, "correct_index", q.correct_index);
    json::field(w, "correct_text", q.correct_text);
    json::field(w, "points", q.points);
    json::field(w, "sort_order", q.sort_order);
    w.end_object();
}

void write_json(json::Writer& w, QuizDetail const& d)
{
    w.begin_object();
    json::field(w, "quiz", d.quiz);
    json::field(w, "questions", d.questions);
    w.end_object();
}

// Also shapes stored data: `grade_quiz_submission` saves the answers as JSON text in
// `answers_json`, and `parse_answers` reads them back. Renaming a field here therefore affects
// attempts already saved.
void write_json(json::Writer& w, QuizAnswerInput const& a)
{
    w.begin_object();
    json::field(w, "question_id", a.question_id);
    json::field(w, "selected_index", a.selected_index);
    json::field(w, "text_answer", a.text_answer);
    w.end_object();
}

void write_json(json::Writer& w, QuizResult const& r)
{
    w.begin_object();
    json::field(w, "score", r.score);
    json::field(w, "max_score", r.max_score);
    // A percentage such as 75, not the fraction 0.75.
    json::field(w, "percent", r.percent);
    json::field(w, "message", r.message);
    w.end_object();
}

void write_json(json::Writer& w, QuizAttemptRow const& a)
{
    w.begin_object();
    json::field(w, "id", a.id);
    json::field(w, "quiz_id", a.quiz_id);
    json::field(w, "student_name", a.student_name);
    json::field(w, "score", a.score);
    json::field(w, "max_score", a.max_score);
    json::field(w, "review_status", a.review_status);
    json::field(w, "feedback", a.feedback);
    json::field(w, "submitted_at", a.submitted_at);
    w.end_object();
}

// The questions are written with their answer key, next to the answers that were given.
void write_json(json::Writer& w, QuizAttemptDetail const& d)
{
    w.begin_object();
    json::field(w, "attempt", d.attempt);
    json::field(w, "questions", d.questions);
    json::field(w, "answers", d.answers);
    w.end_object();
}

namespace {

// A result row read by the kinds its columns should hold. Only imported
// data can carry a value of another kind; it fails the read in the
// database layer's words rather than passing as an empty text or a 0.
class StrictRow {
public:
    // Keeps a reference to the row and a view of the names, so both must outlive the reader.
    // `names` needs one entry per column read, in the order of the SELECT, because errors look the
    // name up by the same index.
    StrictRow(db::Row const& row, std::span<char const* const> names)
        : m_row(row)
        , m_names(names)
    {
    }

    // Looks only at the kind the value already holds and converts nothing: an integer 5 in a text
    // column is an error, not "5".
    Result<std::string> text(std::size_t i) const
    {
        if (auto const* v = std::get_if<std::string>(&m_row.values[i]))
            return *v;
        return wrong_kind(i);
    }
    // Only Null becomes an empty optional; any other kind that is not text still fails through
    // `text`.
    Result<std::optional<std::string>> opt_text(std::size_t i) const
    {
        if (m_row.is_null(i))
            return std::optional<std::string> {};
        HV_TRY(auto v, text(i));
        return std::optional<std::string> { std::move(v) };
    }
    // A real is refused even when it is whole, so 3.0 does not read as 3; `real` is the one reader
    // here that accepts two kinds.
    Result<std::int64_t> integer(std::size_t i) const
    {
        if (auto const* v = std::get_if<std::int64_t>(&m_row.values[i]))
            return *v;
        return wrong_kind(i);
    }
    Result<std::optional<std::int64_t>> opt_integer(std::size_t i) const
    {
        if (m_row.is_null(i))
            return std::optional<std::int64_t> {};
        HV_TRY(auto v, integer(i));
        return std::optional<std::int64_t> { v };
    }
    // A whole number in a REAL column reads as its value.
    Result<double> real(std::size_t i) const
    {
        if (auto const* v = std::get_if<double>(&m_row.values[i]))
            return *v;
        if (auto const* v = std::get_if<std::int64_t>(&m_row.values[i]))
            return static_cast<double>(*v);
        return wrong_kind(i);
    }

private:
    Error wrong_kind(std::size_t i) const
    {
        // Indexed by the alternative the value holds, so the order must stay that of `db::Value`.
        // An integer found in the title column of a quiz gives "Invalid column type Integer at
        // index: 2, name: title".
        static char const* const kinds[] = { "Null", "Integer", "Real", "Text" };
        return Error { std::string("Invalid column type ") + kinds[m_row.values[i].index()] + " at index: "
            + std::to_string(i) + ", name: " + m_names[i], ErrorKind::refused };
    }

    db::Row const& m_row;
    std::span<char const* const> m_names;
};

// The quiz with its counts; the school join keeps other schools' quizzes out.
constexpr char const* quiz_select
    = "SELECT q.id, q.course_id, q.title, q.description, q.time_limit_minutes, q.max_points, q.status,\n"
      "(SELECT COUNT(*) FROM quiz_questions qq WHERE qq.quiz_id = q.id) AS question_count,\n"
      "(SELECT COUNT(*) FROM quiz_attempts qa WHERE qa.quiz_id = q.id) AS attempt_count, q.created_at\n"
      "FROM quizzes q JOIN courses c ON c.id = q.course_id\n";
// Matches the columns of `quiz_select` position by position. The names serve error messages only;
// the reads in `quiz_from_row` go by index, so a new column means changing all three together.
constexpr char const* quiz_columns[] = { "id", "course_id", "title", "description", "time_limit_minutes", "max_points",
    "status", "question_count", "attempt_count", "created_at" };

// The first column of a wrong kind ends the read with its error, so a partly filled quiz is never
// returned.
Result<QuizRow> quiz_from_row(db::Row const& r)
{
    StrictRow row { r, quiz_columns };
    QuizRow quiz;
    HV_TRY(quiz.id, row.text(0));
    HV_TRY(quiz.course_id, row.text(1));
    HV_TRY(quiz.title, row.text(2));
    HV_TRY(quiz.description, row.opt_text(3));
    HV_TRY(quiz.time_limit_minutes, row.opt_integer(4));
    HV_TRY(quiz.max_points, row.real(5));
    HV_TRY(quiz.status, row.text(6));
    HV_TRY(quiz.question_count, row.integer(7));
    HV_TRY(quiz.attempt_count, row.integer(8));
    HV_TRY(quiz.created_at, row.text(9));
    return quiz;
}

// Follows the column order of the SELECT in `load_quiz_questions`. The names are the database's,
// so an error speaks of `options_json` although the struct's field is `options`.
constexpr char const* question_columns[] = { "id", "quiz_id", "prompt", "kind", "options_json", "correct_index",
    "correct_text", "points", "sort_order" };

Result<QuizQuestionRow> quiz_question_from_row(db::Row const& r)
{
    StrictRow row { r, question_columns };
    QuizQuestionRow question;
    // Read ahead of the other columns, so when several are of a wrong kind the error names this
    // one.
    HV_TRY(auto options_json, row.text(4));
    question.options = json::read_text_list(options_json);
    HV_TRY(question.id, row.text(0));
    HV_TRY(question.quiz_id, row.text(1));
    HV_TRY(question.prompt, row.text(2));
    HV_TRY(question.kind, row.text(3));
    HV_TRY(question.correct_index, row.integer(5));
    HV_TRY(question.correct_text, row.opt_text(6));
    HV_TRY(question.points, row.real(7));
    HV_TRY(question.sort_order, row.integer(8));
    return question;
}

// The question listing that the teacher's quiz view and the attempt review
// share; the caller has checked the quiz's school.
Result<std::vector<QuizQuestionRow>> load_quiz_questions(db::Connection& conn, std::string const& quiz_id)
{
    // `sort_order` is the number of questions the quiz had when this one was added, so ascending
    // order is the order of adding.
    HV_TRY(auto rows, conn.query("SELECT id, quiz_id, prompt, kind, options_json, correct_index, correct_text, points,\n"
                                 "sort_order FROM quiz_questions WHERE quiz_id = ?1 ORDER BY sort_order ASC",
                          { quiz_id }));
    std::vector<QuizQuestionRow> questions;
    questions.reserve(rows.size());
    for (auto const& r : rows) {
        // One unreadable question fails the whole list rather than being left out of it.
        HV_TRY(auto question, quiz_question_from_row(r));
        questions.push_back(std::move(question));
    }
    return questions;
}

// The join through quizzes to courses lets each user of this text add a condition on
// `c.school_id`. `answers_json` stays last, at index 8, where `get_quiz_attempt_detail` picks it
// up.
constexpr char const* attempt_select
    = "SELECT qa.id, qa.quiz_id, qa.student_name, qa.score, qa.max_score, qa.review_status, qa.feedback,\n"
      "qa.submitted_at, qa.answers_json\n"
      "FROM quiz_attempts qa JOIN quizzes q ON q.id = qa.quiz_id JOIN courses c ON c.id = q.course_id\n";
constexpr char const* attempt_columns[] = { "id", "quiz_id", "student_name", "score", "max_score", "review_status",
    "feedback", "submitted_at", "answers_json" };

// Reads columns 0 to 7 and leaves the answers at index 8 alone, so a damaged answers column does
// not stop an attempt from being listed.
Result<QuizAttemptRow> attempt_from_row(db::Row const& r)
{
    StrictRow row { r, attempt_columns };
    QuizAttemptRow attempt;
    HV_TRY(attempt.id, row.text(0));
    HV_TRY(attempt.quiz_id, row.text(1));
    HV_TRY(attempt.student_name, row.text(2));
    HV_TRY(attempt.score, row.real(3));
    HV_TRY(attempt.max_score, row.real(4));
    HV_TRY(attempt.review_status, row.text(5));
    HV_TRY(attempt.feedback, row.opt_text(6));
    HV_TRY(attempt.submitted_at, row.text(7));
    return attempt;
}

// The attempt of the caller's school; the database's error text when it
// cannot be read.
Result<QuizAttemptRow> read_attempt(db::Connection& conn, Caller const& caller, std::string const& attempt_id)
{
    // An attempt of another school gives no row, just as an unknown id does.
    HV_TRY(auto row, conn.query_row(std::string(attempt_select) + "WHERE qa.id = ?1 AND c.school_id = ?2",
                         { attempt_id, caller.school_id }));
    if (!row)
        return Error { "Query returned no rows", ErrorKind::not_found };
    return attempt_from_row(*row);
}

// Stored answers as a list of answer objects, or none at all.
std::vector<QuizAnswerInput> parse_answers(db::Value const& stored)
{
    auto const* text = std::get_if<std::string>(&stored);
    // Null or a number in the column counts as no answers, not as an error.
    if (!text)
        return {};
    auto value = json::parse(*text);
    if (!value.ok() || !value->is_array())
        return {};
    // One element that is not an object discards the whole list: an array of two answer objects
    // and the number 5 yields no answers, not two.
    for (auto const& item : *value) {
        if (!item.is_object())
            return {};
    }
    auto answers = read_value<std::vector<QuizAnswerInput>>(*value);
    if (!answers.ok())
        return {};
    return std::move(answers).value();
}

// A question as the scoring needs it.
struct AnswerKey {
    std::string id;
    std::string kind;
    // Compared only for questions whose kind is not "short_answer".
    std::int64_t correct_index = 0;
    // Compared only for short answers. Without it no given text can match, so every answer to the
    // question goes to review.
    std::optional<std::string> correct_text;
    double points = 0;
};
constexpr char const* answer_key_columns[] = { "id", "kind", "correct_index", "correct_text", "points" };

// Prompt, options and order are not selected for scoring, so a bad value in one of them cannot
// block a hand-in.
Result<AnswerKey> answer_key_from_row(db::Row const& r)
{
    StrictRow row { r, answer_key_columns };
    AnswerKey key;
    HV_TRY(key.id, row.text(0));
    HV_TRY(key.kind, row.text(1));
    HV_TRY(key.correct_index, row.integer(2));
    HV_TRY(key.correct_text, row.opt_text(3));
    HV_TRY(key.points, row.real(4));
    return key;
}

} // namespace

Result<QuizRow> create_quiz(db::Connection& conn, Caller const& caller, CreateQuizInput const& input)
{
    // Comes before the insert, so a course that fails the check gets no quiz row.
    HV_CHECK(check_course_in_school(conn, caller, input.course_id));
    // The id and the time are made here and bound to the INSERT below, whose literals 0 and
    // 'draft' repeat the values given here. That is why the struct can be returned without reading
    // the row back; a changed default must be changed in both places.
    QuizRow quiz { new_uuid(), input.course_id, std::string(trim(input.title)), input.description,
        input.time_limit_minutes, 0, "draft", 0, 0, now_rfc3339() };
    HV_CHECK(conn.execute("INSERT INTO quizzes (id, course_id, title, description, time_limit_minutes, max_points, "
                          "status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 'draft', ?6)",
        { quiz.id, quiz.course_id, quiz.title, db::value_of(quiz.description), db::value_of(quiz.time_limit_minutes),
            quiz.created_at }));
    return quiz;
}

// A course that is unknown or belongs to another school gives an empty list, not an error. One row
// of a wrong kind fails the whole list.
Result<std::vector<QuizRow>> list_quizzes(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    HV_TRY(auto rows, conn.query(std::string(quiz_select) + "WHERE q.course_id = ?1 AND c.school_id = ?2\n"
                                                            "ORDER BY q.created_at DESC",
                          { course_id, caller.school_id }));
    std::vector<QuizRow> quizzes;
    quizzes.reserve(rows.size());
    for (auto const& r : rows) {
        HV_TRY(auto quiz, quiz_from_row(r));
        quizzes.push_back(std::move(quiz));
    }
    return quizzes;
}

Result<Done> publish_quiz(db::Connection& conn, Caller const& caller, std::string const& quiz_id)
{
    // This count doubles as the school check: an unknown quiz, another school's quiz and a quiz
    // without questions all count 0 and get the same refusal.
    HV_TRY(auto count, conn.query_row("SELECT COUNT(*) FROM quiz_questions qq JOIN quizzes q ON q.id = qq.quiz_id\n"
                                      "JOIN courses c ON c.id = q.course_id WHERE qq.quiz_id = ?1 AND c.school_id = ?2",
                           { quiz_id, caller.school_id }));
    if (!count || count->integer(0) == 0)
        return Error { "Add at least one question before publishing", ErrorKind::refused };
    // The id alone is enough here, since the count above has shown that the quiz belongs to the
    // caller's school. Publishing a second time sets the same status again.
    HV_CHECK(conn.execute("UPDATE quizzes SET status = 'published' WHERE id = ?1", { quiz_id }));
    return Done {};
}

Result<QuizDetail> get_quiz_detail(db::Connection& conn, Caller const& caller, std::string const& quiz_id)
{
    HV_TRY(auto row, conn.query_row(std::string(quiz_select) + "WHERE q.id = ?1 AND c.school_id = ?2",
                         { quiz_id, caller.school_id }));
    if (!row)
        return Error { "Query returned no rows", ErrorKind::not_found };
    HV_TRY(auto quiz, quiz_from_row(*row));
    // `load_quiz_questions` checks no school itself, so it must come after the lookup above.
    HV_TRY(auto questions, load_quiz_questions(conn, quiz.id));
    return QuizDetail { std::move(quiz), std::move(questions) };
}

// Touches no database, so a command can refuse a bad question before it asks for a connection. The
// result goes on to `add_quiz_question`, which gives it its place.
Result<QuizQuestionRow> prepare_quiz_question(CreateQuizQuestionInput const& input)
{
    // Not trimmed: a kind with a space around it is no short answer.
    auto kind = lower_unicode(input.kind.value_or("mcq"));
    auto prompt = std::string(trim(input.prompt));
    // Only this exact kind, after lowering, is a short answer. Any other text, including one not
    // known here, must meet the rules for choices: two or more options and a valid index.
    if (kind == "short_answer") {
        if (prompt.empty())
            return Error { "Prompt is required", ErrorKind::refused };
    } else {
        if (input.options.size() < 2)
            return Error { "At least two options required", ErrorKind::refused };
        // With three options the valid indexes are 0 to 2. The size is cast to a signed type so
        // that both sides of the comparison are signed.
        if (input.correct_index < 0 || input.correct_index >= static_cast<std::int64_t>(input.options.size()))
            return Error { "Invalid correct answer index", ErrorKind::refused };
    }
    // The final 0 is a placeholder for `sort_order`, which is known only inside the transaction of
    // `add_quiz_question`.
    return QuizQuestionRow { new_uuid(), input.quiz_id, std::move(prompt), std::move(kind), input.options,
        input.correct_index, input.correct_text, input.points, 0 };
}

// Takes the question by value because it fills in `sort_order` and returns the finished row.
Result<QuizQuestionRow> add_quiz_question(db::Connection& conn, Caller const& caller, QuizQuestionRow question)
{
    // Must pass before anything is written, since the statements below name the quiz by id only.
    HV_CHECK(check_quiz_in_school(conn, caller, question.quiz_id));
    // Stored compactly, the texts as given.
    auto options_json = json::write_text_list(question.options);
    // The place, the question and the quiz's new maximum go in together: a
    // question stored beside a maximum that leaves it out, or numbered from
    // a count that could not be read, would misstate every attempt.
    return db::in_transaction(conn, [&]() -> Result<QuizQuestionRow> {
        HV_TRY(auto count, conn.query_row("SELECT COUNT(*) FROM quiz_questions WHERE quiz_id = ?1", { question.quiz_id }));
        if (!count)
            return Error { "Query returned no rows", ErrorKind::not_found };
        // The count before the insert is the next free place, starting at 0: a quiz with two
        // questions, at 0 and 1, gives the new one 2.
        question.sort_order = count->integer(0);
        HV_CHECK(conn.execute("INSERT INTO quiz_questions (id, quiz_id, prompt, kind, options_json, correct_index, "
                              "correct_text, points, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            { question.id, question.quiz_id, question.prompt, question.kind, options_json, question.correct_index,
                db::value_of(question.correct_text), question.points, question.sort_order }));
        // Runs after the insert, so the new points are included. Summing all the questions again,
        // rather than adding to the stored maximum, also corrects a maximum that had drifted.
        HV_TRY(auto total, conn.query_row("SELECT COALESCE(SUM(points), 0) FROM quiz_questions WHERE quiz_id = ?1",
                               { question.quiz_id }));
        if (!total)
            return Error { "Query returned no rows", ErrorKind::not_found };
        HV_CHECK(conn.execute("UPDATE quizzes SET max_points = ?1 WHERE id = ?2", { total->real(0), question.quiz_id }));
        return question;
    });
}

// Makes no check of school, role or enrolment; `submit_quiz` does that first. Without a
// `student_id` the attempt is saved under the name alone and linked to no account.
Result<QuizResult> grade_quiz_submission(db::Connection& conn, SubmitQuizInput const& input,
    std::optional<std::string> const& student_id)
{
    HV_TRY(auto rows, conn.query("SELECT id, kind, correct_index, correct_text, points FROM quiz_questions "
                                 "WHERE quiz_id = ?1",
                          { input.quiz_id }));
    // An unknown quiz and one without questions cannot be told apart here and get the same answer.
    if (rows.empty())
        return Error { "Quiz not found", ErrorKind::not_found };
    std::vector<AnswerKey> keys;
    keys.reserve(rows.size());
    double max_score = 0;
    for (auto const& r : rows) {
        HV_TRY(auto key, answer_key_from_row(r));
        // Each question counts towards the maximum whether it was answered or not. The sum comes
        // from the questions themselves, not from the quiz's stored `max_points`.
        max_score += key.points;
        keys.push_back(std::move(key));
    }

    double score = 0;
    bool needs_review = false;
    std::set<std::string> answered;
    for (auto const& answer : input.answers) {
        // An answer whose id matches no question of this quiz is skipped: it earns nothing and
        // asks for no review.
        auto key = std::find_if(keys.begin(), keys.end(), [&](AnswerKey const& k) { return k.id == answer.question_id; });
        // A second answer to one question must not earn its points twice.
        if (key == keys.end() || !answered.insert(key->id).second)
            continue;
        // The same split as in `prepare_quiz_question`: whatever is not a short answer is judged
        // by its index, all or nothing, and never needs review.
        if (key->kind != "short_answer") {
            if (answer.selected_index == key->correct_index)
                score += key->points;
            continue;
        }
        // A missing text and one of only spaces both end up empty. The trimmed view points into
        // the answer's own text, so nothing is copied.
        auto given = answer.text_answer ? trim(*answer.text_answer) : std::string_view {};
        // Letter case is ignored for ASCII only: " paris " matches "Paris", but "É" does not match
        // "é". Any other text, a blank one included, is left to the teacher rather than marked
        // wrong. A short-answer question with no entry in the list never gets here, so it does not
        // cause a review.
        if (!given.empty() && key->correct_text && ascii_iequals(given, trim(*key->correct_text)))
            score += key->points;
        else
            needs_review = true;
    }

    // Questions that are all worth 0 points would otherwise mean a division by zero; they give 0
    // percent. A score of 3 out of 4 gives 75.
    double percent = max_score > 0 ? score / max_score * 100 : 0;
    std::string review_status = needs_review ? "pending" : "complete";
    // The attempt keeps its own copy of the maximum, so questions added later do not change it.
    // The answers are saved as handed in, including repeated ones and those that matched no
    // question.
    HV_CHECK(conn.execute("INSERT INTO quiz_attempts (id, quiz_id, student_name, student_id, score, max_score, "
                          "answers_json, review_status, submitted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        { new_uuid(), input.quiz_id, std::string(trim(input.student_name)), db::value_of(student_id), score, max_score,
            json::to_text(input.answers), review_status, now_rfc3339() }));

    // The parenthesis is left open on purpose, because both messages close it: 3 of 4 points gives
    // "3.0/4.0 (75" here and "Score: 3.0/4.0 (75%)" in the end.
    auto numbers = format_fixed(score, 1) + "/" + format_fixed(max_score, 1) + " (" + format_fixed(percent, 0);
    auto message = needs_review ? "Auto score: " + numbers + "%) \u2014 teacher review pending" : "Score: " + numbers + "%)";
    return QuizResult { score, max_score, percent, std::move(message) };
}

Result<QuizResult> submit_quiz(db::Connection& conn, Caller const& caller, SubmitQuizInput const& input)
{
    // Besides checking the school, this yields the course id that the enrolment check needs.
    HV_TRY(auto course_id, check_quiz_in_school(conn, caller, input.quiz_id));
    // Staff hand in under the name in the input, and the attempt has no account, so it appears in
    // no pupil's own list.
    if (caller.user.role != Role::student)
        return grade_quiz_submission(conn, input, std::nullopt);
    // A pupil answers only in their own courses, and only as themselves.
    HV_TRY(auto enrolled, is_actively_enrolled(conn, course_id, caller.user.id));
    // Worded like a missing quiz, so the answer does not reveal that the quiz exists in a course
    // the pupil is not in.
    if (!enrolled)
        return Error { "Quiz not found", ErrorKind::not_found };
    // A copy, because the input is const. The account's name replaces whatever name was sent.
    auto own = input;
    own.student_name = caller.user.name;
    return grade_quiz_submission(conn, own, caller.user.id);
}

Result<std::vector<QuizAttemptRow>> list_quiz_attempts(db::Connection& conn, Caller const& caller,
    std::string const& quiz_id)
{
    // A pupil's list holds only the attempts linked to their account.
    db::Value pupil = db::Null {};
    if (caller.user.role == Role::student)
        pupil = caller.user.id;
    // With ?3 Null the condition is true for every row, so staff see all attempts. With a pupil's
    // id bound, a row whose `student_id` is Null does not match either, which leaves out attempts
    // that staff handed in by name.
    HV_TRY(auto rows, conn.query(std::string(attempt_select) + "WHERE qa.quiz_id = ?1 AND c.school_id = ?2\n"
                                                               "AND (?3 IS NULL OR qa.student_id = ?3)\n"
                                                               "ORDER BY qa.submitted_at DESC",
                          { quiz_id, caller.school_id, pupil }));
    std::vector<QuizAttemptRow> attempts;
    attempts.reserve(rows.size());
    for (auto const& r : rows) {
        HV_TRY(auto attempt, attempt_from_row(r));
        attempts.push_back(std::move(attempt));
    }
    return attempts;
}

Result<QuizAttemptDetail> get_quiz_attempt_detail(db::Connection& conn, Caller const& caller,
    std::string const& attempt_id)
{
    auto row = conn.query_row(std::string(attempt_select) + "WHERE qa.id = ?1 AND c.school_id = ?2",
        { attempt_id, caller.school_id });
    // A failed query keeps its own error. Only a missing row, or one with a value of a wrong kind,
    // becomes "Attempt not found" below.
    if (!row.ok())
        return row.failure();
    if (!row.value())
        return Error { "Attempt not found", ErrorKind::not_found };
    auto attempt = attempt_from_row(*row.value());
    if (!attempt.ok())
        return Error { "Attempt not found", ErrorKind::not_found };
    // Index 8 is `answers_json` in `attempt_select`. Unreadable answers leave an empty list, and
    // the attempt can still be opened and graded.
    auto answers = parse_answers(row.value()->values[8]);
    // These are the questions as they stand now, so one added after the attempt appears too, with
    // no answer. This must run before the next statement moves the attempt, because it uses the
    // attempt's `quiz_id`.
    HV_TRY(auto questions, load_quiz_questions(conn, attempt->quiz_id));
    return QuizAttemptDetail { std::move(attempt).value(), std::move(questions), std::move(answers) };
}

// The half of the range check that needs no database; zero is allowed. The upper limit depends on
// the attempt, so `grade_quiz_attempt` checks it.
Result<Done> check_quiz_score(double score)
{
    if (score < 0)
        return Error { "Score cannot be negative", ErrorKind::refused };
    return Done {};
}

Result<QuizAttemptRow> grade_quiz_attempt(db::Connection& conn, Caller const& caller, GradeQuizAttemptInput const& input)
{
    // Repeated here although the command has already checked it, so that the rule also holds for
    // callers that come straight to this function.
    HV_CHECK(check_quiz_score(input.score));
    // The grade and the attempt read back are one step: an error never
    // leaves a changed attempt behind.
    return db::in_transaction(conn, [&]() -> Result<QuizAttemptRow> {
        // Fetches the limit and proves the school at once, which is why the UPDATE below can go by
        // the attempt's id alone.
        auto found = conn.query_row("SELECT qa.max_score FROM quiz_attempts qa JOIN quizzes q ON q.id = qa.quiz_id\n"
                                    "JOIN courses c ON c.id = q.course_id WHERE qa.id = ?1 AND c.school_id = ?2",
            { input.attempt_id, caller.school_id });
        if (!found.ok())
            return found.failure();
        if (!found.value())
            return Error { "Attempt not found", ErrorKind::not_found };
        static constexpr char const* names[] = { "max_score" };
        auto max_score = StrictRow(*found.value(), names).real(0);
        // A stored maximum that is not a number leaves no limit to check against, so the attempt
        // is answered as missing.
        if (!max_score.ok())
            return Error { "Attempt not found", ErrorKind::not_found };
        // The limit is the maximum saved with the attempt, not the quiz's present one. A score
        // equal to it is accepted: with 4 stored, 4 passes and 4.5 gives "Score cannot exceed
        // 4.0".
        if (input.score > *max_score)
            return Error { "Score cannot exceed " + format_fixed(*max_score, 1), ErrorKind::refused };
        // The teacher's score replaces the automatic one rather than adding to it, and grading
        // without feedback clears earlier feedback. It works on attempts already complete as well,
        // so a grade can be changed.
        HV_CHECK(conn.execute("UPDATE quiz_attempts SET score = ?1, feedback = ?2, review_status = 'complete' "
                              "WHERE id = ?3",
            { input.score, db::value_of(input.feedback), input.attempt_id }));
        return read_attempt(conn, caller, input.attempt_id);
    });
}

// The desktop faces.
static Result<User> staff(AppState& app) { return require_role(app, { Role::admin, Role::teacher }); }

static Result<QuizRow> create_quiz_command(AppState& app, CreateQuizInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, create_quiz, input);
}

static Result<std::vector<QuizRow>> list_quizzes_command(AppState& app, std::string const& course_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_quizzes, course_id);
}

static Result<Done> publish_quiz_command(AppState& app, std::string const& quiz_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, publish_quiz, quiz_id);
}

static Result<QuizDetail> get_quiz_detail_command(AppState& app, std::string const& quiz_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, get_quiz_detail, quiz_id);
}

// Does its steps by hand instead of through `run_desktop_core`, because the question is checked
// between the role and the database: a caller without the role learns nothing about the input, and
// a bad question never reaches a connection.
static Result<QuizQuestionRow> add_quiz_question_command(AppState& app, CreateQuizQuestionInput const& input)
{
    HV_TRY(auto user, staff(app));
    HV_TRY(auto question, prepare_quiz_question(input));
    return in_active_school(app, std::move(user), [&](db::Connection& conn, Caller const& caller) {
        // The question is moved out of the enclosing function, so this callback can be run only
        // once.
        return add_quiz_question(conn, caller, std::move(question));
    });
}

// No page sends it: staff hand in for a pupil by name, a pupil for themselves.
static Result<QuizResult> submit_quiz_command(AppState& app, SubmitQuizInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher, Role::student }, submit_quiz, input);
}

// Open to pupils because the core narrows their list to their own attempts, and its rows hold
// neither answers nor questions.
static Result<std::vector<QuizAttemptRow>> list_quiz_attempts_command(AppState& app, std::string const& quiz_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher, Role::student }, list_quiz_attempts, quiz_id);
}

// Staff only: the review carries the answer key, and a pupil who may answer
// again and again would read it off a first attempt.
static Result<QuizAttemptDetail> get_quiz_attempt_detail_command(AppState& app, std::string const& attempt_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, get_quiz_attempt_detail, attempt_id);
}

static Result<QuizAttemptRow> grade_quiz_attempt_command(AppState& app, GradeQuizAttemptInput const& input)
{
    // The role comes first, then the score, then the database, in the same order as for adding a
    // question.
    HV_TRY(auto user, staff(app));
    HV_CHECK(check_quiz_score(input.score));
    return in_active_school(app, std::move(user), [&](db::Connection& conn, Caller const& caller) {
        return grade_quiz_attempt(conn, caller, input);
    });
}

// The command names and argument keys are what callers send, so changing one breaks them. Each
// `arg` type has to fit the parameter of its handler: plain ids come under keys such as "quizId",
// whole structs under "input".
void register_quiz_commands(CommandTable& t)
{
    t.add("create_quiz", create_quiz_command, arg<CreateQuizInput>("input"));
    t.add("list_quizzes", list_quizzes_command, arg<std::string>("courseId"));
    t.add("get_quiz_detail", get_quiz_detail_command, arg<std::string>("quizId"));
    t.add("add_quiz_question", add_quiz_question_command, arg<CreateQuizQuestionInput>("input"));
    t.add("publish_quiz", publish_quiz_command, arg<std::string>("quizId"));
    t.add("submit_quiz", submit_quiz_command, arg<SubmitQuizInput>("input"));
    t.add("list_quiz_attempts", list_quiz_attempts_command, arg<std::string>("quizId"));
    t.add("get_quiz_attempt_detail", get_quiz_attempt_detail_command, arg<std::string>("attemptId"));
    t.add("grade_quiz_attempt", grade_quiz_attempt_command, arg<GradeQuizAttemptInput>("input"));
}

} // namespace hv
