// Assignments, grades, the gradebook and its CSV export, through the
// dispatcher on copies of the seeded database.
#include "features/assessment/gradebook.h"
#include "base/csv.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/temp_db.h"
#include "fixtures/test_app.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Wraps the null marker as a full `Value`, so it can stand wherever a nullable column is passed:
// the grade builder's points and feedback, and the tables in `chemistry`.
hv::db::Value db_null()
{
    return hv::db::Null {};
}

// Reads in binary mode so that carriage returns and other bytes arrive unaltered for the
// byte-for-byte comparisons. A file that cannot be opened yields an empty text, so a wrong name
// shows up as a failed comparison with nothing on the expected side.
std::string golden(std::string const& name)
{
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the demo teacher the acting user for later calls. The tests mostly build their courses,
// pupils and grades first and switch just before the commands under test.
void as_teacher(fixtures::TestApp& app)
{
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
}

// `title` and `max_points` are taken as JSON rather than as a string and a double so that a test
// can pass null, as the refusal of null points does. Leaving a field out altogether needs
// arguments written by hand.
json assignment_input(std::string const& course, json title, json max_points)
{
    return { { "input", { { "course_id", course }, { "title", title }, { "max_points", max_points } } } };
}

} // namespace

// Checks the role rule in both directions: `expect_refused` goes through the calls under the staff
// rule, the counts show that none of the refused calls wrote anything, and a read as teacher and
// as admin shows that staff get through.
TEST(TeacherCommands, RefuseOtherRolesAndNobody)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Art");
    auto assignment = fixtures::add_assignment(app, course, "Sketch");
    // Each entry is a two-element JSON array of command name and arguments. Placeholder ids such
    // as "x" name no stored row, so these calls depend on being refused for the role before the
    // ids are looked up.
    json const calls[] = {
        { "list_assignments", { { "courseId", course } } },
        { "create_assignment", assignment_input(course, "Paint", 10) },
        { "save_grade", { { "input", { { "assignment_id", assignment }, { "student_id", "x" } } } } },
        { "get_gradebook", { { "courseId", course } } },
        { "export_gradebook_csv", { { "courseId", course } } },
        { "get_assignment_rubric", { { "assignmentId", assignment } } },
        { "save_assignment_rubric",
            { { "input", { { "assignment_id", assignment }, { "criteria", { { { "name", "A" }, { "max_points", 1 } } } } } } } },
        { "list_submissions", { { "courseId", course } } },
        { "submit_assignment",
            { { "input", { { "assignment_id", assignment }, { "student_name", "Ada" }, { "body", "done" } } } } },
        { "grade_submission", { { "input", { { "submission_id", "x" }, { "points", 1 } } } } },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
    // The count stays at 1, the "Sketch" added by the builder, so the refused "Paint" was not
    // created. Concatenating in SQL turns the integer into text, which is what the helper's result
    // is compared as.
    EXPECT_EQ(fixtures::query_text(app, "SELECT COUNT(*) || '' FROM assignments WHERE course_id = ?1", { course }), "1");
    EXPECT_EQ(fixtures::query_text(app, "SELECT COUNT(*) || '' FROM assignment_submissions"), "0");

    // Without this half the test would also pass if the command refused everybody.
    for (auto role : { "teacher", "admin" }) {
        SCOPED_TRACE(role);
        fixtures::act_as(app, fixtures::demo_user(app, role));
        EXPECT_TRUE(app.call("list_assignments", { { "courseId", course } }).ok());
    }
}

