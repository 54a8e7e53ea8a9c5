// The pupil's dashboard, course view and own hand-in, through the
// dispatcher on copies of the seeded database, acting as a new pupil of MAIN.
#include "features/courses/student.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "fixtures/numbered.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Wraps SQL NULL in the database's value type, so a grade can be added without points, feedback or
// readable scores by passing this where a number or text would go.
hv::db::Value null_value()
{
    return hv::db::Null {};
}

// The member order matters: `pupil` is created in `app`, so `app` must be declared first. The
// constructor then makes that pupil the acting user, so calls run as Pia unless a test switches
// user.
struct Scene {
    fixtures::TestApp app;
    std::string pupil = fixtures::add_user(app, "Pia", "student");
    Scene() { fixtures::act_as(app, pupil); }

    // Adds a course and enrols the pupil in it in one step, returning the course id. A course
    // added with the default empty school shows on the pupil's dashboard; one given another school
    // does not.
    std::string course(std::string const& title, std::string const& status = "active", std::string school = {})
    {
        auto id = fixtures::add_course(app, title, std::move(school));
        fixtures::enrol(app, id, pupil, status);
        return id;
    }
    // The command reads its fields from under an "input" key, so tests pass the inner object alone
    // and it is wrapped here.
    hv::Result<json> submit(json input) { return app.call("submit_my_assignment", { { "input", std::move(input) } }); }
};

// Looks the id up by its code in the seeded data, so no test depends on a fixed school id.
std::string east_school(fixtures::TestApp& app)
{
    return fixtures::query_text(app, "SELECT id FROM schools WHERE code = 'EAST'");
}

// The day is padded to two digits, so text order equals date order: due(3) gives
// "2026-03-03T09:00:00+00:00", which sorts before due(10).
std::string due(int day)
{
    char text[48]; // room for any int, not only the days of March
    std::snprintf(text, sizeof text, "2026-03-%02dT09:00:00+00:00", day);
    return text;
}

} // namespace

TEST(PupilCommands, OnlyForTheSignedInPupil)
{
    Scene s;
    // The ids do not exist, yet the refusals expected below speak only of the session and the
    // role. A command that looked up its course or assignment first would answer with a different
    // message.
    json const calls[] = {
        { "get_student_dashboard", json::object() },
        { "get_my_course", { { "courseId", "x" } } },
        { "submit_my_assignment", { { "input", { { "assignment_id", "x" }, { "body", "hi" } } } } },
    };
    fixtures::Refusal const refused[] = { { nullptr, "Not logged in" }, { "teacher", "Student access only" }, { "admin", "Student access only" },
        { "parent", "Student access only" } };
    fixtures::expect_refused(s.app, calls, refused);
}

TEST(StudentDashboard, CoursesOfTheActiveSchoolWithTheirSummaries)
{
    Scene s;
    // A pupil with no enrolments gets both keys with empty lists, not nulls or missing keys. The
    // raw text is compared, so the key order is fixed too.
    EXPECT_EQ(s.app.call_text("get_student_dashboard").value(), R"({"courses":[],"upcoming":[]})");

    auto zulu = s.course("Zulu");
    // Created second and in lower case, and still expected after "Zulu" below. A sort that ignores
    // case would put it first, because only in byte order does 'Z' come before 'a'.
    auto alpha = s.course("alpha");
    s.course("Dropped", "inactive");
    s.course("East course", "active", east_school(s.app));
    // Only Zulu gets a teacher, so the expected list covers both a teacher's name and the null
    // that alpha shows.
    fixtures::exec(s.app, "UPDATE courses SET teacher_id = ?1 WHERE id = ?2", { fixtures::demo_user(s.app, "teacher"), zulu });

    // Zulu's average is the mean of the percentages, not of the points: 8 of 10 is 80, 1 of 2 is
    // 50, giving 65.0, whereas 9 of 12 points would give 75. "Zero" cannot yield a percentage and
    // is left out of the mean, but still counts as graded.
    auto ten = fixtures::add_assignment(s.app, zulu, "Ten", 10);
    auto two = fixtures::add_assignment(s.app, zulu, "Two", 2);
    auto zero = fixtures::add_assignment(s.app, zulu, "Zero", 0);
    auto open = fixtures::add_assignment(s.app, zulu, "Open", 10);
    fixtures::add_grade(s.app, ten, s.pupil, 8.0);
    fixtures::add_grade(s.app, two, s.pupil, 1.0);
    fixtures::add_grade(s.app, zero, s.pupil, 3.0);
    // A grade row without points is still ungraded: it raises assignment_count to 4 but leaves
    // graded_count at 3.
    fixtures::add_grade(s.app, open, s.pupil, null_value(), "Please hand in");
    // Alpha's one graded assignment is worth zero points, so there is nothing to average. The
    // result must be null with graded_count 1, not a division by zero or 0.0.
    auto only_zero = fixtures::add_assignment(s.app, alpha, "Zero", 0);
    fixtures::add_grade(s.app, only_zero, s.pupil, 2.0);

    auto dashboard = s.app.call("get_student_dashboard");
    ASSERT_TRUE(dashboard.ok()) << dashboard.error();
    EXPECT_EQ((*dashboard)["courses"],
        json::parse(R"([{"course_id":")" + zulu + R"(","title":"Zulu","code":"C-Zulu","teacher_name":"Demo Teacher",)"
            R"("average_percent":65.0,"assignment_count":4,"graded_count":3},)"
            R"({"course_id":")" + alpha + R"(","title":"alpha","code":"C-alpha","teacher_name":null,)"
            R"("average_percent":null,"assignment_count":1,"graded_count":1}])"));
    // The ungraded one comes first and shows its feedback.
    auto const& upcoming = (*dashboard)["upcoming"];
    // Four assignments from Zulu and one from alpha: graded work stays in the list as long as
    // there is room for it.
    ASSERT_EQ(upcoming.size(), 5u);
    EXPECT_EQ(upcoming[0]["assignment_id"], open);
    EXPECT_EQ(upcoming[0]["points"], nullptr);
    EXPECT_EQ(upcoming[0]["feedback"], "Please hand in");
    EXPECT_EQ(upcoming[0]["course_title"], "Zulu");
}

