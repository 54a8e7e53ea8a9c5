// Course analytics and the attendance CSV through the dispatcher on copies
// of the seeded database.
#include "features/analytics/analytics.h"
#include "base/csv.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

using nlohmann::json;
namespace fixtures = hv::fixtures;
namespace db = hv::db;

namespace {

// Reads in binary so that the bytes compared are those on disk, line endings included. A file that
// cannot be opened gives an empty string, which then shows up as a mismatch in the comparing test.
std::string golden(std::string const& name)
{
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tests about a school other than MAIN pass a user of their own to act_as instead.
void as_teacher(fixtures::TestApp& app)
{
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
}

// A failed call is recorded but does not stop the test, since ASSERT_TRUE cannot be used in a
// function that returns a value. The caller then gets an empty object, whose missing lists read as
// null with size 0.
json analytics(fixtures::TestApp& app)
{
    auto reply = app.call("get_analytics");
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? reply.value() : json::object();
}

// The pointer points into `list`, so the report it came from must outlive it. A null or empty list
// simply finds nothing.
json const* find_by(json const& list, char const* key, std::string const& value)
{
    for (auto const& item : list) {
        if (item[key] == value)
            return &item;
    }
    return nullptr;
}

// Day 4 gives 2026-03-04T09:00:00+00:00. The zero padding makes text order the same as time order
// for these stamps.
std::string stamp(int day, int hour = 9)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-03-%02dT%02d:00:00+00:00", day, hour);
    return text;
}

} // namespace

// Gives every case its own course in one database and checks them all against a single report,
// matching rows by course id. At risk means an average strictly below 60, and the average is taken
// over assignments that have points and are worth more than 0.
TEST(Analytics, AtRiskBoundaryAndCourseAverages)
{
    struct Grade {
        double max_points;
        // A db::Null here is different from none: the grade row exists but its points are empty.
        std::optional<db::Value> points; // none: the assignment has no grade row for the pupil
    };
    struct Case {
        char const* why;
        std::vector<Grade> grades;
        bool at_risk;
        // None means the summary must report a null average, not 0.
        std::optional<double> average;
        char const* role = "student";
    };
    db::Value const null = db::Null {};
    // The average is the mean of each assignment's own percentage. 119 of 200 is 59.5 and at risk;
    // 30 and 102 of 110 are about 27.27 and 92.73, whose mean is exactly 60, so not at risk.
    Case const cases[] = {
        { "exactly 60", { { 100, 60.0 } }, false, 60 },
        { "just below", { { 200, 119.0 } }, true, 59.5 },
        { "just above", { { 200, 121.0 } }, false, 60.5 },
        { "mean of 50/100 and 60/120", { { 100, 50.0 }, { 120, 60.0 } }, true, 50 },
        // Pooling the points would give 100/110, over 90.
        { "every assignment weighs the same", { { 10, 0.0 }, { 100, 100.0 } }, true, 50 },
        // Dividing before multiplying gives 59.99999999999999 here.
        { "exactly 60 through fractions", { { 110, 30.0 }, { 110, 102.0 } }, false, 60 },
        { "points left empty do not count as 0", { { 100, null }, { 100, 70.0 } }, false, 70 },
        { "only empty points", { { 100, null } }, false, std::nullopt },
        { "only assignments worth 0", { { 0, 0.0 } }, false, std::nullopt },
        { "an assignment worth 0 is skipped", { { 0, 5.0 }, { 100, 40.0 } }, true, 40 },
        { "no grades", { { 100, std::nullopt } }, false, std::nullopt },
        { "no assignments", {}, false, std::nullopt },
        { "enrolled non-pupil counts in the summary only", { { 100, 10.0 } }, false, 10, "teacher" },
    };
    fixtures::TestApp app;
    std::vector<std::string> courses;
    for (auto const& c : cases) {
        auto course = fixtures::add_course(app, c.why);
        auto pupil = fixtures::add_user(app, std::string("Pupil ") + c.why, c.role);
        fixtures::enrol(app, course, pupil);
        for (auto const& g : c.grades) {
            auto assignment = fixtures::add_assignment(app, course, "Work", g.max_points);
            // The assignment is created either way, so a pupil without a grade row still has work
            // that was never marked.
            if (g.points)
                fixtures::add_grade(app, assignment, pupil, *g.points);
        }
        courses.push_back(course);
    }
    as_teacher(app);
    // Kept in a variable because find_by returns pointers into it.
    auto report = analytics(app);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto const& c = cases[i];
        SCOPED_TRACE(c.why);
        // Four cases expect a risk, far below the list's limit of twenty, so a course missing here
        // was judged not at risk rather than cut off.
        auto const* risk = find_by(report["at_risk_students"], "course_id", courses[i]);
        EXPECT_EQ(risk != nullptr, c.at_risk);
        // The check above does not stop the test, so a missing entry must not be dereferenced
        // here.
        if (risk && c.average) {
            // Compared without tolerance on purpose: an average of 59.99999999999999 has to fail.
            EXPECT_EQ((*risk)["average_percent"].get<double>(), *c.average);
        }
        auto const* summary = find_by(report["course_summaries"], "course_id", courses[i]);
        ASSERT_NE(summary, nullptr);
        // Holds for the enrolled teacher as well: the count goes by enrolment, while the risk list
        // takes the role into account.
        EXPECT_EQ((*summary)["student_count"], 1);
        if (c.average) {
            EXPECT_EQ((*summary)["average_percent"].get<double>(), *c.average);
        } else {
            EXPECT_TRUE((*summary)["average_percent"].is_null());
        }
    }
}