// Compares three views of one new assignment: the expected values, the create command's answer,
// and what the list command reads back afterwards.
TEST(CreateAssignment, StoresWhatItAnswers)
{
    // `input` is what the caller sends, without the course id; the four fields after it are what
    // the answer must hold once the command has tidied the input.
    struct Case {
        char const* why;
        json input;
        json title;
        json max_points;
        json description;
        json due_at;
    };
    // A maximum that is not above zero falls back to 100: both 0 and -3.5 come back as 100.0,
    // while 20 comes back as 20.0. Trimming touches the title's ends only, so the two spaces
    // inside "Lab  report" survive. An empty description stays distinct from a null one, and the
    // due time is kept as given, without being parsed as a date.
    Case const cases[] = {
        { "trimmed title, inner space kept", { { "title", " \t Lab  report\n" }, { "max_points", 12.5 } }, "Lab  report", 12.5,
            nullptr, nullptr },
        { "zero points", { { "title", "A" }, { "max_points", 0 } }, "A", 100.0, nullptr, nullptr },
        { "negative points", { { "title", "A" }, { "max_points", -3.5 } }, "A", 100.0, nullptr, nullptr },
        { "whole number", { { "title", "A" }, { "max_points", 20 } }, "A", 20.0, nullptr, nullptr },
        { "empty description, odd due time",
            { { "title", "A" }, { "max_points", 5 }, { "description", "" }, { "due_at", "next week" } }, "A", 5.0, "",
            "next week" },
        { "null description", { { "title", "A" }, { "max_points", 5 }, { "description", nullptr } }, "A", 5.0, nullptr,
            nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh application for each case keeps the list below at exactly one row, which the
        // comparison with a one-element array relies on.
        fixtures::TestApp app;
        auto course = fixtures::add_course(app, "Maths");
        as_teacher(app);
        // The cases are const and the course id is known only once the course exists, so the input
        // is copied and completed here.
        auto input = c.input;
        input["course_id"] = course;
        // The raw text is kept because parsing loses two things checked below: the parsed object
        // sorts its keys by name, and so no longer shows the order in which they were sent, and
        // numbers compare equal whether they were written as 20 or 20.0.
        auto reply = app.call_text("create_assignment", { { "input", input } });
        ASSERT_TRUE(reply.ok()) << reply.error();
        auto row = json::parse(*reply);
        EXPECT_EQ(row["title"], c.title);
        EXPECT_EQ(row["max_points"], c.max_points);
        // The equality above would accept an integer 20 for 20.0, since the JSON library compares
        // numbers across types. This line is what requires the floating-point form.
        EXPECT_TRUE(row["max_points"].is_number_float()) << *reply;
        EXPECT_EQ(row["description"], c.description);
        EXPECT_EQ(row["due_at"], c.due_at);
        // Reading the course back through another command shows that the tidied values were stored
        // and not merely echoed in the answer.
        auto listed = app.call("list_assignments", { { "courseId", course } });
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(*listed, json::array({ row }));
        // Keys in the order of the record, as the page and the portal read it.
        EXPECT_EQ(reply->find("{\"id\":"), 0u);
        EXPECT_LT(reply->find("\"course_id\""), reply->find("\"title\""));
        EXPECT_LT(reply->find("\"max_points\""), reply->find("\"created_at\""));
    }
}

// The refusals come from three stages, told apart by their messages: decoding the arguments, the
// command's own title check, and the database's foreign key.
TEST(CreateAssignment, Refusals)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Maths");
    as_teacher(app);
    struct Case {
        char const* why;
        json args;
        std::string message;
    };
    // A title of spaces, a line break and a tab counts as blank after trimming. The unknown course
    // passes the title check and is stopped only by the insert. A missing `max_points` and a null
    // one both fail in decoding but with different messages, so a caller can tell an absent field
    // from one of the wrong type.
    Case const cases[] = {
        { "blank title", assignment_input(course, " \n\t", 10), "Title is required" },
        { "no such course", assignment_input("nope", "A", 10), "FOREIGN KEY constraint failed" },
        { "no points", { { "input", { { "course_id", course }, { "title", "A" } } } },
            "invalid args `input` for command `create_assignment`: missing field `max_points`" },
        { "null points", assignment_input(course, "A", nullptr),
            "invalid args `input` for command `create_assignment`: invalid type: null, expected f64" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = app.call("create_assignment", c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
    // The three refused inputs with a usable title all use "A", so this one count shows that none
    // of them left a row behind.
    EXPECT_EQ(fixtures::query_text(app, "SELECT COUNT(*) || '' FROM assignments WHERE title = 'A'"), "0");

    // The title needs no database, so it is checked even when the database cannot be reached.
    fixtures::poison_database(app);
    // The pair of calls fixes the order of the checks: with a blank title the answer is the same
    // as with a working database, while a good title gets as far as the database and reports its
    // failure.
    EXPECT_EQ(app.call("create_assignment", assignment_input(course, " ", 10)).error(), "Title is required");
    EXPECT_EQ(app.call("create_assignment", assignment_input(course, "A", 10)).error(),
        "poisoned lock: another task failed inside");
}

// The explicit creation times make the order certain. The older assignment is added first yet must
// be listed second. An unknown course gives an empty array here, unlike the gradebook commands,
// which answer "Course not found".
TEST(ListAssignments, NewestFirstAndEmptyForUnknownCourse)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Maths");
    auto older = fixtures::add_assignment(app, course, "Older", 10, "2026-01-01T00:00:00+00:00");
    auto newer = fixtures::add_assignment(app, course, "Newer", 10, "2026-03-01T00:00:00+00:00");
    as_teacher(app);
    auto listed = app.call("list_assignments", { { "courseId", course } });
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0]["id"], newer);
    EXPECT_EQ((*listed)[1]["id"], older);
    EXPECT_EQ(app.call("list_assignments", { { "courseId", "nope" } }).value(), json::array());
}