TEST(StudentDashboard, UpcomingPutsUngradedWorkFirstAndStopsAtTen)
{
    struct Case {
        char const* why;
        int ungraded_dated;
        int ungraded_undated;
        int graded;
        std::vector<std::string> titles;
    };
    // The list holds ten rows: ungraded before graded, undated before dated within the ungraded,
    // then by due day. In the first case two undated rows leave room for u1 to u8, so u9 and u10
    // drop out. In the second, three ungraded rows leave seven places for the twenty graded ones.
    Case const cases[] = {
        { "twelve ungraded", 10, 2, 0, { "u-undated", "u-undated", "u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8" } },
        { "three ungraded, twenty graded", 2, 1, 20, { "u-undated", "u1", "u2", "g1", "g2", "g3", "g4", "g5", "g6", "g7" } },
    };
    // Each case builds its own Scene, because assignments left over from the previous case would
    // take up places among the ten.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Scene s;
        auto course = s.course("Maths");
        // Created in reverse so that creation order cannot pass for due order.
        for (int day = c.ungraded_dated; day >= 1; --day)
            fixtures::add_assignment(s.app, course, fixtures::numbered("u", day), 10, "2026-01-01T00:00:00+00:00", due(day));
        for (int i = 0; i < c.ungraded_undated; ++i)
            fixtures::add_assignment(s.app, course, "u-undated");
        for (int day = c.graded; day >= 1; --day) {
            auto id = fixtures::add_assignment(s.app, course, fixtures::numbered("g", day), 10, "2026-01-01T00:00:00+00:00", due(day));
            fixtures::add_grade(s.app, id, s.pupil, 5.0);
        }
        // `auto` copies the list out of the result, which is a temporary gone at the end of this
        // statement. A reference here would dangle in the loop below.
        auto upcoming = s.app.call("get_student_dashboard").value()["upcoming"];
        std::vector<std::string> titles;
        for (auto const& row : upcoming)
            titles.push_back(row["title"]);
        EXPECT_EQ(titles, c.titles);
    }
}

