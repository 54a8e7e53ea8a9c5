// Quizzes: authoring, attempts with their scoring, and the teacher's review
// and grade, through the dispatcher and the shared scoring core on copies of
// the seeded database.
#include "features/assessment/quizzes.h"

#include "base/text.h"
#include "base/uuid.h"
#include "features/assessment/records.h"
#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "records/record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// A fresh app holding one course, with the demo teacher signed in. Members are initialised in
// declaration order, so `app` has to stay first: `course` and `teacher` are both made from it. The
// helpers send their commands as whoever is signed in at that moment, so a test that switches to a
// pupil has to switch back to `teacher` before it does staff work.
struct Scene {
    fixtures::TestApp app;
    std::string course = fixtures::add_course(app, "Maths");
    std::string teacher = fixtures::demo_user(app, "teacher");
    Scene() { fixtures::act_as(app, teacher); }

    // The title is raw JSON so it passes through unchanged. On failure the expectation is recorded
    // and an empty id comes back, so the test goes on to fail instead of reading a value that is
    // not there.
    std::string create(json title = "Quiz")
    {
        auto quiz = app.call("create_quiz", { { "input", { { "course_id", course }, { "title", title } } } });
        EXPECT_TRUE(quiz.ok()) << quiz.error();
        return quiz.ok() ? (*quiz)["id"].get<std::string>() : std::string {};
    }
    // Sends the fields untouched and hands back the raw result, so tests can use it for refusals.
    // `choice` and `short_answer` build on it but expect success.
    hv::Result<json> add(json fields)
    {
        return app.call("add_quiz_question", { { "input", std::move(fields) } });
    }
    // A choice question of `points` whose answer is the second option.
    std::string choice(std::string const& quiz, double points = 1)
    {
        // No `kind` is sent, so this helper also leans on the rule that a question without one is
        // stored as `mcq`.
        auto q = add({ { "quiz_id", quiz }, { "prompt", "Pick" }, { "options", { "a", "b" } }, { "correct_index", 1 },
            { "points", points } });
        EXPECT_TRUE(q.ok()) << q.error();
        return q.ok() ? (*q)["id"].get<std::string>() : std::string {};
    }
    // A null `correct_text` makes a question that no answer can match, so an answer to it goes to
    // the teacher for review. The index 0 is only filler, since it is not tested for this kind.
    std::string short_answer(std::string const& quiz, json correct_text, double points = 1)
    {
        auto q = add({ { "quiz_id", quiz }, { "prompt", "Say" }, { "kind", "short_answer" }, { "options", json::array() },
            { "correct_index", 0 }, { "correct_text", correct_text }, { "points", points } });
        EXPECT_TRUE(q.ok()) << q.error();
        return q.ok() ? (*q)["id"].get<std::string>() : std::string {};
    }
    // The name counts only when staff hand in the quiz. For a signed-in pupil the attempt carries
    // the name of the account, whatever is passed here.
    hv::Result<json> submit(std::string const& quiz, json answers, json name = "Ada")
    {
        return app.call("submit_quiz",
            { { "input", { { "quiz_id", quiz }, { "student_name", name }, { "answers", std::move(answers) } } } });
    }
    hv::Result<json> grade(std::string const& attempt, json score, json feedback = nullptr)
    {
        json input = { { "attempt_id", attempt }, { "score", score } };
        // A null feedback leaves the key out of the input instead of sending a null, which is how
        // the tests grade without feedback.
        if (!feedback.is_null())
            input["feedback"] = feedback;
        return app.call("grade_quiz_attempt", { { "input", input } });
    }
    // Results are compared as strings, which is why the queries append `|| ''` to counts and sums:
    // SQLite's concatenation turns the number into text, and a real keeps its decimal point, as in
    // 5.0.
    std::string text(std::string const& sql, hv::db::Params const& params = {})
    {
        return fixtures::query_text(app, sql, params);
    }
    std::string latest_attempt(std::string const& quiz)
    {
        // Orders by time alone, so attempts with the same timestamp have no defined order. A test
        // that needs one particular attempt must keep the times apart or have attempts that are
        // alike in what it checks.
        return text("SELECT id FROM quiz_attempts WHERE quiz_id = ?1 ORDER BY submitted_at DESC LIMIT 1", { quiz });
    }
};

// Leaves `text_answer` out altogether, so the answer also exercises the reading of a missing key.
// The index is JSON, so it may lie outside the options.
json choose(std::string const& question, json index)
{
    return { { "question_id", question }, { "selected_index", index } };
}

json say(std::string const& question, json text)
{
    return { { "question_id", question }, { "text_answer", text } };
}

// The keys of a reply object in the order they were written.
std::vector<std::string> keys_of(std::string const& text)
{
    std::vector<std::string> keys;
    // Plain `json` sorts its keys, so only `ordered_json` can show the order in which the reply
    // was written.
    auto const object = nlohmann::ordered_json::parse(text);
    for (auto const& item : object.items())
        keys.push_back(item.key());
    return keys;
}

std::string upper(std::string text)
{
    // The character is taken as unsigned because `std::toupper` is undefined for negative values
    // other than EOF, which a plain `char` may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A quiz of a school the teacher does not belong to, with one question.
struct Elsewhere {
    // `quiz` is built from `course`, so the two must stay declared in this order. Both ids below
    // are drawn before the constructor body uses them.
    std::string course;
    std::string quiz;
    std::string question = hv::new_uuid();
    std::string attempt = hv::new_uuid();
    explicit Elsewhere(fixtures::TestApp& app)
        : course(fixtures::add_course(app, "Far", fixtures::add_school(app, "North")))
        , quiz(fixtures::add_quiz(app, course))
    {
        // Written straight to the database, since the signed-in teacher is refused when adding to
        // this quiz. With a question in place, a refusal to publish it cannot be put down to an
        // empty quiz.
        fixtures::exec(app, "INSERT INTO quiz_questions (id, quiz_id, prompt, kind, options_json, correct_index, points) "
                            "VALUES (?1, ?2, 'Far', 'mcq', '[\"a\",\"b\"]', 0, 2)",
            { question, quiz });
        // The score of 1 out of 2 leaves room for a valid grade, so when a grade of 1 is refused
        // later, the limit on the score is not the cause.
        fixtures::exec(app, "INSERT INTO quiz_attempts (id, quiz_id, student_name, score, max_score, submitted_at) "
                            "VALUES (?1, ?2, 'Far pupil', 1, 2, '2026-01-02T00:00:00+00:00')",
            { attempt, quiz });
    }
};

} // namespace