// Saves into one cell again and again and checks that the row keeps its identity: same id, still
// one row, and the rubric scores, which this command is not given, left as they were.
TEST(SaveGrade, UpsertsOneRowPerPupilAndAssignment)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Maths");
    auto pupil = fixtures::add_user(app, "Ada", "student");
    fixtures::enrol(app, course, pupil);
    auto essay = fixtures::add_assignment(app, course, "Essay", 100);
    as_teacher(app);

    // Points and feedback are JSON so that a step can send null, which clears the stored value.
    auto save = [&](json points, json feedback) {
        return app.call("save_grade",
            { { "input", { { "assignment_id", essay }, { "student_id", pupil }, { "points", points }, { "feedback", feedback } } } });
    };
    // Index 0 is enough because only one pupil is enrolled. The grades of a pupil are an object
    // keyed by assignment id, not an array in column order.
    auto cell = [&]() { return app.call("get_gradebook", { { "courseId", course } }).value()["students"][0]["grades"][essay]; };

    // 150 points on an assignment worth 100 are accepted: the maximum does not cap a grade. A
    // successful save answers null, so the result has to be read back through the gradebook.
    ASSERT_EQ(save(150, "Too generous").value(), nullptr);
    // Remembering the id lets the steps tell an update from a delete followed by an insert, which
    // would also leave one row.
    auto const id = fixtures::query_text(app, "SELECT id FROM grades WHERE assignment_id = ?1", { essay });
    // Plants two marks directly in the row. The old time must be replaced by a save, and the
    // rubric scores must survive one.
    fixtures::exec(app, "UPDATE grades SET graded_at = '2020-01-01T00:00:00+00:00', rubric_scores_json = '[]'");

    struct Step {
        char const* why;
        json points;
        json feedback;
    };
    // The middle step clears both fields, and the row must remain with nulls rather than
    // disappear; the last step then fills that same row again.
    Step const steps[] = {
        { "negative points kept", -4.5, "Negative" },
        { "both cleared", nullptr, nullptr },
        { "points again", 7, "Fine" },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.why);
        ASSERT_TRUE(save(step.points, step.feedback).ok());
        auto shown = cell();
        EXPECT_EQ(shown["points"], step.points);
        EXPECT_EQ(shown["feedback"], step.feedback);
        // The times are compared as text, which orders them correctly here because they start with
        // the year, then month and day.
        EXPECT_GT(shown["graded_at"].get<std::string>(), "2020-01-01T00:00:00+00:00");
        EXPECT_EQ(fixtures::query_text(app, "SELECT COUNT(*) || '' FROM grades"), "1");
        EXPECT_EQ(fixtures::query_text(app, "SELECT id FROM grades"), id);
        EXPECT_EQ(fixtures::query_text(app, "SELECT rubric_scores_json FROM grades"), "[]");
    }

    // A save for a pupil who is not enrolled is stored but not shown.
    auto stranger = fixtures::add_user(app, "Stranger", "student");
    ASSERT_TRUE(app.call("save_grade", { { "input", { { "assignment_id", essay }, { "student_id", stranger }, { "points", 1 } } } }).ok());
    // The stranger's grade exists in the table by now, but the students come from the enrolments,
    // so the count stays at 1.
    EXPECT_EQ(app.call("get_gradebook", { { "courseId", course } }).value()["students"].size(), 1u);

    // The pupil is real and only the assignment is unknown, so the failure is the grade row's
    // reference to its assignment.
    auto unknown = app.call("save_grade", { { "input", { { "assignment_id", "nope" }, { "student_id", pupil }, { "points", 1 } } } });
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
}

// The setup scrambles each order and plants grades that must stay out: pupils are not added by
// name, the later assignment is added first, one graded pupil is inactive, and one pupil has a
// grade in another course as well.
TEST(Gradebook, ActivePupilsByNameWithThisCoursesGradesOnly)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Maths");
    auto other = fixtures::add_course(app, "Other");
    auto zoe = fixtures::add_user(app, "zoe", "student");
    auto adam = fixtures::add_user(app, "Adam", "student");
    auto bea = fixtures::add_user(app, "bea", "student");
    auto gone = fixtures::add_user(app, "Carl", "student");
    auto empty = fixtures::add_user(app, "Dora", "student");
    for (auto const& p : { zoe, adam, bea, empty })
        fixtures::enrol(app, course, p);
    fixtures::enrol(app, course, gone, "inactive");
    fixtures::enrol(app, other, adam);
    // The gradebook orders assignments oldest first, the reverse of `list_assignments`. "Second"
    // is inserted first, so insertion order would give the wrong columns.
    auto second = fixtures::add_assignment(app, course, "Second", 20, "2026-02-01T00:00:00+00:00");
    auto first = fixtures::add_assignment(app, course, "First", 10, "2026-01-01T00:00:00+00:00");
    auto elsewhere = fixtures::add_assignment(app, other, "Elsewhere", 10);
    fixtures::add_grade(app, first, adam, 8.0, "Good");
    // A grade without points is still a cell. It must appear with null points and its feedback,
    // unlike a pupil and assignment with no grade row, for which there is no key at all.
    fixtures::add_grade(app, second, adam, db_null(), "Missing work");
    fixtures::add_grade(app, elsewhere, adam, 3.0);
    fixtures::add_grade(app, first, gone, 5.0);
    fixtures::add_grade(app, first, zoe, 9.5);
    as_teacher(app);

    auto book = app.call("get_gradebook", { { "courseId", course } });
    ASSERT_TRUE(book.ok()) << book.error();
    EXPECT_EQ((*book)["course_id"], course);
    EXPECT_EQ((*book)["course_title"], "Maths");
    ASSERT_EQ((*book)["assignments"].size(), 2u);
    EXPECT_EQ((*book)["assignments"][0]["id"], first);
    EXPECT_EQ((*book)["assignments"][1]["id"], second);
    std::vector<std::string> names;
    for (auto const& s : (*book)["students"])
        names.push_back(s["student_name"]);
    // Names sort without regard to case: by bytes "Dora" would come before "bea". Carl is missing
    // because his enrolment is inactive, although he has a grade, and Dora is present although she
    // has none.
    EXPECT_EQ(names, (std::vector<std::string> { "Adam", "bea", "Dora", "zoe" }));
    auto const& adam_grades = (*book)["students"][0]["grades"];
    // Two cells, for First and Second. The 3.0 from the other course would make it three if grades
    // were picked by pupil alone.
    EXPECT_EQ(adam_grades.size(), 2u) << adam_grades.dump();
    EXPECT_EQ(adam_grades[first]["points"], 8.0);
    EXPECT_EQ(adam_grades[second]["points"], nullptr);
    EXPECT_EQ(adam_grades[second]["feedback"], "Missing work");
    // A pupil with no grades gets an empty object, so a reader can look up an assignment without
    // first checking for null.
    EXPECT_EQ((*book)["students"][1]["grades"], json::object());

    // The exact reply of a one-cell gradebook.
    auto small = fixtures::add_course(app, "Small");
    auto essay = fixtures::add_assignment(app, small, "Essay", 10, "2026-01-01T00:00:00+00:00");
    fixtures::enrol(app, small, bea);
    fixtures::add_grade(app, essay, bea, 7.0);
    // Compared as text to pin what a parsed comparison would let pass: the key order, the decimals
    // in 10.0 and 7.0, and nulls written out rather than left off. The grading time is the
    // builder's own, since the call above passes none.
    EXPECT_EQ(app.call_text("get_gradebook", { { "courseId", small } }).value(),
        R"({"course_id":")" + small + R"(","course_title":"Small","assignments":[{"id":")" + essay + R"(","course_id":")"
            + small + R"(","title":"Essay","description":null,"due_at":null,"max_points":10.0,)"
            + R"("created_at":"2026-01-01T00:00:00+00:00"}],"students":[{"student_id":")" + bea
            + R"(","student_name":"bea","grades":{")" + essay + R"(":{"assignment_id":")" + essay
            + R"(","points":7.0,"feedback":null,"graded_at":"2026-02-01T00:00:00+00:00"}}}]})");

    // A course with pupils but no assignments still lists the pupils, each with an empty set of
    // grades.
    auto bare = fixtures::add_course(app, "Bare");
    fixtures::enrol(app, bare, zoe);
    EXPECT_EQ(app.call("get_gradebook", { { "courseId", bare } }).value()["assignments"], json::array());
    EXPECT_EQ(app.call("get_gradebook", { { "courseId", bare } }).value()["students"][0]["grades"], json::object());

    EXPECT_EQ(app.call("get_gradebook", { { "courseId", "nope" } }).error(), "Course not found");
}