// Twenty-two pupils score 30 down to 9, so the two best, with 30 and 29, must fall off the list.
// The dropped pupil and the one in another school both have 0 and would head the list if they were
// counted.
TEST(Analytics, AtRiskListIsTheLowestTwentyOfTheActiveSchool)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Maths");
    auto work = fixtures::add_assignment(app, course, "Test");
    std::vector<std::string> pupils;
    for (int i = 0; i < 22; ++i) {
        // Inserted highest first, so the order must come from the averages.
        auto pupil = fixtures::add_user(app, "Pupil " + std::to_string(i), "student");
        fixtures::enrol(app, course, pupil);
        fixtures::add_grade(app, work, pupil, double(30 - i));
        pupils.push_back(pupil);
    }
    auto gone = fixtures::add_user(app, "Left", "student");
    fixtures::enrol(app, course, gone, "dropped");
    fixtures::add_grade(app, work, gone, 0.0);
    auto other = fixtures::add_course(app, "Elsewhere", fixtures::add_school(app, "Other"));
    auto stranger = fixtures::add_user(app, "Stranger", "student");
    fixtures::enrol(app, other, stranger);
    fixtures::add_grade(app, fixtures::add_assignment(app, other, "Test"), stranger, 0.0);
    as_teacher(app);

    auto list = analytics(app)["at_risk_students"];
    // Must hold before the loop, whose index 21 - k is meant for twenty entries.
    ASSERT_EQ(list.size(), 20u);
    for (std::size_t k = 0; k < list.size(); ++k) {
        SCOPED_TRACE(k);
        // The lowest comes first: k = 0 is pupil 21 with 9 points, k = 19 is pupil 2 with 28.
        EXPECT_EQ(list[k]["student_id"], pupils[21 - k]);
        EXPECT_EQ(list[k]["student_name"], "Pupil " + std::to_string(21 - k));
        EXPECT_EQ(list[k]["course_title"], "Maths");
        EXPECT_EQ(list[k]["average_percent"].get<double>(), double(9 + k));
    }
}

// Pins the order of the summaries, who counts as a student, and when a rate is null rather than 0.
TEST(Analytics, CourseSummariesAndAttendanceRates)
{
    fixtures::TestApp app;
    // A school of its own, so that the list holds only these courses.
    auto school = fixtures::add_school(app, "North");
    auto two_sessions = fixtures::add_course(app, "Algebra", school);
    auto idle = fixtures::add_course(app, "Zoology", school);
    auto no_sessions = fixtures::add_course(app, "algebra", school);
    auto empty = fixtures::add_course(app, "Biology", school);
    fixtures::add_course(app, "Art"); // in MAIN
    for (auto const* name : { "Ada", "Grace" }) {
        auto pupil = fixtures::add_user(app, name, "student", school);
        fixtures::enrol(app, two_sessions, pupil);
        fixtures::enrol(app, no_sessions, pupil);
    }
    // An inactive enrolment must leave Algebra's student count at 2.
    fixtures::enrol(app, two_sessions, fixtures::add_user(app, "Gone", "student"), "inactive");
    auto first = fixtures::add_session(app, two_sessions, "One", stamp(2));
    // Never started, yet it counts as a session in the rate below.
    auto second = fixtures::add_session(app, two_sessions, "Two", db::Null {});
    fixtures::add_check_in(app, first, "Ada");
    // The repeated check-in counts again. Three check-ins over two sessions make the 150.0
    // expected below, so a rate may exceed 100.
    fixtures::add_check_in(app, first, "Ada");
    fixtures::add_check_in(app, second, "Grace");
    fixtures::add_session(app, idle, "Quiet", stamp(3));
    fixtures::act_as(app, fixtures::add_user(app, "Teacher", "teacher", school));

    auto summaries = analytics(app)["course_summaries"];
    struct Row {
        std::string id;
        char const* title;
        int students;
        // Held as json so that null, for a course without sessions, stays distinct from 0.0, for a
        // session nobody joined.
        json rate;
    };
    // Byte order of titles: capitals before small letters.
    Row const rows[] = {
        { two_sessions, "Algebra", 2, 150.0 },
        { empty, "Biology", 0, nullptr },
        { idle, "Zoology", 0, 0.0 },
        { no_sessions, "algebra", 2, nullptr },
    };
    ASSERT_EQ(summaries.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto const& r = rows[i];
        SCOPED_TRACE(r.title);
        // Whole objects are compared, so an unexpected extra key fails too.
        json const expected = { { "course_id", r.id }, { "course_title", r.title }, { "student_count", r.students },
            { "average_percent", nullptr }, { "attendance_rate", r.rate } };
        EXPECT_EQ(summaries[i], expected);
    }
    // Parsed json hides the order of keys and treats 150 and 150.0 as equal, so both are checked
    // in the raw reply.
    auto text = app.call_text("get_analytics").value();
    EXPECT_NE(text.find(R"({"course_id":")" + two_sessions
                  + R"(","course_title":"Algebra","student_count":2,"average_percent":null,"attendance_rate":150.0})"),
        std::string::npos)
        << text;
}