TEST(MyCourse, ShowsThePupilsResultsAndTheMaterials)
{
    Scene s;
    auto course = s.course("Physics");
    // Each assignment is created one second after the one before, and the rows are expected in
    // that order: Lab at 0, the three with unusable scores at 1 to 3, Open at 4.
    auto lab = fixtures::add_assignment(s.app, course, "Lab", 10, "2026-01-01T00:00:01+00:00", due(3));
    fixtures::add_rubric(s.app, lab, R"([{"id":"a","name":"Method","max_points":4},{"id":"b","name":"Result","max_points":6}])");
    // The scores are listed b, gone, a, while the rubric is listed a, b. The view keeps the order
    // of the scores, takes name and max_points from the rubric, and drops "gone", which the rubric
    // does not have.
    fixtures::add_grade(s.app, lab, s.pupil, 7.5, "Good", R"([{"criterion_id":"b","points":4.5},{"criterion_id":"gone","points":1},{"criterion_id":"a","points":3}])");
    // This and the next two assignments reach the same result by different routes: an empty score
    // list, scores that match no criterion, and text that is not JSON. In each, rubric_scores is
    // null while the points still show.
    auto empty_scores = fixtures::add_assignment(s.app, course, "Empty scores", 10, "2026-01-01T00:00:02+00:00");
    fixtures::add_rubric(s.app, empty_scores, R"([{"id":"a","name":"Method","max_points":4}])");
    fixtures::add_grade(s.app, empty_scores, s.pupil, 1.0, null_value(), "[]");
    auto unknown_only = fixtures::add_assignment(s.app, course, "Unknown only", 10, "2026-01-01T00:00:03+00:00");
    fixtures::add_rubric(s.app, unknown_only, R"([{"id":"a","name":"Method","max_points":4}])");
    fixtures::add_grade(s.app, unknown_only, s.pupil, 1.0, null_value(), R"([{"criterion_id":"x","points":1}])");
    auto unreadable = fixtures::add_assignment(s.app, course, "Unreadable", 10, "2026-01-01T00:00:04+00:00");
    fixtures::add_rubric(s.app, unreadable, R"([{"id":"a","name":"Method","max_points":4}])");
    fixtures::add_grade(s.app, unreadable, s.pupil, 1.0, null_value(), "{not json");
    auto open = fixtures::add_assignment(s.app, course, "Open", 10, "2026-01-01T00:00:05+00:00");
    // Another pupil's grade never shows.
    auto other = fixtures::add_user(s.app, "Other", "student");
    fixtures::enrol(s.app, course, other);
    fixtures::add_grade(s.app, open, other, 9.0);
    // The later material is inserted first, so the expected order, m1 before m2, cannot come from
    // insertion order.
    fixtures::exec(s.app, "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) VALUES "
                          "('m2', ?1, 'Later', 'link', 'https://example.org', '2026-01-02'), "
                          "('m1', ?1, 'Sooner', 'note', 'Read this', '2026-01-01')",
        { course });

    auto view = s.app.call_text("get_my_course", { { "courseId", course } });
    ASSERT_TRUE(view.ok()) << view.error();
    auto parsed = json::parse(*view);
    EXPECT_EQ(parsed["course"]["course_id"], course);
    // Lab and the three assignments with 1.0 points make four; the other pupil's 9.0 on Open must
    // not raise this to five.
    EXPECT_EQ(parsed["course"]["graded_count"], 4);
    auto const& rows = parsed["assignments"];
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], json::parse(R"({"assignment_id":")" + lab + R"(","course_id":")" + course
                           + R"(","course_title":"Physics","title":"Lab","due_at":")" + due(3)
                           + R"(","max_points":10.0,"points":7.5,"feedback":"Good","rubric_scores":[)"
                             R"({"criterion_id":"b","name":"Result","max_points":6.0,"points":4.5},)"
                             R"({"criterion_id":"a","name":"Method","max_points":4.0,"points":3.0}]})"));
    // Comparing parsed objects ignores key order, so the raw text is searched as well. It fixes
    // name before max_points, which sorted keys would reverse, and whole numbers written as 6.0.
    EXPECT_NE(view->find(R"("feedback":"Good","rubric_scores":[{"criterion_id":"b","name":"Result","max_points":6.0,"points":4.5})"),
        std::string::npos);
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(rows[i]["title"].get<std::string>());
        EXPECT_EQ(rows[i]["rubric_scores"], nullptr);
        EXPECT_EQ(rows[i]["points"], 1.0);
    }
    EXPECT_EQ(rows[4]["points"], nullptr);
    EXPECT_EQ(parsed["materials"],
        json::parse(R"([{"id":"m1","course_id":")" + course + R"(","title":"Sooner","kind":"note","content":"Read this",)"
                    R"("created_at":"2026-01-01"},{"id":"m2","course_id":")" + course
            + R"(","title":"Later","kind":"link","content":"https://example.org","created_at":"2026-01-02"}])"));
}