// The text must be the shortest that reads back as the same double, written in full without an
// exponent, so that a spreadsheet cell shows a plain number.
TEST(PlainNumberText, ShortestDecimalsWithoutExponent)
{
    struct Case {
        double value;
        char const* text;
    };
    // 0.1 + 0.2 is not the double nearest to 0.3, so it needs all 17 digits, while 0.1 needs one.
    // 1e21 is spelled out as a 1 and 21 zeros. Negative zero loses its sign, and infinity, which
    // has no decimal form, gives an empty text.
    Case const cases[] = {
        { 8, "8" }, { 7.5, "7.5" }, { 0.1, "0.1" }, { 0.0000001, "0.0000001" }, { -2, "-2" }, { -0.25, "-0.25" },
        { 1e21, "1000000000000000000000" }, { 0.1 + 0.2, "0.30000000000000004" }, { 0.0, "0" }, { -0.0, "0" },
        { 1.0 / 0.0, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hv::plain_number_text(c.value), c.text);
    }
}

// A field is wrapped in quotes only if it holds a comma, a quote, a line feed or a carriage
// return, and quotes inside are doubled. So `say "hi"` becomes `"say ""hi"""`, while outer spaces
// alone do not call for quotes and are kept.
TEST(GradebookCsv, FieldsQuoteCommasQuotesAndLineBreaksOnly)
{
    struct Case {
        char const* text;
        char const* cell;
    };
    Case const cases[] = {
        { "plain", "plain" }, { "", "" }, { "a,b", "\"a,b\"" }, { "say \"hi\"", "\"say \"\"hi\"\"\"" },
        { "two\nlines", "\"two\nlines\"" }, { "carriage\rreturn", "\"carriage\rreturn\"" }, { "  spaced  ", "  spaced  " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hv::csv_field(c.text), c.cell);
    }
}