TEST(QuizCommands, RefuseOtherRolesAndNobody)
{
    Scene s;
    auto quiz = s.create();
    json input = { { "quiz_id", quiz }, { "student_name", "Ada" }, { "answers", json::array() } };
    // Several of these inputs would also be refused for their content, such as the blank prompt,
    // the attempt `x` and the score of -1. The role therefore has to be checked before the
    // content, or another message would come back.
    json const staff_calls[] = {
        { "create_quiz", { { "input", { { "course_id", s.course }, { "title", "T" } } } } },
        { "list_quizzes", { { "courseId", s.course } } },
        { "publish_quiz", { { "quizId", quiz } } },
        { "get_quiz_detail", { { "quizId", quiz } } },
        { "add_quiz_question",
            { { "input", { { "quiz_id", quiz }, { "prompt", "" }, { "kind", "short_answer" }, { "options", json::array() },
                              { "correct_index", 0 }, { "points", 1 } } } } },
        { "get_quiz_attempt_detail", { { "attemptId", "x" } } },
        { "grade_quiz_attempt", { { "input", { { "attempt_id", "x" }, { "score", -1 } } } } },
    };
    fixtures::expect_refused(s.app, staff_calls, fixtures::staff_only);

    // Pupils may use these two commands, so they are kept apart from the staff calls and only a
    // parent and a signed-out caller are expected to be refused.
    json const pupil_calls[] = {
        { "submit_quiz", { { "input", input } } },
        { "list_quiz_attempts", { { "quizId", quiz } } },
    };
    // A null role stands for nobody signed in, which has its own message.
    fixtures::Refusal const refused[] = { { nullptr, "Not authenticated" }, { "parent", "Access denied" } };
    fixtures::expect_refused(s.app, pupil_calls, refused);
    // The one quiz is the one made at the start of the test, so the refused calls added none.
    EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM quizzes WHERE course_id = ?1", { s.course }), "1");
    EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM quiz_questions WHERE quiz_id = ?1", { quiz }), "0");
}

TEST(QuizCommands, ReadTheirArgumentsByKey)
{
    Scene s;
    // The message names both the command and the missing key, and the whole text is fixed here.
    EXPECT_EQ(s.app.call("publish_quiz").error(),
        "invalid args `quizId` for command `publish_quiz`: command publish_quiz missing required key quizId");
    // `rfind(prefix, 0) == 0` asks whether the text starts with the prefix. The rest of the
    // message is left open.
    EXPECT_EQ(s.app.call("list_quizzes", { { "courseId", nullptr } }).error().rfind("invalid args `courseId`", 0), 0u);
    EXPECT_EQ(s.app.call("grade_quiz_attempt", { { "input", { { "attempt_id", "a" } } } }).error(),
        "invalid args `input` for command `grade_quiz_attempt`: missing field `score`");
    // JSON 1.0 is a floating-point number and is refused as an index although it is whole. The
    // quiz `q` does not exist either, so the input is read in full before any quiz is looked up.
    EXPECT_EQ(s.submit("q", { { { "question_id", "x" }, { "selected_index", 1.0 } } }).error().rfind("invalid args `input`", 0), 0u);
}

TEST(CreateQuiz, StoresADraftWorthNothing)
{
    Scene s;
    // `call_text` keeps the reply as it was written. The key order and the form of the numbers can
    // only be checked on that text, as parsing into `json` loses them.
    auto reply = s.app.call_text("create_quiz",
        { { "input", { { "course_id", s.course }, { "title", "  Fractions \t" }, { "description", "  as typed " } } } });
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(keys_of(*reply), (std::vector<std::string> { "id", "course_id", "title", "description", "time_limit_minutes",
                                   "max_points", "status", "question_count", "attempt_count", "created_at" }));
    auto quiz = json::parse(*reply);
    EXPECT_EQ(quiz["course_id"], s.course);
    EXPECT_EQ(quiz["title"], "Fractions");
    // Only the title is trimmed. The description keeps its outer blanks.
    EXPECT_EQ(quiz["description"], "  as typed ");
    EXPECT_EQ(quiz["time_limit_minutes"], nullptr);
    EXPECT_EQ(quiz["max_points"], 0.0);
    EXPECT_EQ(quiz["status"], "draft");
    EXPECT_EQ(quiz["question_count"], 0);
    EXPECT_EQ(quiz["attempt_count"], 0);
    // `json` treats 0 and 0.0 as equal, so the comparison above would accept either. Searching the
    // text makes sure that the reply writes a real number.
    EXPECT_NE(reply->find("\"max_points\":0.0"), std::string::npos);
    EXPECT_EQ(s.text("SELECT title || '|' || max_points || '|' || status FROM quizzes WHERE id = ?1", { quiz["id"].get<std::string>() }),
        "Fractions|0.0|draft");

    auto blank = s.app.call("create_quiz",
        { { "input", { { "course_id", s.course }, { "title", "   " }, { "time_limit_minutes", 20 } } } });
    ASSERT_TRUE(blank.ok()) << blank.error();
    // A title of nothing but blanks is accepted and stored as an empty string, not refused.
    EXPECT_EQ((*blank)["title"], "");
    EXPECT_EQ((*blank)["time_limit_minutes"], 20);

    Elsewhere far(s.app);
    // An unknown course and a course of another school get the same message.
    for (auto const& course : { std::string("nope"), far.course }) {
        SCOPED_TRACE(course);
        auto refused = s.app.call("create_quiz", { { "input", { { "course_id", course }, { "title", "T" } } } });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Course not found");
    }
    // The one quiz is the one `Elsewhere` put there itself.
    EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM quizzes WHERE course_id = ?1", { far.course }), "1");
    // The time limit must be a whole number: 1.5 is refused while the input is being read, before
    // a quiz is stored.
    EXPECT_EQ(s.app.call("create_quiz", { { "input", { { "course_id", s.course }, { "title", "T" }, { "time_limit_minutes", 1.5 } } } })
                  .error()
                  .rfind("invalid args `input`", 0),
        0u);
}

