// Hand-ins with attachments, their listing and their grading, through the
// dispatcher on copies of the seeded database.
#include "features/assessment/submissions.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// A one-byte file's base64 with `count` letters more after its padding.
std::string padded_then(std::size_t count)
{
    // Two letters carry 12 bits, enough for one byte, and the two pads fill the group. Whatever is
    // appended therefore stands behind a text that is already complete.
    std::string text = "QQ==";
    text.append(count, 'A');
    return text;
}

// The pupil is enrolled in the course under the name "Ada Lovelace". Hand-ins carry only a typed
// name, so the tests that need a linked pupil have to use that name.
struct Scene {
    fixtures::TestApp app;
    std::string course = fixtures::add_course(app, "Maths");
    std::string assignment = fixtures::add_assignment(app, course, "Essay", 10);
    std::string pupil = fixtures::add_user(app, "Ada Lovelace", "student");
    Scene()
    {
        fixtures::enrol(app, course, pupil);
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    }

    // Fills in the scene's assignment only when the fields name none, so a case can send a
    // different or unknown id and have it arrive unchanged.
    hv::Result<json> submit(json fields)
    {
        if (!fields.contains("assignment_id"))
            fields["assignment_id"] = assignment;
        return app.call("submit_assignment", { { "input", std::move(fields) } });
    }
    // Null rubric scores leave the key out of the request altogether, while null feedback is sent
    // as null. An empty list is not null, so it is sent, and the grading tests depend on that
    // difference.
    hv::Result<json> grade(std::string const& submission, json points, json rubric_scores = nullptr, json feedback = nullptr)
    {
        json input = { { "submission_id", submission }, { "points", points }, { "feedback", feedback } };
        if (!rubric_scores.is_null())
            input["rubric_scores"] = rubric_scores;
        return app.call("grade_submission", { { "input", input } });
    }
    // The argument is pasted into the SQL as it stands, so a caller may add a WHERE clause after
    // the table name, as the regrading test does.
    std::string count(std::string const& table) { return fixtures::query_text(app, "SELECT COUNT(*) || '' FROM " + table); }
};

json hand_in(char const* name, char const* body)
{
    return { { "student_name", name }, { "body", body } };
}

// The file name and data are json rather than text, so that a case can send null for one of them.
json with_file(char const* name, char const* body, json file_name, json file_data)
{
    auto fields = hand_in(name, body);
    fields["file_name"] = std::move(file_name);
    fields["file_data"] = std::move(file_data);
    return fields;
}

} // namespace

TEST(Base64DecodedSize, ReadsOnlyWholePaddedGroups)
{
    struct Case {
        char const* why;
        std::string text;
        std::optional<std::size_t> size;
    };
    // The size is three bytes a group less one for each pad: "aGVsbG8=" has two groups and one
    // pad, 6 - 1 = 5. White space is left out of the count, so "aGVsbG8 " has seven letters and no
    // whole group. The no-break space takes two bytes in UTF-8, so it has to be recognised as a
    // character. Some refused texts, such as "QQ==QUJD", have a length divisible by four and fail
    // only because something follows the pad.
    Case const cases[] = {
        { "one pad", "aGVsbG8=", 5 },
        { "two pads", "aGVsbG8haQ==", 7 },
        { "whole groups", "aGVsbG8h", 6 },
        { "no padding where the bytes leave a group short", "aGVsbG8", std::nullopt },
        { "line breaks and spaces inside, read as without them", "aGVs\r\nbG8g d29y\tbGQ=", 11 },
        { "a no-break space is white space too", "aGVs\u00a0bG8=", 5 },
        { "a line break between the two pads", "QQ=\n=", 1 },
        { "a line break before the pad", "aGVsbG8\n=", 5 },
        { "white space does not fill a group", "aGVsbG8 ", std::nullopt },
        { "only white space", " \r\n\t", std::nullopt },
        { "a letter after the pad and a line break", "QQ==\r\nQUJD", std::nullopt },
        { "one letter", "Q", std::nullopt },
        { "pad alone", "=", std::nullopt },
        { "pads alone", "====", std::nullopt },
        { "three pads", "a===", std::nullopt },
        { "pad first", "=aGVsbG8", std::nullopt },
        { "anything after the pad", "aGk=!!\u00e9", std::nullopt },
        { "letters after the pad", "QQ==QUJD", std::nullopt },
        { "a group after the pad, as a tiny file with more behind it", padded_then(1 << 20), std::nullopt },
        { "outside the alphabet", "aGk*", std::nullopt },
        { "URL-safe letters", "aG-_", std::nullopt },
        { "a letter that is not ASCII", "aG\u00e9k", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hv::base64_decoded_size(c.text), c.size);
    }
}