// Gathers the awkward names, numbers and rubric scores in one course and compares the whole export
// with a stored file. A change to any title, name or grade here has to be matched in that file.
TEST(GradebookCsv, ExportMatchesTheFixtureByteForByte)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Physics");
    // The creation times lie one second apart so that the column order is fixed. This title holds
    // a comma, so its header needs quoting.
    auto lab = fixtures::add_assignment(app, course, "Lab, Part 1", 10, "2026-01-01T00:00:01+00:00");
    auto quiz = fixtures::add_assignment(app, course, "Quiz", 100, "2026-01-01T00:00:02+00:00");
    auto essay = fixtures::add_assignment(app, course, "Essay", 10, "2026-01-01T00:00:03+00:00");
    auto broken = fixtures::add_assignment(app, course, "Broken", 10, "2026-01-01T00:00:04+00:00");
    // The two criteria add up to the lab's 10 points. The second name holds quotes, escaped once
    // for JSON here and needing to be doubled again in the CSV.
    fixtures::add_rubric(app, lab,
        R"([{"id":"obs","name":"Observations","description":null,"max_points":6},)"
        R"({"id":"ana","name":"Analysis \"deep\"","max_points":4}])");
    // "Sources" was added after the essays were graded.
    fixtures::add_rubric(app, essay, R"([{"id":"s","name":"Style","max_points":10},{"id":"src","name":"Sources","max_points":5}])");
    // A rubric that cannot be parsed must not make the export fail, as the check on the reply
    // below requires.
    fixtures::add_rubric(app, broken, "not json");

    // Adds a pupil and enrols them in one step. Dan's id is dropped because he gets no grade,
    // which gives the export a row without any.
    auto pupil = [&](char const* name, char const* status = "active") {
        auto id = fixtures::add_user(app, name, "student");
        fixtures::enrol(app, course, id, status);
        return id;
    };
    auto fay = pupil(" Fay ");
    auto ada = pupil("Ada");
    auto bob = pupil("bob, jr.");
    auto cleo = pupil("Cleo \"CJ\" Jones");
    pupil("Dan\nLine");
    auto eve = pupil("Eve\rCR");
    // A spreadsheet would run the name; its negative grade stays a number.
    auto mallory = pupil("=HYPERLINK(\"http://evil.test\",\"x\")");
    auto zed = pupil("Zed", "inactive");

    // The scores cover the matches between a grade and its rubric. Ada's 5 and 3 make up her 8;
    // her essay has a score for "Style" but none for "Sources"; Bob's are not JSON; Cleo has one
    // for a criterion the rubric lacks; Fay has two for the same criterion, 1 and 2. The points
    // 1e21, 0.1 + 0.2 and the tiny score are values that default number formatting would write
    // with an exponent or round.
    fixtures::add_grade(app, lab, ada, 8.0, db_null(), R"([{"criterion_id":"obs","points":5.0},{"criterion_id":"ana","points":3}])");
    fixtures::add_grade(app, quiz, ada, 7.5);
    fixtures::add_grade(app, essay, ada, 0.1, db_null(), R"([{"criterion_id":"s","points":0.0000001}])");
    fixtures::add_grade(app, broken, ada, -2.0);
    fixtures::add_grade(app, lab, bob, db_null(), "Late", "not json");
    fixtures::add_grade(app, quiz, bob, 1e21);
    fixtures::add_grade(app, lab, cleo, 10.0, db_null(), R"([{"criterion_id":"gone","points":2},{"criterion_id":"ana","points":4}])");
    fixtures::add_grade(app, quiz, cleo, 100.0);
    fixtures::add_grade(app, quiz, eve, 0.1 + 0.2);
    fixtures::add_grade(app, quiz, mallory, -1.5);
    fixtures::add_grade(app, lab, fay, 3.0, db_null(), R"([{"criterion_id":"obs","points":1},{"criterion_id":"obs","points":2}])");
    fixtures::add_grade(app, quiz, zed, 50.0);
    as_teacher(app);

    auto csv = app.call("export_gradebook_csv", { { "courseId", course } });
    ASSERT_TRUE(csv.ok()) << csv.error();
    // The reply is a JSON string, so it is unwrapped first and the file is compared with the CSV
    // itself, not with its escaped form.
    EXPECT_EQ(csv->get<std::string>(), golden("gradebook_export.csv"));
}

// The text has no line break after the last line, and a course without pupils gives the header
// alone. Bob is enrolled before Ada, so the expected rows also show that the export sorts by name.
TEST(GradebookCsv, EdgeCourses)
{
    fixtures::TestApp app;
    auto no_work = fixtures::add_course(app, "No work");
    auto ada = fixtures::add_user(app, "Ada", "student");
    auto bob = fixtures::add_user(app, "Bob", "student");
    fixtures::enrol(app, no_work, bob);
    fixtures::enrol(app, no_work, ada);
    auto no_pupils = fixtures::add_course(app, "No pupils");
    fixtures::add_assignment(app, no_pupils, "Essay");
    as_teacher(app);

    EXPECT_EQ(app.call("export_gradebook_csv", { { "courseId", no_work } }).value(), "Student\nAda\nBob");
    EXPECT_EQ(app.call("export_gradebook_csv", { { "courseId", no_pupils } }).value(), "Student,Essay");
    EXPECT_EQ(app.call("export_gradebook_csv", { { "courseId", "nope" } }).error(), "Course not found");
}