TEST(AddQuizQuestion, RefusesUnfitQuestionsBeforeTheDatabase)
{
    Scene s;
    auto quiz = s.create();
    struct Case {
        char const* why;
        json fields;
        char const* message;
    };
    // Builds the full input around the four fields that vary. A null `kind` leaves the key out,
    // which is not the same case as sending a kind that is unknown.
    auto question = [&](json kind, json prompt, json options, json index) {
        json fields = { { "quiz_id", quiz }, { "prompt", prompt }, { "options", options }, { "correct_index", index },
            { "points", 1 } };
        if (!kind.is_null())
            fields["kind"] = kind;
        return fields;
    };
    // The kind decides which checks apply. Once lowered, exactly `short_answer` needs a prompt,
    // and a no-break space counts as blank. Any other kind needs two options and then an index
    // within them, so with two options 0 and 1 pass while 2 and -1 do not. The blank prompt beside
    // a single option gets the message about options.
    Case const cases[] = {
        { "short answer with a blank prompt", question("short_answer", " \u00a0\n", json::array(), 0), "Prompt is required" },
        { "kind in mixed case is a short answer", question("Short_Answer", "", json::array(), 0), "Prompt is required" },
        { "one option, blank prompt too", question(nullptr, " ", { "only" }, 0), "At least two options required" },
        { "a kind with a space is no short answer", question(" short_answer", "Why?", json::array(), 0),
            "At least two options required" },
        { "other kinds need options", question("essay", "Why?", { "x" }, 0), "At least two options required" },
        { "index past the end", question("mcq", "Pick", { "a", "b" }, 2), "Invalid correct answer index" },
        { "negative index", question(nullptr, "Pick", { "a", "b" }, -1), "Invalid correct answer index" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.add(c.fields);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
    EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM quiz_questions WHERE quiz_id = ?1", { quiz }), "0");

    // From here on taking the database lock fails. The unfit question still gets its own message,
    // so it was refused before the lock was tried, while the sound question gets as far as the
    // lock error.
    fixtures::poison_database(s.app);
    EXPECT_EQ(s.add(cases[0].fields).error(), "Prompt is required");
    EXPECT_EQ(s.add(question(nullptr, "Pick", { "a", "b" }, 1)).error(), "poisoned lock: another task failed inside");
}

TEST(AddQuizQuestion, NumbersQuestionsAndSumsTheirPoints)
{
    Scene s;
    auto quiz = s.create();
    // `max_points` is the total of the quiz after the case has been added, not the points of that
    // question, so the cases depend on their order.
    struct Case {
        char const* why;
        json fields;
        char const* kind;
        char const* stored_options;
        char const* max_points;
    };
    // The points run 1, then 1 + 2.5 = 3.5, then 3.5 + 0 = 3.5, then 3.5 - 1 = 2.5, so zero and
    // negative points are accepted and counted. Choices may have blank prompts and blank options.
    // The short answer passes with one option and index 9, because neither is checked for that
    // kind.
    Case const cases[] = {
        { "no kind is a choice, blank options count and are kept",
            { { "prompt", "  " }, { "options", { "", "  b ", "c" } }, { "correct_index", 0 }, { "points", 1 } }, "mcq",
            R"(["","  b ","c"])", "1.0" },
        { "capitals are lowered",
            { { "prompt", "Pick" }, { "kind", "MCQ" }, { "options", { "a\"q", "\u00e9" } }, { "correct_index", 1 },
                { "points", 2.5 } },
            "mcq", "[\"a\\\"q\",\"\u00e9\"]", "3.5" },
        { "full Unicode lowering", { { "prompt", "P" }, { "kind", "\u00c9SSAY" }, { "options", { "a", "b" } }, { "correct_index", 0 }, { "points", 0 } },
            "\u00e9ssay", R"(["a","b"])", "3.5" },
        { "short answer without a correct text, options kept untested",
            { { "prompt", " Capital? " }, { "kind", "short_answer" }, { "options", { "x" } }, { "correct_index", 9 },
                { "points", -1 } },
            "short_answer", R"(["x"])", "2.5" },
    };
    std::int64_t order = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto fields = c.fields;
        fields["quiz_id"] = quiz;
        auto reply = s.app.call_text("add_quiz_question", { { "input", fields } });
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(keys_of(*reply), (std::vector<std::string> { "id", "quiz_id", "prompt", "kind", "options",
                                       "correct_index", "correct_text", "points", "sort_order" }));
        auto question = json::parse(*reply);
        EXPECT_EQ(question["kind"], c.kind);
        // The expected prompt is worked out with the same trim helper, so the prompt of two blanks
        // comes back empty. The options on the next line are compared untrimmed.
        EXPECT_EQ(question["prompt"], std::string(hv::trim(fields["prompt"].get<std::string>())));
        EXPECT_EQ(question["options"], fields["options"]);
        // Places start at 0 and rise by one with each question.
        EXPECT_EQ(question["sort_order"], order++);
        // Compares the column as raw text: compact JSON without spaces between items, quotes
        // escaped, and letters beyond ASCII written as themselves instead of as escapes.
        EXPECT_EQ(s.text("SELECT options_json FROM quiz_questions WHERE id = ?1", { question["id"].get<std::string>() }), c.stored_options);
        EXPECT_EQ(s.text("SELECT max_points || '' FROM quizzes WHERE id = ?1", { quiz }), c.max_points);
    }
    auto detail = s.app.call("get_quiz_detail", { { "quizId", quiz } });
    ASSERT_TRUE(detail.ok()) << detail.error();
    ASSERT_EQ((*detail)["questions"].size(), 4u);
    // The last case sent no correct text, which reads back as null and not as an empty string.
    EXPECT_EQ((*detail)["questions"][3]["correct_text"], nullptr);
    EXPECT_EQ((*detail)["questions"][3]["correct_index"], 9);
    EXPECT_EQ((*detail)["quiz"]["question_count"], 4);

    Elsewhere far(s.app);
    for (auto const& id : { std::string("nope"), far.quiz }) {
        SCOPED_TRACE(id);
        auto refused = s.add({ { "quiz_id", id }, { "prompt", "P" }, { "options", { "a", "b" } }, { "correct_index", 0 },
            { "points", 1 } });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Quiz not found");
    }
    // The question that `Elsewhere` inserted is still the only one.
    EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM quiz_questions WHERE quiz_id = ?1", { far.quiz }), "1");
}

TEST(AddQuizQuestion, QuestionAndMaximumAreWrittenTogether)
{
    Scene s;
    auto quiz = s.create();
    s.choice(quiz, 2);
    // Makes the second half of the work fail: the trigger aborts any update that names
    // `max_points`. Adding a question has to write both the question and the new maximum, so this
    // shows whether the first is undone with the second.
    fixtures::exec(s.app, "CREATE TRIGGER keep_max BEFORE UPDATE OF max_points ON quizzes "
                          "BEGIN SELECT RAISE(ABORT, 'maximum is locked'); END");
    auto reply = s.add({ { "quiz_id", quiz }, { "prompt", "P" }, { "options", { "a", "b" } }, { "correct_index", 0 },
        { "points", 3 } });
    ASSERT_FALSE(reply.ok());
    // The database's own message reaches the caller unchanged.
    EXPECT_EQ(reply.error(), "maximum is locked");
    // Only the question worth 2 from the start is left. Without a shared transaction the count
    // could be 2 while the maximum still said 2.0.
    EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM quiz_questions WHERE quiz_id = ?1", { quiz }), "1");
    EXPECT_EQ(s.text("SELECT max_points || '' FROM quizzes WHERE id = ?1", { quiz }), "2.0");

    // The next question takes the place the failed one did not keep.
    fixtures::exec(s.app, "DROP TRIGGER keep_max");
    auto next = s.add({ { "quiz_id", quiz }, { "prompt", "P" }, { "options", { "a", "b" } }, { "correct_index", 0 },
        { "points", 3 } });
    ASSERT_TRUE(next.ok()) << next.error();
    // The first question holds place 0, so this one gets 1 and no gap is left. The maximum becomes
    // 2 + 3 = 5.
    EXPECT_EQ((*next)["sort_order"], 1);
    EXPECT_EQ(s.text("SELECT max_points || '' FROM quizzes WHERE id = ?1", { quiz }), "5.0");
}

TEST(PublishQuiz, NeedsAQuestionOfTheSchool)
{
    Scene s;
    auto quiz = s.create();
    Elsewhere far(s.app);
    // Three different reasons share one message: a quiz without questions, an id that does not
    // exist, and a quiz of another school that does have a question.
    for (auto const& id : { quiz, std::string("nope"), far.quiz }) {
        SCOPED_TRACE(id);
        auto refused = s.app.call("publish_quiz", { { "quizId", id } });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Add at least one question before publishing");
    }
    EXPECT_EQ(s.text("SELECT status FROM quizzes WHERE id = ?1", { far.quiz }), "draft");
    EXPECT_EQ(s.text("SELECT status FROM quizzes WHERE id = ?1", { quiz }), "draft");

    s.choice(quiz);
    // Success is answered with a bare `null`. Publishing a quiz that is already published succeeds
    // in the same way.
    EXPECT_EQ(s.app.call_text("publish_quiz", { { "quizId", quiz } }).value(), "null");
    EXPECT_EQ(s.app.call_text("publish_quiz", { { "quizId", quiz } }).value(), "null");
    // Publishing does not ask for a draft: a closed quiz goes back to published.
    fixtures::exec(s.app, "UPDATE quizzes SET status = 'closed' WHERE id = ?1", { quiz });
    ASSERT_TRUE(s.app.call("publish_quiz", { { "quizId", quiz } }).ok());
    EXPECT_EQ(s.text("SELECT status FROM quizzes WHERE id = ?1", { quiz }), "published");
}

TEST(ListQuizzes, CountsEachQuestionAndAttemptOnceNewestFirst)
{
    Scene s;
    auto older = s.create("Older");
    // Pushes the first quiz far into the past, since two quizzes made in quick succession could
    // carry the same time and leave their order open.
    fixtures::exec(s.app, "UPDATE quizzes SET created_at = '2020-01-01T00:00:00+00:00' WHERE id = ?1", { older });
    auto quiz = s.create("Newer");
    // Three questions and two attempts are chosen so that a careless join would show: joining both
    // tables to the quiz gives 3 x 2 = 6 rows, and both counts would then read 6.
    for (int i = 0; i < 3; ++i)
        s.choice(quiz);
    fixtures::add_quiz_attempt(s.app, quiz);
    fixtures::add_quiz_attempt(s.app, quiz);
    Elsewhere far(s.app);

    auto list = s.app.call("list_quizzes", { { "courseId", s.course } });
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["id"], quiz);
    EXPECT_EQ((*list)[0]["question_count"], 3);
    EXPECT_EQ((*list)[0]["attempt_count"], 2);
    EXPECT_EQ((*list)[0]["max_points"], 3.0);
    EXPECT_EQ((*list)[1]["id"], older);
    EXPECT_EQ((*list)[1]["question_count"], 0);
    EXPECT_EQ((*list)[1]["attempt_count"], 0);

    // Listing a course that is unknown or belongs to another school gives an empty list, whereas
    // creating a quiz there gives an error.
    for (auto const& course : { std::string("nope"), far.course }) {
        SCOPED_TRACE(course);
        EXPECT_EQ(s.app.call("list_quizzes", { { "courseId", course } }).value(), json::array());
    }
}