// Fixes the order of the checks: the name, then file name and data as a pair, then whether there
// is any content, then the file itself, and the assignment last.
TEST(SubmitAssignment, RefusalsInOrderAndNothingStored)
{
    Scene s;
    struct Case {
        char const* why;
        json fields;
        char const* message;
    };
    // A value of white space alone counts as absent: a blank file name beside real data is half a
    // pair, while a blank name with blank data is simply no file. Letters after the padding are an
    // encoding error in a short text, but the text with twenty mebibytes of them is refused for
    // its size.
    Case const cases[] = {
        { "blank name first", with_file(" \t", "text", "a.txt", "aGk="), "Student name is required" },
        { "name without data", with_file("Ada", "text", "a.txt", nullptr), "File name and data are both required for attachments" },
        { "data without name", with_file("Ada", "text", "  ", "aGk="), "File name and data are both required for attachments" },
        { "blank file is no file", with_file("Ada", "  ", " ", "\n"), "Enter text or attach a file" },
        { "bad letter", with_file("Ada", "text", "a.txt", "aGk*"), "Invalid file encoding" },
        { "one letter", with_file("Ada", "", "a.txt", "Q"), "Invalid file encoding" },
        { "pad alone", with_file("Ada", "", "a.txt", "="), "Invalid file encoding" },
        { "a line break does not excuse a letter after the pad", with_file("Ada", "", "a.txt", "QQ==\nQQ=="),
            "Invalid file encoding" },
        { "a tiny file with two mebibytes of line breaks inside", with_file("Ada", "", "a.txt", [] {
             // The letters alone are "QQ==", a single byte, so it is the length of the text as
             // sent that exceeds the limit. The breaks stand inside the letters, where trimming
             // cannot remove them.
             return "QQ" + std::string(hv::max_attachment_text_length, '\n') + "==";
         }()),
            "Attached file exceeds 2 MB limit" },
        { "a tiny file with twenty mebibytes after its padding",
            with_file("Ada", "", "a.txt", padded_then(20 << 20)), "Attached file exceeds 2 MB limit" },
        { "no text, no file", hand_in("Ada", " \n "), "Enter text or attach a file" },
        { "content before assignment", [] {
             // Both the file and the assignment are wrong here, and the encoding message must win.
             // The id set on the next line stays, since submit only fills in a missing one.
             auto fields = with_file("Ada", "", "a.txt", "***");
             fields["assignment_id"] = "nope";
             return fields;
         }(),
            "Invalid file encoding" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.submit(c.fields);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
    // The content is valid this time, so the request gets as far as looking up the assignment.
    auto unknown = s.submit({ { "assignment_id", "nope" }, { "student_name", "Ada" }, { "body", "text" } });
    EXPECT_EQ(unknown.error(), "Assignment not found");
    // Unlike the name, the body and the file fields, the assignment id is not trimmed: one leading
    // space makes it unknown.
    auto padded = s.submit({ { "assignment_id", " " + s.assignment }, { "student_name", "Ada" }, { "body", "text" } });
    EXPECT_EQ(padded.error(), "Assignment not found");
    // One count at the end covers every refusal above, because nothing in this test may be stored.
    EXPECT_EQ(s.count("assignment_submissions"), "0");
}

TEST(SubmitAssignment, AttachmentSizeLimit)
{
    Scene s;
    // 2,097,152 bytes are 699,050 whole groups and two bytes in a padded one;
    // as many letters without the pad make byte 2,097,153, and a group more
    // is past the longest text an attachment may have.
    std::string const at_limit = std::string(2796200, 'A') + "AAA=";
    // 2,796,204 characters are 699,051 groups, or 2,097,153 bytes, and the single pad takes one
    // off: exactly 2 MiB, which is still allowed.
    auto accepted = s.submit(with_file("Ada", "", "big.bin", at_limit));
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    // Ties the constant to the limit: the largest accepted file without line breaks has exactly
    // this many characters.
    EXPECT_EQ((*accepted)["file_data"].get<std::string>().size(), hv::max_attachment_base64_length);
    // The first text is as long as the accepted one and differs only in lacking the pad, so it has
    // to be refused by its decoded size and not by its length.
    for (auto const& over : { std::string(2796204, 'A'), std::string(2796208, 'A') }) {
        auto refused = s.submit(with_file("Ada", "", "big.bin", over));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "Attached file exceeds 2 MB limit");
    }
    EXPECT_EQ(s.count("assignment_submissions"), "1");
}

namespace {

// Base64 as MIME writes it: a line break (CR LF) after every 76 letters.
std::string mime_lines(std::string const& letters)
{
    std::string text;
    // The break goes in front of each line but the first, so the text never ends in one. 304
    // letters give four full lines and three breaks.
    for (std::size_t at = 0; at < letters.size(); at += 76) {
        if (at > 0)
            text += "\r\n";
        text += letters.substr(at, 76);
    }
    return text;
}

} // namespace

TEST(SubmitAssignment, LineBrokenBase64DecodesAsWithoutTheBreaksAndIsStoredAsSent)
{
    Scene s;
    struct Case {
        char const* why;
        std::string data;
        char const* refusal; // none: accepted
    };
    // The 2 MiB file has 2,796,204 letters in 36,793 lines, so its breaks add 73,584 characters
    // and must not count towards the size. The text one byte over is exactly as long, break for
    // break, and is refused for what it decodes to. In the last case 204 characters make whole
    // groups, so only the "*" at index 200, on the third line, is at fault.
    Case const cases[] = {
        { "a small file in lines of 76", mime_lines(std::string(300, 'Q') + "Zg=="), nullptr },
        { "lines of 64 with bare line feeds", [] {
             // Each of the eight lines ends in a line feed, the last one too, so a break also
             // stands right before the final group.
             std::string text;
             for (int line = 0; line < 8; ++line)
                 text += std::string(64, 'A') + "\n";
             return text + "QQ==";
         }(),
            nullptr },
        { "exactly 2 MiB in lines of 76", mime_lines(std::string(2796200, 'A') + "AAA="), nullptr },
        { "a byte more in lines of 76", mime_lines(std::string(2796204, 'A')), "Attached file exceeds 2 MB limit" },
        { "a letter outside the alphabet on a later line", mime_lines(std::string(200, 'A') + "*AAA"),
            "Invalid file encoding" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.submit(with_file("Ada Lovelace", "", "scan.pdf", c.data));
        if (c.refusal) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(reply.ok()) << reply.error();
        // The line breaks stay in the value, so whoever decodes file_data later has to skip white
        // space.
        EXPECT_EQ((*reply)["file_data"], c.data);
        // Reads the column as well, because the reply alone would not show what was written.
        EXPECT_EQ(fixtures::query_text(s.app, "SELECT file_data FROM assignment_submissions WHERE id = ?1",
                      { (*reply)["id"].get<std::string>() }),
            c.data);
    }
    // Three of the five cases are accepted, and the two refused ones leave no row.
    EXPECT_EQ(s.count("assignment_submissions"), "3");
}

TEST(SubmitAssignment, StoresTrimmedValuesAndMatchesThePupil)
{
    Scene s;
    // Sets up three people who must not be matched, each for one reason: Bea is enrolled only in
    // another course, Carl's enrolment is inactive, and Dora is enrolled but has the teacher role.
    auto other_course = fixtures::add_course(s.app, "Other");
    auto elsewhere = fixtures::add_user(s.app, "Bea", "student");
    fixtures::enrol(s.app, other_course, elsewhere);
    auto left = fixtures::add_user(s.app, "Carl", "student");
    fixtures::enrol(s.app, s.course, left, "inactive");
    auto teacher_named = fixtures::add_user(s.app, "Dora", "teacher");
    fixtures::enrol(s.app, s.course, teacher_named);

    std::string const data = "aGVsbG8gd29ybGQ=";
    // The data has white space only around it, and that is removed. Breaks between the letters are
    // kept, as the line-break test shows.
    auto stored = s.submit(with_file("  ADA lovelace ", "  My answer  ", " report.txt ", " " + data + "\n"));
    ASSERT_TRUE(stored.ok()) << stored.error();
    // The name is stored as typed apart from the trimming. Letter case is ignored only when
    // looking for the pupil, so the enrolled spelling does not replace it.
    EXPECT_EQ((*stored)["student_name"], "ADA lovelace");
    EXPECT_EQ((*stored)["student_id"], s.pupil);
    EXPECT_EQ((*stored)["body"], "My answer");
    EXPECT_EQ((*stored)["file_name"], "report.txt");
    EXPECT_EQ((*stored)["file_data"], data);
    EXPECT_EQ((*stored)["assignment_title"], "Essay");
    EXPECT_EQ((*stored)["status"], "submitted");
    // Indexing a json object with a key it lacks also yields null, so the presence of these keys
    // is settled by the search through the listed text below.
    for (auto key : { "points", "feedback", "graded_at" })
        EXPECT_EQ((*stored)[key], nullptr) << key;

    // The reply is the stored row, key for key and in the same order.
    auto listed = s.app.call_text("list_submissions", { { "courseId", s.course } });
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(json::parse(*listed), json::array({ *stored }));
    // The order is looked up in the raw text, because parsing into json sorts the keys by name and
    // loses it.
    auto const text = *listed;
    std::size_t at = 0;
    for (auto key : { "id", "assignment_id", "assignment_title", "student_name", "student_id", "body", "file_name", "file_data",
             "points", "feedback", "status", "submitted_at", "graded_at" }) {
        // Each search starts where the last key was found, so a key that comes too early is not
        // found again. The opening quote in the pattern keeps "id" from matching inside
        // "assignment_id".
        auto next = text.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }

    auto emile = fixtures::add_user(s.app, "\u00c9mile Zola", "student");
    fixtures::enrol(s.app, s.course, emile);
    struct Case {
        char const* name;
        json student_id;
    };
    // A name without a matching pupil is no error: the hand-in is accepted and its student_id is
    // null. The last name has a small é and a capital MILE against the enrolled "Émile", so both
    // sides have to be folded.
    Case const matches[] = { { "Nobody", nullptr }, { "Bea", nullptr }, { "Carl", nullptr }, { "Dora", nullptr },
        // Letter case is ignored beyond A to Z too.
        { " \u00e9MILE zola ", emile } };
    for (auto const& c : matches) {
        SCOPED_TRACE(c.name);
        auto reply = s.submit(hand_in(c.name, "text"));
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ((*reply)["student_id"], c.student_id);
    }

    auto file_only = s.submit(with_file("Ada Lovelace", "   ", "a.txt", "aGk="));
    ASSERT_TRUE(file_only.ok());
    // With a file attached the blank body is allowed, and it is stored as empty text, not null.
    EXPECT_EQ((*file_only)["body"], "");
    auto again = s.submit(hand_in("Ada Lovelace", "second try"));
    ASSERT_TRUE(again.ok());
    // Handing in again adds a row with its own id instead of replacing the earlier one.
    EXPECT_NE((*again)["id"], (*stored)["id"]);
    // The three are the first hand-in, the one with only a file and the second try. Those from the
    // loop belong to another pupil or to none.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT COUNT(*) || '' FROM assignment_submissions WHERE student_id = ?1", { s.pupil }), "3");
}

TEST(ListSubmissions, NewestFirstAcrossTheCoursesAssignments)
{
    Scene s;
    auto second = fixtures::add_assignment(s.app, s.course, "Second");
    auto other = fixtures::add_assignment(s.app, fixtures::add_course(s.app, "Other"), "Elsewhere");
    // The submit command sets its own time, so the wanted one is written over it afterwards. The
    // body repeats that time, which lets the order of the listing be read from the bodies alone.
    auto put = [&](std::string const& assignment, char const* when) {
        auto reply = s.submit({ { "assignment_id", assignment }, { "student_name", "Ada" }, { "body", when } });
        fixtures::exec(s.app, "UPDATE assignment_submissions SET submitted_at = ?1 WHERE id = ?2", { when, (*reply)["id"].get<std::string>() });
    };
    // Stored out of order on purpose: neither the order of insertion nor its reverse gives the
    // expected list. The newest hand-in belongs to the other course, so it would come first if the
    // course were not filtered.
    put(s.assignment, "2026-01-02T00:00:00+00:00");
    put(second, "2026-01-03T00:00:00+00:00");
    put(other, "2026-01-04T00:00:00+00:00");
    put(s.assignment, "2026-01-01T00:00:00+00:00");
    auto listed = s.app.call("list_submissions", { { "courseId", s.course } });
    ASSERT_TRUE(listed.ok());
    std::vector<std::string> bodies;
    for (auto const& row : *listed)
        bodies.push_back(row["body"]);
    EXPECT_EQ(bodies, (std::vector<std::string> { "2026-01-03T00:00:00+00:00", "2026-01-02T00:00:00+00:00", "2026-01-01T00:00:00+00:00" }));
    // An unknown course gives an empty list, not an error.
    EXPECT_EQ(s.app.call("list_submissions", { { "courseId", "nope" } }).value(), json::array());
}

TEST(GradeSubmission, WithAndWithoutARubric)
{
    Scene s;
    fixtures::add_rubric(s.app, s.assignment,
        R"([{"id":"c1","name":"Ideas","max_points":4},{"id":"c2","name":"Style","max_points":6}])");
    auto plain = fixtures::add_assignment(s.app, s.course, "Plain", 100);
    // This assignment has a rubric row without criteria, which is not the same as having no
    // rubric: scores sent for it are refused at the end of the test, whereas those for "Plain" are
    // passed over.
    auto empty_rubric = fixtures::add_assignment(s.app, s.course, "Empty rubric", 100);
    fixtures::add_rubric(s.app, empty_rubric, "[]");

    struct Case {
        char const* why;
        std::string assignment;
        json points;
        json rubric_scores; // null: not sent
        json stored_points;
        json stored_scores; // the grade's rubric_scores_json, or null
    };
    // With a rubric, the scores sent decide the points: 4 + 5.5 = 9.5 replaces the 99. An empty
    // list is a sum too, so 0 replaces the 8, but with no scores sent the 8 stands. Points given
    // directly have no bounds here: 150 out of 100 and -5 are both stored.
    Case const cases[] = {
        { "above the maximum, no rubric", plain, 150, nullptr, 150.0, nullptr },
        { "negative, no rubric", plain, -5, nullptr, -5.0, nullptr },
        { "scores for an assignment without rubric are passed over", plain, 7,
            json::array({ { { "criterion_id", "c1" }, { "points", 4 } } }), 7.0, nullptr },
        { "the criteria's sum replaces the points", s.assignment, 99,
            json::array({ { { "criterion_id", "c1" }, { "points", 4 } }, { { "criterion_id", "c2" }, { "points", 5.5 } } }), 9.5,
            R"([{"criterion_id":"c1","points":4.0},{"criterion_id":"c2","points":5.5}])" },
        { "given order kept, bounds inclusive", s.assignment, 0,
            json::array({ { { "criterion_id", "c2" }, { "points", 6 } }, { { "criterion_id", "c1" }, { "points", 0 } } }), 6.0,
            R"([{"criterion_id":"c2","points":6.0},{"criterion_id":"c1","points":0.0}])" },
        { "empty list", s.assignment, 8, json::array(), 0.0, "[]" },
        { "no scores sent", s.assignment, 8, nullptr, 8.0, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Cases for the same assignment share one grade row, since the pupil is the same. The last
        // case therefore follows one that stored "[]", and its expected null shows that a grading
        // without scores clears the earlier ones.
        auto submission = s.submit({ { "assignment_id", c.assignment }, { "student_name", "Ada Lovelace" }, { "body", "text" } });
        ASSERT_TRUE(submission.ok()) << submission.error();
        auto graded = s.grade((*submission)["id"], c.points, c.rubric_scores, "Well done");
        ASSERT_TRUE(graded.ok()) << graded.error();
        EXPECT_EQ((*graded)["status"], "graded");
        EXPECT_EQ((*graded)["points"], c.stored_points);
        EXPECT_EQ((*graded)["feedback"], "Well done");
        EXPECT_TRUE((*graded)["graded_at"].is_string());
        // Index 0 is safe to use because the scene enrols a single pupil. The grades are keyed by
        // assignment id.
        auto grade = s.app.call("get_gradebook", { { "courseId", s.course } }).value()["students"][0]["grades"][c.assignment];
        EXPECT_EQ(grade["points"], c.stored_points);
        // The hand-in and the grade must carry the same time, so one timestamp has to serve both
        // writes.
        EXPECT_EQ(grade["graded_at"], (*graded)["graded_at"]);
        // Fetched as a database value rather than as text, so that a null column can be told from
        // one holding the list "[]".
        auto scores = fixtures::query_value(s.app, "SELECT rubric_scores_json FROM grades WHERE assignment_id = ?1 AND student_id = ?2",
            { c.assignment, s.pupil });
        if (c.stored_scores.is_null())
            EXPECT_TRUE(std::holds_alternative<hv::db::Null>(scores));
        else
            EXPECT_EQ(std::get<std::string>(scores), c.stored_scores.get<std::string>());
    }

    // A new hand-in that has not been graded, so its status shows whether any refusal below
    // changed it.
    auto submission = s.submit(hand_in("Ada Lovelace", "text"));
    auto const id = (*submission)["id"].get<std::string>();
    struct Refusal {
        char const* why;
        std::string submission;
        json rubric_scores;
        char const* message;
    };
    // The first case has an unknown criterion as well, so its message proves that the hand-in is
    // looked up first. The range message takes the criterion's name and maximum from the rubric,
    // the latter written as a decimal. In the last case each 6 is within bounds on its own, so
    // only the repetition can be refused.
    Refusal const refusals[] = {
        { "unknown hand-in before any rubric check", "nope", json::array({ { { "criterion_id", "x" }, { "points", 1 } } }),
            "Submission not found" },
        { "unknown criterion", id, json::array({ { { "criterion_id", "zz" }, { "points", 1 } } }), "Invalid rubric criterion" },
        { "criterion in other case", id, json::array({ { { "criterion_id", "C1" }, { "points", 1 } } }), "Invalid rubric criterion" },
        { "above the criterion", id, json::array({ { { "criterion_id", "c2" }, { "points", 6.5 } } }),
            "Score for Style must be between 0 and 6.0" },
        { "below zero", id, json::array({ { { "criterion_id", "c1" }, { "points", -0.5 } } }),
            "Score for Ideas must be between 0 and 4.0" },
        { "one criterion twice", id,
            json::array({ { { "criterion_id", "c2" }, { "points", 6 } }, { { "criterion_id", "c2" }, { "points", 6 } } }),
            "Each rubric criterion may be scored only once" },
    };
    for (auto const& r : refusals) {
        SCOPED_TRACE(r.why);
        auto reply = s.grade(r.submission, 1, r.rubric_scores);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), r.message);
        EXPECT_EQ(fixtures::query_text(s.app, "SELECT status FROM assignment_submissions WHERE id = ?1", { id }), "submitted");
    }
    auto on_empty = s.submit({ { "assignment_id", empty_rubric }, { "student_name", "Ada Lovelace" }, { "body", "text" } });
    // An empty rubric still counts as a rubric, so "c1" is an unknown criterion here and is not
    // passed over.
    EXPECT_EQ(s.grade((*on_empty)["id"], 1, json::array({ { { "criterion_id", "c1" }, { "points", 1 } } })).error(),
        "Invalid rubric criterion");
}

TEST(GradeSubmission, GradeRowFollowsTheLatestGrading)
{
    Scene s;
    auto first = s.submit(hand_in("Ada Lovelace", "first")).value()["id"].get<std::string>();
    auto second = s.submit(hand_in("Ada Lovelace", "second")).value()["id"].get<std::string>();
    // No enrolled pupil has this name, so the hand-in has no student_id and there is nobody to
    // hold a grade for it.
    auto anonymous = s.submit(hand_in("Someone Else", "third")).value()["id"].get<std::string>();
    // The row's id is part of the text, so the comparisons below also show that the row was
    // updated in place. In SQL a null in any part makes the whole text null, which is why the
    // gradings recorded here send feedback.
    auto grade_of = [&] {
        return fixtures::query_text(s.app, "SELECT points || '|' || feedback || '|' || id FROM grades WHERE assignment_id = ?1",
            { s.assignment });
    };

    ASSERT_TRUE(s.grade(first, 6, nullptr, "ok").ok());
    auto const grade_id = fixtures::query_text(s.app, "SELECT id FROM grades WHERE assignment_id = ?1", { s.assignment });
    // Two gradings may fall on the same clock reading, so the first time is replaced by a marker
    // that the second one visibly has to overwrite.
    fixtures::exec(s.app, "UPDATE assignment_submissions SET graded_at = 'earlier' WHERE id = ?1", { first });
    auto regraded = s.grade(first, 7, nullptr, "better");
    ASSERT_TRUE(regraded.ok());
    EXPECT_EQ((*regraded)["status"], "graded");
    EXPECT_NE((*regraded)["graded_at"], "earlier");
    // Grades a different hand-in by the same pupil. There is one grade for an assignment and
    // pupil, so the 9 replaces the 7 in the same row.
    ASSERT_TRUE(s.grade(second, 9, nullptr, "best").ok());
    EXPECT_EQ(grade_of(), "9.0|best|" + grade_id);
    // The first hand-in keeps its own 7, because only the shared grade row follows the latest
    // grading.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT points || '' FROM assignment_submissions WHERE id = ?1", { first }), "7.0");

    auto unlinked = s.grade(anonymous, 3, nullptr, "who?");
    ASSERT_TRUE(unlinked.ok());
    EXPECT_EQ((*unlinked)["status"], "graded");
    // Grading the hand-in without a pupil marks it as graded but leaves the grades table as it
    // was.
    EXPECT_EQ(grade_of(), "9.0|best|" + grade_id);
    // grade_of gives back a single text, so a second row could go unnoticed there. The count rules
    // it out.
    EXPECT_EQ(s.count("grades WHERE assignment_id = '" + s.assignment + "'"), "1");
}

TEST(GradeSubmission, HandInAndGradeAreWrittenTogether)
{
    Scene s;
    auto id = s.submit(hand_in("Ada Lovelace", "text")).value()["id"].get<std::string>();
    // The pupil has no grade yet, so grading has to insert one, and the trigger stops it. ABORT
    // undoes only that insert, so a change already made to the hand-in goes away only if the whole
    // transaction is rolled back.
    fixtures::exec(s.app, "CREATE TRIGGER no_grades BEFORE INSERT ON grades BEGIN SELECT RAISE(ABORT, 'grades are closed'); END");
    auto reply = s.grade(id, 5);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "grades are closed");
    // COALESCE is needed because a null would turn the joined text into null. The expected
    // "submitted|none" means that neither the status nor the points of the hand-in were kept.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT status || '|' || COALESCE(points, 'none') FROM assignment_submissions WHERE id = ?1", { id }),
        "submitted|none");
}