namespace {

// A course written with fixed ids, so that the reply's bytes can be pinned:
// the assignment ids sort apart from the assignments' order, the texts need
// escaping, cells are missing or hold a grade without points, and the stored
// criterion points come in every form the reader meets.
std::string chemistry(fixtures::TestApp& app)
{
    std::string const course = "course-chem";
    auto const school = fixtures::main_school(app);
    // The title literal is split before "ber" because a hex escape takes as many hex digits as
    // follow, and b and e are hex digits. The second course exists only to hold an assignment that
    // must not appear in the replies.
    fixtures::exec(app, "INSERT INTO courses (id, title, code, school_id, created_at, updated_at) "
                        "VALUES (?1, ?2, 'C-CHEM', ?3, '2026-01-01', '2026-01-01'), ('course-other', 'Other', 'C-O', ?3, '2026-01-01', '2026-01-01')",
        { course, "Chemistry \"A\" \\ \xC3\xBC" "ber", school });
    struct Assignment {
        char const* id;
        char const* title;
        hv::db::Value description;
        hv::db::Value due_at;
        double max_points;
        char const* created_at;
        hv::db::Value rubric;
    };
    // By creation time the order is c, a, b, d, which sorting by id would change. The rubrics
    // range from three criteria through an empty list to none at all, and the descriptions include
    // both an empty text and a null, which the reply has to keep apart.
    Assignment const assignments[] = {
        { "as-c", "Titration", "Line one\nline two\ttab", "2026-03-01", 10, "2026-01-01T00:00:01+00:00",
            R"([{"id":"k1","name":"Method","max_points":4},{"id":"k2","name":"Result \"r\"","description":"d","max_points":4},)"
            R"({"id":"k3","name":"Units, SI","description":null,"max_points":2}])" },
        { "as-a", "Kinetics, rates", db_null(), db_null(), 12.5, "2026-01-01T00:00:02+00:00",
            R"([{"id":"r1","name":"Rate","max_points":5},{"id":"r2","name":"Order","max_points":5}])" },
        { "as-b", "Safety", "", db_null(), 100, "2026-01-01T00:00:03+00:00", db_null() },
        { "as-d", "Empty rubric", db_null(), db_null(), 3, "2026-01-01T00:00:04+00:00", "[]" },
        { "as-x", "Elsewhere", db_null(), db_null(), 3, "2026-01-01T00:00:05+00:00", db_null() },
    };
    for (auto const& a : assignments) {
        // Only "as-x" goes to the other course. The rows are written parents first, courses, then
        // assignments and pupils, then grades, so that each reference finds its row.
        fixtures::exec(app, "INSERT INTO assignments (id, course_id, title, description, due_at, max_points, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            { a.id, std::string(a.id) == "as-x" ? "course-other" : course, a.title, a.description, a.due_at, a.max_points,
                a.created_at });
        // A null means that no rubric is stored, which is a different case from the stored empty
        // list of "as-d".
        if (!std::holds_alternative<hv::db::Null>(a.rubric))
            fixtures::add_rubric(app, a.id, std::get<std::string>(a.rubric));
    }
    struct Pupil {
        char const* id;
        char const* name;
        char const* status;
    };
    // The pupils stand in name order ignoring case, with ids that sort differently, so ordering by
    // id would show. The control character and the tab need escaping in the JSON reply. Zoe is
    // active but has a grade only in the other course; Ivy has one in this course but is inactive.
    Pupil const pupils[] = {
        { "st-9", "anna", "active" }, { "st-1", "Bert", "active" }, { "st-5", "cara\x01", "active" },
        { "st-4", "Dee\tTab", "active" }, { "st-2", "Eli", "active" }, { "st-6", "Fay", "active" }, { "st-8", "Gus", "active" },
        { "st-3", "Ivy", "inactive" }, { "st-7", "Zoe", "active" },
    };
    for (auto const& p : pupils) {
        fixtures::exec(app, "INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                            "VALUES (?1, ?1 || '@test', ?2, 'student', 'x', '2026-01-01', '2026-01-01')",
            { p.id, p.name });
        fixtures::exec(app, "INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) "
                            "VALUES ('e-' || ?1, ?2, ?1, ?3, '2026-01-01')",
            { p.id, course, p.status });
    }
    // Builds a score whose extra member is `levels` arrays inside one another. The list and the
    // score object around it add two more, so `deep(125)` opens 127 levels and `deep(126)` opens
    // 128, one on each side of the limit.
    auto deep = [](int levels) {
        return R"([{"criterion_id":"k1","points":1,"deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}]";
    };
    // Points are a database value rather than a double so that a row can hold null or an integer,
    // as the 50 for "as-b" does.
    struct Grade {
        char const* assignment;
        char const* pupil;
        hv::db::Value points;
        hv::db::Value feedback;
        hv::db::Value graded_at;
        hv::db::Value scores;
    };
    Grade const grades[] = {
        { "as-c", "st-9", 9.0, "Great \"work\"\n\\ \xE2\x80\x94 done", "2026-02-01T10:00:00+00:00",
            R"([{"criterion_id":"k1","points":4,"points":5},{"criterion_id":"k2","points":2.5,"note":{"deep":[1,2,{"x":null}]}}])" },
        { "as-a", "st-9", db_null(), "Absent", db_null(), R"([["r1",3],["r2",1e2]])" },
        { "as-b", "st-9", std::int64_t { 50 }, db_null(), "2026-02-02T00:00:00+00:00", "garbage" },
        { "as-c", "st-1", 0.1 + 0.2, db_null(), "2026-02-03T00:00:00+00:00", " \n[ {\"points\" : 1 , \"criterion_id\":\"k3\"} ]\t" },
        { "as-a", "st-1", 4.0, "\x1f", "2026-02-03T00:00:00+00:00", R"([{"criterion_id":"r1","points":"3"}])" },
        { "as-d", "st-1", 2.0, db_null(), db_null(), R"([{"criterion_id":"zz","points":1}])" },
        { "as-c", "st-5", -0.0, db_null(), db_null(), R"([{"criterion_id":"k1","points":1},["k2"]])" },
        { "as-a", "st-5", 12.5, db_null(), db_null(), R"([{"criterion_id":"r2","points":2}] x)" },
        { "as-b", "st-5", db_null(), db_null(), db_null(), db_null() },
        { "as-c", "st-4", 7.0, db_null(), db_null(), R"([{"criterion_id":"k1","criterion_id":5,"points":1}])" },
        { "as-a", "st-4", 3.0, db_null(), db_null(), R"([{"criterion_id":5,"criterion_id":"r1","points":1}])" },
        { "as-b", "st-4", 1e21, db_null(), db_null(), db_null() },
        { "as-c", "st-2", 1.0, db_null(), db_null(), "[{\"criterion_id\":\"k2\",\"points\":1,\"n\":\"\xff\"}]" },
        { "as-a", "st-2", 6.0, db_null(), db_null(), R"([{"criterion_id":"r\u0031","points":6},{"criterion_id":"r1","points":7},["r2",0.5,1]])" },
        { "as-d", "st-2", 0.5, db_null(), db_null(), R"({"criterion_id":"k1","points":1})" },
        // The reader's nesting limit: 127 open levels read, 128 do not.
        { "as-c", "st-6", 2.0, db_null(), db_null(), deep(125) },
        { "as-c", "st-8", 2.0, db_null(), db_null(), deep(126) },
        { "as-a", "st-6", 2.0, db_null(), db_null(), R"([{"criterion_id":"r2","points":true},{"criterion_id":"r1","points":1}])" },
        { "as-b", "st-6", 8.0, db_null(), db_null(), "  " },
        { "as-c", "st-3", 5.0, db_null(), db_null(), R"([{"criterion_id":"k1","points":1}])" },
        { "as-x", "st-7", 1.0, db_null(), db_null(), db_null() },
    };
    // The running number makes the ids distinct and the same on each run: g-0, g-1 and so on in
    // table order.
    int n = 0;
    for (auto const& g : grades) {
        fixtures::exec(app, "INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at, rubric_scores_json) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            { "g-" + std::to_string(n++), g.assignment, g.pupil, g.points, g.feedback, g.graded_at, g.scores });
    }
    return course;
}

} // namespace