TEST(GetQuizDetail, AnswerKeyIncludedAndStrictColumns)
{
    Scene s;
    auto quiz = s.create();
    auto first = s.choice(quiz, 2);
    auto second = s.short_answer(quiz, "Paris");
    auto text = s.app.call_text("get_quiz_detail", { { "quizId", quiz } });
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(keys_of(*text), (std::vector<std::string> { "quiz", "questions" }));
    auto detail = json::parse(*text);
    // The choice is worth 2 and the short answer 1, its default.
    EXPECT_EQ(detail["quiz"]["max_points"], 3.0);
    ASSERT_EQ(detail["questions"].size(), 2u);
    EXPECT_EQ(detail["questions"][0]["id"], first);
    EXPECT_EQ(detail["questions"][0]["correct_index"], 1);
    EXPECT_EQ(detail["questions"][1]["id"], second);
    EXPECT_EQ(detail["questions"][1]["correct_text"], "Paris");

    Elsewhere far(s.app);
    // A quiz outside the school is answered exactly like a missing one, here with the database
    // layer's message for an empty result.
    for (auto const& id : { std::string("nope"), far.quiz }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(s.app.call("get_quiz_detail", { { "quizId", id } }).error(), "Query returned no rows");
    }

    struct Case {
        char const* why;
        char const* update;
        std::optional<std::string> message; // none: the read succeeds with no options
    };
    // Damaged options are forgiven and read as an empty list, while points or an order of the
    // wrong type fail the whole read. The index in those messages is the position of the column in
    // the query, so rearranging the selected columns changes the text expected here.
    Case const cases[] = {
        { "options not JSON", "options_json = '[\"a\",'", std::nullopt },
        { "options not a list", "options_json = '{\"a\":1}'", std::nullopt },
        { "an option that is no text", "options_json = '[\"a\",2]'", std::nullopt },
        { "points that are text", "points = 'lots'", "Invalid column type Text at index: 7, name: points" },
        { "an order that is not whole", "sort_order = 1.5", "Invalid column type Real at index: 8, name: sort_order" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case damages the same question inside a savepoint, so the next one starts from
        // sound data.
        fixtures::exec(s.app, "SAVEPOINT broken");
        fixtures::exec(s.app, std::string("UPDATE quiz_questions SET ") + c.update + " WHERE id = ?1", { first });
        auto read = s.app.call("get_quiz_detail", { { "quizId", quiz } });
        // The damage is undone before anything is checked, so a failed assertion cannot leave it
        // behind. `ROLLBACK TO` keeps the savepoint open, which is why it still has to be
        // released.
        fixtures::exec(s.app, "ROLLBACK TO broken");
        fixtures::exec(s.app, "RELEASE broken");
        if (c.message) {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error(), *c.message);
            continue;
        }
        ASSERT_TRUE(read.ok()) << read.error();
        // One element that is not text empties the whole list, so the good option `a` is not kept
        // on its own.
        EXPECT_EQ((*read)["questions"][0]["options"], json::array());
    }
}