// Eleven sessions compete for ten places: nine started ones, newest first, then one of the two
// that never started.
TEST(Analytics, RecentSessionsAndQuizAttemptsOfTheSchool)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "History");
    std::vector<std::string> started;
    for (int day = 1; day <= 9; ++day)
        started.push_back(fixtures::add_session(app, course, "Day " + std::to_string(day), stamp(day)));
    fixtures::add_check_in(app, started[8], "Ada");
    fixtures::add_check_in(app, started[8], "Grace");
    fixtures::add_session(app, course, "Never A", db::Null {});
    fixtures::add_session(app, course, "Never B", db::Null {});
    auto quiz = fixtures::add_quiz(app, course);
    for (int i = 0; i < 3; ++i)
        fixtures::add_quiz_attempt(app, quiz);
    auto other = fixtures::add_course(app, "Elsewhere", fixtures::add_school(app, "Other"));
    // Later than every session of this school, so it would come first if other schools leaked in.
    // The attempt below would likewise turn the total of 3 into 4.
    fixtures::add_session(app, other, "Latest of all", stamp(28));
    fixtures::add_quiz_attempt(app, fixtures::add_quiz(app, other));
    as_teacher(app);

    auto report = analytics(app);
    auto const& sessions = report["recent_sessions"];
    ASSERT_EQ(sessions.size(), 10u);
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // started[8] is day 9, so i = 0 expects the newest session, the one with both check-ins.
        EXPECT_EQ(sessions[i]["session_id"], started[8 - i]);
        EXPECT_EQ(sessions[i]["course_title"], "History");
        EXPECT_EQ(sessions[i]["started_at"], stamp(int(9 - i)));
        EXPECT_EQ(sessions[i]["attendance_count"], i == 0 ? 2 : 0);
    }
    EXPECT_TRUE(sessions[9]["started_at"].is_null());
    // Either unstarted session may take the last place, as nothing here orders them, so just the
    // start of the title is checked.
    EXPECT_EQ(sessions[9]["title"].get<std::string>().rfind("Never ", 0), 0u);
    EXPECT_EQ(report["total_quiz_attempts"], 3);
}

TEST(Analytics, SchoolWithoutCourses)
{
    fixtures::TestApp app;
    auto school = fixtures::add_school(app, "Empty");
    fixtures::add_course(app, "Maths"); // in MAIN, which this teacher is no member of
    fixtures::act_as(app, fixtures::add_user(app, "New teacher", "teacher", school));
    // Taken as text to show that a school without data still gets every key, with empty lists and
    // a 0 rather than nulls.
    auto reply = app.call_text("get_analytics");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), R"({"at_risk_students":[],"course_summaries":[],"recent_sessions":[],"total_quiz_attempts":0})");
}