// Takes both replies from the same rows. The JSON one is compared as raw text, since parsing would
// hide key order, number form and escapes; the CSV one is unwrapped from its JSON string.
TEST(Gradebook, RepliesMatchTheFixturesByteForByte)
{
    fixtures::TestApp app;
    auto course = chemistry(app);
    as_teacher(app);
    auto book = app.call_text("get_gradebook", { { "courseId", course } });
    ASSERT_TRUE(book.ok()) << book.error();
    EXPECT_EQ(*book, golden("gradebook_reply.json"));
    auto csv = app.call("export_gradebook_csv", { { "courseId", course } });
    ASSERT_TRUE(csv.ok()) << csv.error();
    EXPECT_EQ(csv->get<std::string>(), golden("gradebook_scores_export.csv"));
}

namespace {

// The files the gradebook put aside in `dir`.
std::size_t scratch_files(std::string const& dir)
{
    std::size_t count = 0;
    // Adds 1 for each matching name, as the comparison's true converts to 1. Only the directory
    // itself is searched, not the ones below it, and a directory that does not exist makes the
    // iterator throw.
    for (auto const& entry : std::filesystem::directory_iterator(dir))
        count += entry.path().filename().string().starts_with("halvorn-grades-");
    return count;
}

// The course's gradebook written as it is read, in pieces; `files_while_sent`
// is the count of scratch files as the first piece goes.
hv::Result<std::string> written_in_pieces(fixtures::TestApp& app, std::string const& course, std::string const& dir,
    std::size_t& files_while_sent)
{
    std::string text;
    bool first = true;
    // Collects the pieces and always reports success, so a failed write cannot come from here.
    // Nothing is taken from the writer afterwards, which means the text is complete only if the
    // last piece also goes through this function.
    hv::json::PieceSink send = [&](std::string_view piece) -> hv::Result<hv::Done> {
        // The exchange gives true once and false from then on, so the files are counted as the
        // first piece arrives, while the answer is still being written. If no piece comes, the
        // caller's value stays untouched.
        if (std::exchange(first, false))
            files_while_sent = scratch_files(dir);
        text += piece;
        return hv::Done {};
    };
    auto reader = app.state().db.read().value();
    hv::json::Writer w;
    // The read transaction spans the entire write, so the blocks all see one state of the database
    // even though they are read one after another. On failure the error is returned and the text
    // collected so far is dropped.
    HV_CHECK(hv::db::in_read_transaction(reader.conn(), [&] { return hv::write_gradebook(reader.conn(), course, dir, w, send); }));
    return text;
}

} // namespace