// Scoring through the shared core, as the class hub calls it.
TEST(GradeQuizSubmission, ScoresEachKindOfQuestion)
{
    Scene s;
    auto quiz = s.create();
    // The four questions are worth 2 + 1 + 1 + 0.5 = 4.5, the maximum in every message below.
    // Changing the points of one question changes the percentages of all the cases.
    auto pick = s.choice(quiz, 2); // right answer: 1
    auto city = s.short_answer(quiz, "  Paris ", 1);
    auto open = s.short_answer(quiz, nullptr, 1);
    auto isle = s.short_answer(quiz, "\u00c9ire", 0.5);
    // `score` is what the core can award by itself, and `status` tells whether a teacher still has
    // to look. The message shows a whole percentage: 2 / 4.5 is 44.4 and shows as 44, 3 / 4.5 is
    // 66.7 and shows as 67.
    struct Case {
        char const* why;
        json answers;
        double score;
        char const* status;
        char const* message;
    };
    // Only a short answer that was handed in and did not match leads to a review, even when it is
    // blank. A wrong choice or an unanswered question does not. The first answer to a question
    // decides, for the score and for the review alike. In the last case 0.5 + 1 + 2 = 3.5 is
    // scored, the open question adds nothing, and its answer makes the attempt pending.
    Case const cases[] = {
        { "no answers", json::array(), 0, "complete", "Score: 0.0/4.5 (0%)" },
        { "choice right", { choose(pick, 1) }, 2, "complete", "Score: 2.0/4.5 (44%)" },
        { "choice wrong", { choose(pick, 0) }, 0, "complete", "Score: 0.0/4.5 (0%)" },
        { "choice without an index", { { { "question_id", pick } } }, 0, "complete", "Score: 0.0/4.5 (0%)" },
        { "choice outside the options", { choose(pick, 7) }, 0, "complete", "Score: 0.0/4.5 (0%)" },
        { "choice answered with text only", { say(pick, "1") }, 0, "complete", "Score: 0.0/4.5 (0%)" },
        { "short answer with blanks and ASCII case", { say(city, "\t pARIS\u00a0") }, 1, "complete", "Score: 1.0/4.5 (22%)" },
        { "short answer wrong", { say(city, "Lyon") }, 0, "pending",
            "Auto score: 0.0/4.5 (0%) \u2014 teacher review pending" },
        { "short answer blank", { say(city, "  ") }, 0, "pending", "Auto score: 0.0/4.5 (0%) \u2014 teacher review pending" },
        { "short answer without text", { { { "question_id", city } } }, 0, "pending",
            "Auto score: 0.0/4.5 (0%) \u2014 teacher review pending" },
        { "no correct text even for the right words", { say(open, "anything") }, 0, "pending",
            "Auto score: 0.0/4.5 (0%) \u2014 teacher review pending" },
        { "case beyond ASCII must match", { say(isle, "\u00e9ire") }, 0, "pending",
            "Auto score: 0.0/4.5 (0%) \u2014 teacher review pending" },
        { "letters beyond ASCII matched exactly, ASCII case ignored", { say(isle, "\u00c9IRE") }, 0.5, "complete",
            "Score: 0.5/4.5 (11%)" },
        { "unknown question", { choose("nope", 1), say("nope", "Paris") }, 0, "complete", "Score: 0.0/4.5 (0%)" },
        { "question ids are case-sensitive", { choose(upper(pick), 1) }, 0, "complete",
            "Score: 0.0/4.5 (0%)" },
        { "only the first of repeated answers counts (wrong first)", { choose(pick, 0), choose(pick, 1) }, 0, "complete",
            "Score: 0.0/4.5 (0%)" },
        { "only the first of repeated answers counts (right first)", { choose(pick, 1), choose(pick, 1) }, 2, "complete",
            "Score: 2.0/4.5 (44%)" },
        { "a repeated wrong short answer after a right one is no review", { say(city, "paris"), say(city, "Rome") }, 1,
            "complete", "Score: 1.0/4.5 (22%)" },
        { "unanswered short answers leave no review", { choose(pick, 1), say(city, "Paris") }, 3, "complete",
            "Score: 3.0/4.5 (67%)" },
        { "everything", { say(isle, "\u00c9ire"), say(open, "mine"), say(city, "PARIS"), choose(pick, 1) }, 3.5,
            "pending", "Auto score: 3.5/4.5 (78%) \u2014 teacher review pending" },
    };
    // The core works on a connection and not through the dispatcher, so the test takes the lock
    // itself and keeps it to the end. The checks in the loop go through `conn` for the same
    // reason.
    auto db = s.app.state().db.lock();
    ASSERT_TRUE(db.ok());
    auto& conn = db.value().conn();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Reads the answers into the typed form the core takes. The missing keys in the cases are
        // legal here and become empty optionals.
        auto answers = hv::read_value<std::vector<hv::QuizAnswerInput>>(c.answers);
        ASSERT_TRUE(answers.ok()) << answers.error();
        // The last argument is the pupil's account. Without one the attempt is stored under the
        // typed name, trimmed, and `student_id` stays null.
        auto result = hv::grade_quiz_submission(conn, { quiz, "  Ada \n", *answers }, std::nullopt);
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->score, c.score);
        EXPECT_EQ(result->max_score, 4.5);
        // The percentage in the result is not rounded, unlike the one in the message, so it is
        // compared with a tolerance for the last bits of the division.
        EXPECT_DOUBLE_EQ(result->percent, c.score / 4.5 * 100);
        EXPECT_EQ(result->message, c.message);
        // All the cases hand in to the same quiz, so the newest row is picked by `rowid`, which
        // does not depend on the clock the way `submitted_at` does.
        auto stored = conn.query_row("SELECT student_name, student_id, score, max_score, review_status, answers_json, "
                                     "feedback FROM quiz_attempts WHERE quiz_id = ?1 ORDER BY rowid DESC LIMIT 1",
            { quiz });
        ASSERT_TRUE(stored.ok() && stored.value());
        auto const& row = *stored.value();
        EXPECT_EQ(row.text(0), "Ada");
        EXPECT_TRUE(row.is_null(1));
        EXPECT_EQ(row.real(2), c.score);
        EXPECT_EQ(row.real(3), 4.5);
        EXPECT_EQ(row.text(4), c.status);
        EXPECT_TRUE(row.is_null(6));
        // Every answer is kept as sent, every key written, in order.
        json expected = json::array();
        for (auto const& a : c.answers) {
            // `value` with an empty `json` gives null for a key the case left out, which is how
            // the stored answers must show it. Unknown questions and repeated answers are expected
            // too, although they score nothing.
            expected.push_back({ { "question_id", a["question_id"] }, { "selected_index", a.value("selected_index", json()) },
                { "text_answer", a.value("text_answer", json()) } });
        }
        EXPECT_EQ(json::parse(row.text(5)), expected);
    }
}