TEST(AttendanceCsv, MatchesTheGoldenFile)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Physics");
    auto session = fixtures::add_session(app, course, "Lab \"Optics\", part 2", stamp(4));
    // Inserted out of order: the export orders by join time.
    fixtures::add_check_in(app, session, "Line\nBreak", "2026-03-04T09:03:00+00:00");
    fixtures::add_check_in(app, session, "Lovelace, Ada", "2026-03-04T09:01:00+00:00");
    fixtures::add_check_in(app, session, "Grace \"Amazing\" Hopper", "2026-03-04T09:02:00+00:00");
    fixtures::add_check_in(app, session, "  Spaced  ", "2026-03-04T09:04:00.250+00:00");
    fixtures::add_check_in(app, session, "@SUM(1+1)", "2026-03-04T09:05:00+00:00");
    // A check-in to another session of the same course, which must not reach the file.
    fixtures::add_check_in(app, fixtures::add_session(app, course, "Other", stamp(5)), "Not here");
    as_teacher(app);
    auto csv = app.call("export_attendance_csv", { { "sessionId", session } });
    ASSERT_TRUE(csv.ok()) << csv.error();
    EXPECT_EQ(csv.value().get<std::string>(), golden("attendance_export.csv"));
}

TEST(AttendanceCsv, EdgesOfTheExport)
{
    fixtures::TestApp app;
    auto quiet = fixtures::add_session(app, fixtures::add_course(app, "Art"), "Quiet", stamp(6));
    auto elsewhere = fixtures::add_session(
        app, fixtures::add_course(app, "Drama", fixtures::add_school(app, "Other")), "Stage", stamp(7));
    // Gives the other school's session a row that would show if the export let it through.
    fixtures::add_check_in(app, elsewhere, "Ada", "2026-03-07T09:05:00+00:00");
    as_teacher(app);
    struct Case {
        char const* why;
        json args;
        std::optional<std::string> csv; // none: refused with `message`
        char const* message = "";
    };
    // Another school's session and an unknown id must give the same message, so the reply does not
    // reveal that the session exists.
    Case const cases[] = {
        { "no check-ins: the header alone", { { "sessionId", quiet } }, "Course,Session,Student,Joined At" },
        { "another school's session, as an unknown one", { { "sessionId", elsewhere } }, std::nullopt,
            "Session not found" },
        { "unknown session", { { "sessionId", "nope" } }, std::nullopt, "Session not found" },
        { "no session id", json::object(), std::nullopt,
            "invalid args `sessionId` for command `export_attendance_csv`: "
            "command export_attendance_csv missing required key sessionId" },
        { "a number", { { "sessionId", 5 } }, std::nullopt,
            "invalid args `sessionId` for command `export_attendance_csv`: invalid type: integer `5`, expected a string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = app.call("export_attendance_csv", c.args);
        if (c.csv) {
            ASSERT_TRUE(reply.ok()) << reply.error();
            EXPECT_EQ(reply.value(), *c.csv);
            continue;
        }
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
}

// A comma, a quote, a line feed or a carriage return puts the cell in quotes, and quotes inside
// are doubled, so a lone quote becomes four. Outer spaces are kept and need no quoting.
TEST(AttendanceCsv, QuotesOnlyWhatWouldBreakTheRow)
{
    struct Case {
        char const* text;
        char const* cell;
    };
    Case const cases[] = {
        { "", "" },
        { "Ada", "Ada" },
        { "  Ada  ", "  Ada  " },
        { "Lovelace, Ada", "\"Lovelace, Ada\"" },
        { "say \"hi\"", "\"say \"\"hi\"\"\"" },
        { "\"", "\"\"\"\"" },
        { "two\nlines", "\"two\nlines\"" },
        { "carriage\rreturn", "\"carriage\rreturn\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hv::csv_field(c.text), c.cell);
    }
}

TEST(AnalyticsCommands, RefuseNonStaffAndAPoisonedLock)
{
    fixtures::TestApp app;
    auto session = fixtures::add_session(app, fixtures::add_course(app, "Art"), "Lesson", stamp(8));
    // Each entry is a command name and its arguments. The session id is a real one, so a refusal
    // cannot come from bad arguments.
    json const calls[] = {
        { "get_analytics", json::object() },
        { "export_attendance_csv", { { "sessionId", session } } },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
    fixtures::act_as(app, fixtures::add_user(app, "Homeless", "teacher", fixtures::add_school(app, "Gone")));
    // Removed after signing in, which leaves a signed-in teacher who belongs to no school.
    fixtures::exec(app, "DELETE FROM school_members WHERE user_id = (SELECT id FROM users WHERE name = 'Homeless')");
    EXPECT_EQ(app.call("get_analytics").error(), "No school membership found for this user");

    as_teacher(app);
    // Comes last because the commands fail from here on. The caller is a teacher by now, so the
    // error comes from the lock and not from the role check.
    fixtures::poison_database(app);
    for (auto const& call : calls) {
        SCOPED_TRACE(call[0].get<std::string>());
        auto reply = app.call(call[0], call[1]);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
    }
}