// A course of some hundred pupils by three hundred assignments, its grades
// stored assignment by assignment as a teacher marks them: written block by
// block, with the blocks' grades put aside in a scratch file that goes with
// the answer, it has the bytes of the gradebook written whole, as does a
// course small enough for one block, which needs no file.
TEST(Gradebook, WrittenAsReadHasTheBytesOfTheWholeOne)
{
    fixtures::TestApp app;
    auto large = fixtures::add_course(app, "Large");
    // 37 shares no factor with 120, so the 120 ids are distinct but scattered: 0, 37, 74, 111,
    // then 28. Names mix lower and upper case and hold quotes, which exercises both the sorting
    // and the escaping.
    fixtures::exec(app, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 119) "
                        "INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                        "SELECT printf('p-%03d', (i * 37) % 120), 'p' || i || '@large.test', "
                        "CASE i % 3 WHEN 0 THEN 'pupil ' ELSE 'Pupil \"' END || i, 'student', 'x', '2026-01-01', '2026-01-01' FROM n");
    // One pupil is dropped from the course but still receives grades below, so the blocks have to
    // pass over cells that belong to nobody shown.
    fixtures::exec(app, "INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) "
                        "SELECT 'e-' || id, ?1, id, CASE WHEN id = 'p-007' THEN 'dropped' ELSE 'active' END, '2026-01-01' "
                        "FROM users WHERE email LIKE '%@large.test'",
        { large });
    // The ids are scattered in the same way, with 7 and 300, while the times rise by a second up
    // to 04:59. The grades inserted next leave out about one pair in seven of the 300 by 120: each
    // assignment keeps 102 or 103 grades, at least 30600 in all, which the count near the end
    // relies on.
    fixtures::exec(app, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
                        "INSERT INTO assignments (id, course_id, title, max_points, created_at) "
                        "SELECT printf('a-%03d', (i * 7) % 300), ?1, 'Task ' || i, 10, printf('2026-01-01T00:%02d:%02d+00:00', i / 60, i % 60) FROM n",
        { large });
    // One grade's feedback is longer than a chunk of the scratch file.
    fixtures::exec(app, "INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at) "
                        "SELECT a.id || '/' || u.id, a.id, u.id, "
                        "CASE WHEN (a.rowid + u.rowid) % 9 = 0 THEN NULL ELSE (a.rowid * 3 + u.rowid) % 40 / 4.0 END, "
                        "CASE WHEN a.id = 'a-100' AND u.id = 'p-050' THEN printf('%.*c', 40000, 'y') "
                        "WHEN u.rowid % 4 = 0 THEN NULL ELSE 'Well \"done\"\n' || a.rowid END, "
                        "CASE WHEN a.rowid % 5 = 0 THEN NULL ELSE '2026-03-01T10:00:00+00:00' END "
                        "FROM assignments a, users u WHERE a.course_id = ?1 AND u.email LIKE '%@large.test' "
                        "AND (a.rowid * 31 + u.rowid) % 7 != 3 ORDER BY a.rowid, u.rowid",
        { large });
    // One pupil and one assignment make a single cell, the case that must get by without a scratch
    // file.
    auto small = fixtures::add_course(app, "Small");
    auto essay = fixtures::add_assignment(app, small, "Essay", 10);
    auto ada = fixtures::add_user(app, "Ada", "student");
    fixtures::enrol(app, small, ada);
    fixtures::add_grade(app, essay, ada, 7.0, "Fine");

    struct Case {
        std::string course;
        std::size_t files_while_sent;
    };
    for (auto const& [course, files] : { Case { large, 1 }, Case { small, 0 } }) {
        std::string whole;
        {
            // The expected text comes from loading the gradebook into memory and writing it in one
            // go. The inner block releases the database lock before the piecewise write opens its
            // own reader.
            auto db = app.state().db.lock().value();
            whole = hv::json::to_text(hv::load_gradebook(db.conn(), course).value());
        }
        // A new directory for each course starts the count at zero, so the large course's file
        // cannot be mistaken for one from the small course.
        fixtures::TempDir scratch;
        // 99 is neither of the expected counts, so if no piece were sent the comparison below
        // would fail instead of passing on a leftover value.
        std::size_t files_while_sent = 99;
        auto text = written_in_pieces(app, course, scratch.path(), files_while_sent);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, whole);
        EXPECT_EQ(files_while_sent, files) << course;
        // The scratch file has to be gone once the answer is complete, not merely when the
        // directory is cleared.
        EXPECT_EQ(scratch_files(scratch.path()), 0u);
    }
    // The large course's cells are several blocks' worth.
    EXPECT_GT(std::stoi(fixtures::query_text(app, "SELECT COUNT(*) || '' FROM grades g JOIN assignments a "
                                                  "ON a.id = g.assignment_id WHERE a.course_id = ?1",
                  { large })),
        30000);

    // Without room for its scratch file the answer fails whole, as the
    // server's fault.
    std::size_t unused = 0;
    // It has to be the large course, as the small one needs no file and would succeed. The
    // directory does not exist, so a piece sent before the failure would make the file count
    // throw; the error must therefore come before any output.
    auto refused = written_in_pieces(app, large, "/nonexistent/scratch", unused);
    ASSERT_FALSE(refused.ok());
    // Only the start of the message is compared, up to the directory's name; whatever follows it
    // is left open.
    EXPECT_TRUE(refused.error().starts_with("Failed to create a temporary file in /nonexistent/scratch"))
        << refused.error();
    // The kind matters beside the text: it marks the failure as internal rather than as a mistake
    // in the request.
    EXPECT_EQ(refused.failure().kind, hv::ErrorKind::internal);
}