TEST(GradeQuizSubmission, StoresCompactAnswersAndRefusesQuizzesWithoutQuestions)
{
    Scene s;
    auto quiz = s.create();
    auto pick = s.choice(quiz, 2);
    auto empty = s.create();
    auto worthless = s.create();
    auto db = s.app.state().db.lock();
    ASSERT_TRUE(db.ok());
    auto& conn = db.value().conn();

    hv::SubmitQuizInput input { quiz, "Ada", { { pick, 1, std::nullopt }, { "stray", std::nullopt, " keep  me " } } };
    ASSERT_TRUE(hv::grade_quiz_submission(conn, input, std::nullopt).ok());
    auto stored = conn.query_row("SELECT answers_json FROM quiz_attempts WHERE quiz_id = ?1", { quiz });
    ASSERT_TRUE(stored.ok() && stored.value());
    // Compared as raw text to fix the key order, the written nulls and the lack of spaces between
    // items. The stray answer is kept with its blanks untouched.
    EXPECT_EQ(stored.value()->text(0), R"([{"question_id":")" + pick
            + R"(","selected_index":1,"text_answer":null},{"question_id":"stray","selected_index":null,"text_answer":" keep  me "}])");

    // The last id is the real one with a leading blank, so ids are matched as given, without
    // trimming. A quiz that exists but has no questions is also reported as not found.
    for (auto const& id : { empty, std::string("nope"), " " + quiz }) {
        SCOPED_TRACE(id);
        auto refused = hv::grade_quiz_submission(conn, { id, "Ada", {} }, std::nullopt);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Quiz not found");
    }

    // A quiz worth nothing scores nothing, without dividing by zero.
    ASSERT_TRUE(conn.execute("INSERT INTO quiz_questions (id, quiz_id, prompt, kind, options_json, correct_index, points) "
                             "VALUES ('z', ?1, 'Z', 'mcq', '[]', 0, 0)",
                        { worthless })
                    .ok());
    auto nothing = hv::grade_quiz_submission(conn, { worthless, "Ada", { { "z", 0, std::nullopt } } }, std::nullopt);
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_EQ(nothing->max_score, 0.0);
    EXPECT_EQ(nothing->percent, 0.0);
    EXPECT_EQ(nothing->message, "Score: 0.0/0.0 (0%)");

    // Points that cannot be read refuse the attempt instead of scoring 0.
    ASSERT_TRUE(conn.execute("UPDATE quiz_questions SET points = 'two' WHERE id = ?1", { pick }).ok());
    // No answer is sent, yet the attempt is refused: the points of every question are needed for
    // the maximum, whether it was answered or not.
    auto unreadable = hv::grade_quiz_submission(conn, { quiz, "Ada", {} }, std::nullopt);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error(), "Invalid column type Text at index: 4, name: points");
    // The one attempt is the successful one at the top of the test, so the refused one stored
    // nothing.
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM quiz_attempts WHERE quiz_id = ?1", { quiz }).value()->integer(0), 1);
}

TEST(SubmitQuiz, StaffByNamePupilsAsThemselvesInTheirCourses)
{
    Scene s;
    auto quiz = s.create(); // a draft: the desktop does not ask for publishing
    auto pick = s.choice(quiz, 3);
    auto ada = fixtures::add_user(s.app, "Ada Pupil", "student");
    auto bob = fixtures::add_user(s.app, "Bob Pupil", "student");
    fixtures::enrol(s.app, s.course, ada);
    // An enrolment that is not active must count for as little as none, which is checked further
    // down.
    fixtures::enrol(s.app, s.course, bob, "inactive");
    Elsewhere far(s.app);

    auto by_teacher = s.submit(quiz, { choose(pick, 1) }, "  Cy \t");
    ASSERT_TRUE(by_teacher.ok()) << by_teacher.error();
    // Compares the whole object, so an extra key in the reply would fail as well.
    EXPECT_EQ(*by_teacher, (json { { "score", 3.0 }, { "max_score", 3.0 }, { "percent", 100.0 }, { "message", "Score: 3.0/3.0 (100%)" } }));
    EXPECT_EQ(keys_of(s.app.call_text("submit_quiz", { { "input", { { "quiz_id", quiz }, { "student_name", "Cy" }, { "answers", json::array() } } } }).value()),
        (std::vector<std::string> { "score", "max_score", "percent", "message" }));
    // An attempt handed in by staff has no account behind it. Both attempts so far carry the same
    // name, so it does not matter which of them counts as the latest.
    EXPECT_EQ(s.text("SELECT student_name || '|' || COALESCE(student_id, 'none') FROM quiz_attempts WHERE id = ?1",
                  { s.latest_attempt(quiz) }),
        "Cy|none");
    // Being staff is not enough: the quiz must also belong to the teacher's own school.
    EXPECT_EQ(s.submit(far.quiz, json::array()).error(), "Quiz not found");

    // No limit on attempts: each hand-in is a new attempt.
    fixtures::act_as(s.app, ada);
    // The index runs through 0, 1 and 2, of which only 1 is right and 2 is not an option at all.
    // Three attempts therefore add up to 0 + 3 + 0 = 3 points.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(s.submit(quiz, { choose(pick, i) }, "Someone Else").ok());
    // If the smallest and the largest name are both the name of the account, all three rows carry
    // it, and the `Someone Else` that was sent has been ignored.
    EXPECT_EQ(s.text("SELECT COUNT(*) || '|' || MIN(student_name) || '|' || MAX(student_name) || '|' || SUM(score) "
                     "FROM quiz_attempts WHERE student_id = ?1",
                  { ada }),
        "3|Ada Pupil|Ada Pupil|3.0");

    // Counted after Ada's attempts, so it has to stay the same through the two refusals that
    // follow.
    auto const before = s.text("SELECT COUNT(*) || '' FROM quiz_attempts");
    fixtures::act_as(s.app, bob);
    // Bob's enrolment is inactive and Cat has none. Both get the message of a quiz that does not
    // exist.
    EXPECT_EQ(s.submit(quiz, json::array()).error(), "Quiz not found");
    fixtures::act_as(s.app, fixtures::add_user(s.app, "Cat Pupil", "student"));
    EXPECT_EQ(s.submit(quiz, json::array()).error(), "Quiz not found");
    EXPECT_EQ(s.text("SELECT COUNT(*) || '' FROM quiz_attempts"), before);
}