TEST(MyCourse, RefusesCoursesThePupilIsNotActiveIn)
{
    Scene s;
    struct Case {
        char const* why;
        std::string course;
    };
    // All four cases share one scene and must give the same message, so the reply does not tell a
    // pupil whether a course exists or why it is closed to them.
    Case const cases[] = {
        { "inactive", s.course("Dropped", "inactive") },
        { "another school", s.course("East", "active", east_school(s.app)) },
        { "not enrolled", fixtures::add_course(s.app, "Stranger") },
        { "no such course", "nope" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(s.app.call("get_my_course", { { "courseId", c.course } }).error(), "You are not enrolled in this course");
    }
}

TEST(SubmitMyAssignment, HandsInUnderThePupilsOwnAccount)
{
    Scene s;
    auto course = s.course("Maths");
    auto essay = fixtures::add_assignment(s.app, course, "Essay");
    // The pupil is actively enrolled here, but in another school. Handing in is accepted below,
    // although get_my_course refuses such a course.
    auto east = fixtures::add_assignment(s.app, s.course("East", "active", east_school(s.app)), "Far away");
    auto dropped = fixtures::add_assignment(s.app, s.course("Dropped", "inactive"), "Old");
    auto stranger = fixtures::add_assignment(s.app, fixtures::add_course(s.app, "Stranger"), "Not mine");

    // The name and id sent along belong to somebody else and must be ignored: the stored row
    // carries the acting pupil's. The body is stored without its outer spaces.
    auto stored = s.submit({ { "assignment_id", essay }, { "body", " My work " }, { "student_name", "Somebody" },
        { "student_id", "someone-else" } });
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ((*stored)["student_name"], "Pia");
    EXPECT_EQ((*stored)["student_id"], s.pupil);
    EXPECT_EQ((*stored)["body"], "My work");
    // An empty body is accepted because a file comes with it, complete with name and data.
    auto far = s.submit({ { "assignment_id", east }, { "body", "", }, { "file_name", "a.txt" }, { "file_data", "aGk=" } });
    ASSERT_TRUE(far.ok()) << far.error();
    EXPECT_EQ((*far)["file_name"], "a.txt");

    struct Case {
        char const* why;
        json input;
        char const* message;
    };
    // The cases separate neighbouring checks. Data without a file name counts as nothing handed
    // in, while a name without data is an incomplete attachment. The oversized text has 2796204
    // letters, and four letters carry three bytes, so it holds 2097153 bytes, one more than 2 MiB.
    // In the padded case, a size check that stopped at the padding would see a tiny file and let
    // the rest through.
    Case const cases[] = {
        { "blank text, no file name", { { "assignment_id", essay }, { "body", "  " }, { "file_data", "aGk=" } },
            "Enter text or attach a file" },
        { "file name without data", { { "assignment_id", essay }, { "body", "" }, { "file_name", "a.txt" } },
            "File name and data are both required for attachments" },
        { "unknown assignment", { { "assignment_id", "nope" }, { "body", "x" } }, "Assignment not found" },
        { "inactive enrolment", { { "assignment_id", dropped }, { "body", "x" } }, "You are not enrolled in this course" },
        { "not enrolled", { { "assignment_id", stranger }, { "body", "x" } }, "You are not enrolled in this course" },
        { "oversized", { { "assignment_id", essay }, { "body", "" }, { "file_name", "a" }, { "file_data", std::string(2796204, 'A') } },
            "Attached file exceeds 2 MB limit" },
        { "a tiny file with twenty mebibytes after its padding",
            { { "assignment_id", essay }, { "body", "" }, { "file_name", "a" }, { "file_data", "QQ==" + std::string(20 << 20, 'A') } },
            "Attached file exceeds 2 MB limit" },
        { "a letter outside the alphabet", { { "assignment_id", essay }, { "body", "" }, { "file_name", "a" }, { "file_data", "aG*k=" } },
            "Invalid file encoding" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(s.submit(c.input).error(), c.message);
    }
    // Only the two accepted hand-ins are stored, so none of the refused cases left a row.
    // Appending '' turns the count into text for `query_text`.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT COUNT(*) || '' FROM assignment_submissions"), "2");

    // White space inside the data, as a line break every 76 letters, reads as
    // the data without it; the file is kept as sent.
    auto broken = s.submit({ { "assignment_id", essay }, { "body", "" }, { "file_name", "b.txt" }, { "file_data", "aG\r\n k=" } });
    ASSERT_TRUE(broken.ok()) << broken.error();
    EXPECT_EQ((*broken)["file_data"], "aG\r\n k=");

    // The blank hand-in is refused before the database is reached.
    fixtures::poison_database(s.app);
    EXPECT_EQ(s.submit({ { "assignment_id", essay }, { "body", " " } }).error(), "Enter text or attach a file");
}