TEST(QuizReview, GradingRoundTripAddsUp)
{
    Scene s;
    auto quiz = s.create();
    auto pick = s.choice(quiz, 2);
    auto city = s.short_answer(quiz, "Paris", 1);
    auto essay = s.short_answer(quiz, nullptr, 2);
    auto ada = fixtures::add_user(s.app, "Ada Pupil", "student");
    fixtures::enrol(s.app, s.course, ada);

    // Another attempt, by the teacher for a pupil without an account.
    ASSERT_TRUE(s.submit(quiz, { choose(pick, 0) }, "Zed").ok());
    // Zed's attempt is the only one so far, so this moves just that one into the past. Ada's is
    // then certain to be the latest and to stand first in the list.
    fixtures::exec(s.app, "UPDATE quiz_attempts SET submitted_at = '2020-01-01T00:00:00+00:00' WHERE quiz_id = ?1", { quiz });

    fixtures::act_as(s.app, ada);
    // Scores 2 for the choice and 1 for the city, whose trailing blank is ignored. The essay has
    // no correct text and waits for the teacher, the stray answer counts for nothing, and the
    // second, wrong choice comes too late to matter. That makes 3 of 5, or 60%.
    json answers = { choose(pick, 1), say(city, "paris "), say(essay, "Because."), say("stray", "x"), choose(pick, 0) };
    auto result = s.submit(quiz, answers);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["message"], "Auto score: 3.0/5.0 (60%) \u2014 teacher review pending");
    auto attempt = s.latest_attempt(quiz);

    // The pupil sees only their own attempt.
    auto own = s.app.call("list_quiz_attempts", { { "quizId", quiz } });
    ASSERT_TRUE(own.ok()) << own.error();
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ((*own)[0]["id"], attempt);
    // Pupils may list their attempts but not open the details, not even of their own attempt.
    EXPECT_EQ(s.app.call("get_quiz_attempt_detail", { { "attemptId", attempt } }).error(), "Access denied");

    fixtures::act_as(s.app, s.teacher);
    auto listed = s.app.call_text("list_quiz_attempts", { { "quizId", quiz } });
    ASSERT_TRUE(listed.ok()) << listed.error();
    auto list = json::parse(*listed);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], attempt);
    EXPECT_EQ(list[1]["student_name"], "Zed");
    // The first element is parsed and written out again with `ordered_json` throughout, as going
    // through `list` would sort the keys before they could be checked.
    EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(*listed)[0].dump()),
        (std::vector<std::string> { "id", "quiz_id", "student_name", "score", "max_score", "review_status", "feedback",
            "submitted_at" }));
    EXPECT_EQ(list[0]["review_status"], "pending");
    EXPECT_EQ(list[0]["score"], 3.0);
    EXPECT_EQ(list[0]["max_score"], 5.0);
    EXPECT_EQ(list[0]["feedback"], nullptr);

    auto text = s.app.call_text("get_quiz_attempt_detail", { { "attemptId", attempt } });
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(keys_of(*text), (std::vector<std::string> { "attempt", "questions", "answers" }));
    auto detail = json::parse(*text);
    // The attempt inside the detail has the same fields and values as its row in the list.
    EXPECT_EQ(detail["attempt"], list[0]);
    ASSERT_EQ(detail["questions"].size(), 3u);
    EXPECT_EQ(detail["questions"][2]["id"], essay);
    // All five answers come back, including the stray and the repeated one, while `questions`
    // holds only the three of the quiz.
    ASSERT_EQ(detail["answers"].size(), 5u);
    EXPECT_EQ(detail["answers"][1], (json { { "question_id", city }, { "selected_index", nullptr }, { "text_answer", "paris " } }));
    EXPECT_EQ(detail["answers"][4], (json { { "question_id", pick }, { "selected_index", 0 }, { "text_answer", nullptr } }));

    // The teacher gives the essay its 2 points: 3 automatic + 2 = the maximum.
    auto graded = s.grade(attempt, 5, "Good essay");
    ASSERT_TRUE(graded.ok()) << graded.error();
    // Starts from the listed row and changes three fields, so the comparison also proves that
    // grading leaves the rest alone, the maximum and the time of submission among them. The score
    // given replaces the old total and is not added to it.
    auto expected = list[0];
    expected["score"] = 5.0;
    expected["review_status"] = "complete";
    expected["feedback"] = "Good essay";
    EXPECT_EQ(*graded, expected);
    EXPECT_EQ(s.app.call("list_quiz_attempts", { { "quizId", quiz } }).value()[0], expected);
    // Zed's wrong choice is worth 0, so the sum is Ada's 5 alone and grading one attempt has not
    // touched the other.
    EXPECT_EQ(s.text("SELECT SUM(score) || '' FROM quiz_attempts WHERE quiz_id = ?1", { quiz }), "5.0");

    // Grading again overwrites; no feedback clears the old one; 0 is allowed.
    auto again = s.grade(attempt, 0);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ((*again)["score"], 0.0);
    EXPECT_EQ((*again)["feedback"], nullptr);
    EXPECT_EQ((*again)["max_score"], 5.0);
    EXPECT_EQ((*again)["review_status"], "complete");

    // The pupil reads the final grade in their own list.
    fixtures::act_as(s.app, ada);
    // The reply to the teacher and the pupil's own list show the same attempt, and Zed's is still
    // left out.
    EXPECT_EQ(s.app.call("list_quiz_attempts", { { "quizId", quiz } }).value(), json::array({ *again }));
}

TEST(GradeQuizAttempt, RefusesScoresOutsideTheAttemptsLimits)
{
    Scene s;
    auto quiz = s.create();
    auto pick = s.choice(quiz, 2.5);
    ASSERT_TRUE(s.submit(quiz, { choose(pick, 1) }).ok());
    auto attempt = s.latest_attempt(quiz);
    // Gives the attempt a feedback to lose, so a refused grade that still wrote something would
    // show up in the comparison.
    fixtures::exec(s.app, "UPDATE quiz_attempts SET feedback = 'kept' WHERE id = ?1", { attempt });
    auto three = hv::new_uuid();
    // This attempt has a maximum of 3 although the quiz is worth 2.5. It shows that the limit is
    // taken from the attempt's own row and not from the quiz.
    fixtures::exec(s.app, "INSERT INTO quiz_attempts (id, quiz_id, student_name, score, max_score, submitted_at) "
                          "VALUES (?1, ?2, 'Three', 0, 3, '2026-01-01T00:00:00+00:00')",
        { three, quiz });
    Elsewhere far(s.app);
    struct Case {
        char const* why;
        std::string attempt;
        json score;
        char const* message;
    };
    // The cases also fix the order of the checks: first the sign, then whether the attempt can be
    // found in the teacher's school, then its maximum. A score of -1 for an unknown attempt is
    // therefore reported as negative.
    Case const cases[] = {
        { "negative", attempt, -0.5, "Score cannot be negative" },
        { "negative beats an unknown attempt", "nope", -1, "Score cannot be negative" },
        { "unknown attempt", "nope", 1, "Attempt not found" },
        { "another school's attempt", far.attempt, 1, "Attempt not found" },
        { "above a maximum of 2.5", attempt, 2.51, "Score cannot exceed 2.5" },
        { "above a maximum of 3", three, 4, "Score cannot exceed 3.0" },
    };
    // Takes in every attempt, the other school's too. The inner query sorts by id to keep the text
    // stable, and `COALESCE` is needed because one null would turn the whole row into null, which
    // `group_concat` skips.
    auto const before = s.text("SELECT group_concat(score || '|' || review_status || '|' || COALESCE(feedback, '-'), ';') "
                               "FROM (SELECT * FROM quiz_attempts ORDER BY id)");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.grade(c.attempt, c.score, "new");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
    EXPECT_EQ(s.text("SELECT group_concat(score || '|' || review_status || '|' || COALESCE(feedback, '-'), ';') "
                     "FROM (SELECT * FROM quiz_attempts ORDER BY id)"),
        before);

    // The maximum itself is allowed, since only a higher score is refused.
    auto at_max = s.grade(three, 3);
    ASSERT_TRUE(at_max.ok()) << at_max.error();
    EXPECT_EQ((*at_max)["score"], 3.0);
    // Negative zero is not less than zero, so it passes the check on the sign.
    auto negative_zero = s.grade(three, -0.0);
    ASSERT_TRUE(negative_zero.ok()) << negative_zero.error();

    fixtures::poison_database(s.app);
    // The sign is checked before the lock is taken, so this message still comes through. A score
    // that passes the check runs into the failed lock.
    EXPECT_EQ(s.grade("nope", -1).error(), "Score cannot be negative");
    EXPECT_EQ(s.grade(attempt, 1).error(), "poisoned lock: another task failed inside");
}

TEST(GradeQuizAttempt, AFailedReadBackLeavesTheAttemptAsItWas)
{
    Scene s;
    auto quiz = s.create();
    // Without a correct text the attempt starts at score 0 and pending, so a grade that was not
    // undone would show in both fields.
    auto city = s.short_answer(quiz, nullptr, 2);
    ASSERT_TRUE(s.submit(quiz, { say(city, "x") }).ok());
    auto attempt = s.latest_attempt(quiz);
    // The update succeeds, then the row no longer reads as an attempt.
    fixtures::exec(s.app, "CREATE TRIGGER spoil AFTER UPDATE OF score ON quiz_attempts "
                          "BEGIN UPDATE quiz_attempts SET max_score = 'spoilt' WHERE id = NEW.id; END");
    // A score of 1 is within the maximum of 2, so the grade passes the checks and fails only when
    // the updated row is read for the reply.
    auto reply = s.grade(attempt, 1, "fine");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Invalid column type Text at index: 4, name: max_score");
    // The score, the status, the feedback and the maximum that the trigger changed are all back as
    // they were. This holds only if the update and the read of the reply share one transaction.
    EXPECT_EQ(s.text("SELECT score || '|' || max_score || '|' || review_status || '|' || COALESCE(feedback, '-') "
                     "FROM quiz_attempts WHERE id = ?1",
                  { attempt }),
        "0.0|2.0|pending|-");
}

TEST(GetQuizAttemptDetail, UnreadableAnswersShowAsNone)
{
    Scene s;
    auto quiz = s.create();
    s.choice(quiz);
    ASSERT_TRUE(s.submit(quiz, json::array()).ok());
    auto attempt = s.latest_attempt(quiz);
    struct Case {
        char const* why;
        hv::db::Value stored;
    };
    // Anything that does not read as a full list of answers gives an empty list. One bad element
    // is enough to drop the good ones beside it, as in the fourth case.
    Case const cases[] = {
        { "NULL", hv::db::Null {} },
        { "not JSON", std::string("[{") },
        { "not a list", std::string(R"({"question_id":"a"})") },
        { "an element that is no object", std::string(R"([{"question_id":"a"},["b"]])") },
        { "an answer without its question", std::string(R"([{"selected_index":1}])") },
        { "a number", std::int64_t { 5 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::exec(s.app, "UPDATE quiz_attempts SET answers_json = ?1 WHERE id = ?2", { c.stored, attempt });
        auto detail = s.app.call("get_quiz_attempt_detail", { { "attemptId", attempt } });
        ASSERT_TRUE(detail.ok()) << detail.error();
        EXPECT_EQ((*detail)["answers"], json::array());
        // The questions are still shown, so a teacher can open the attempt even when its answers
        // cannot be read.
        EXPECT_EQ((*detail)["questions"].size(), 1u);
    }

    Elsewhere far(s.app);
    for (auto const& id : { std::string("nope"), far.attempt }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(s.app.call("get_quiz_attempt_detail", { { "attemptId", id } }).error(), "Attempt not found");
    }
    // A score that is text shows the two reads differing: the detail reports the attempt as not
    // found, while the list passes on the error about the column.
    fixtures::exec(s.app, "UPDATE quiz_attempts SET score = 'high' WHERE id = ?1", { attempt });
    EXPECT_EQ(s.app.call("get_quiz_attempt_detail", { { "attemptId", attempt } }).error(), "Attempt not found");
    EXPECT_EQ(s.app.call("list_quiz_attempts", { { "quizId", quiz } }).error(),
        "Invalid column type Text at index: 3, name: score");
    // The other school's quiz has an attempt, yet the list comes back empty and without an error.
    EXPECT_EQ(s.app.call("list_quiz_attempts", { { "quizId", far.quiz } }).value(), json::array());
}
