// Parents' links and views and the digest page.
#include "features/parents/parents.h"

#include "base/clock.h"
#include "base/uuid.h"
#include "db/database.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using Json = nlohmann::json;
namespace fixtures = hv::fixtures;
namespace db = hv::db;
using namespace hv;

namespace {

// Reads the whole file into one string. A file that cannot be opened gives an empty string, so the
// comparison that uses it fails instead of the read.
std::string golden(std::string const& name)
{
    // The source directory is compiled in, so the test does not depend on where it is run from.
    // Binary mode keeps line ends as they are on disk, since the page is compared byte for byte.
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A parent "Ada <Lovelace>" with one pupil in one course: a graded
// assignment with a rubric, an ungraded one due, one without a due time.
struct Family {
    // Must stay the first member: the ids below are initialised in declaration order, and each of
    // them adds its row through this app.
    fixtures::TestApp app;
    // The names and titles hold characters that mean something in HTML or JSON, so a page or reply
    // that writes them raw would not match.
    std::string parent = fixtures::add_user(app, "Ada <Lovelace>", "parent");
    std::string pupil = fixtures::add_user(app, "Byron & Co", "student");
    std::string course = fixtures::add_course(app, "Maths \"A\"");

    Family()
    {
        fixtures::enrol(app, course, pupil);
        auto essay = fixtures::add_assignment(app, course, "Essay <1>", 10);
        fixtures::add_rubric(app, essay,
            R"([{"id":"c1","name":"Clarity","max_points":4},{"id":"c2","name":"Structure","max_points":3}])");
        // The rubric scores add up to 5.5 of 7 while the grade is 8 of 10. The two are stored side
        // by side and neither is worked out from the other.
        fixtures::add_grade(app, essay, pupil, 8.0, db::Null {},
            std::string(R"([{"criterion_id":"c1","points":3.0},{"criterion_id":"c2","points":2.5}])"));
        // Due three days before the time for which the golden digest is built.
        fixtures::add_assignment(app, course, "Kid's project", 12, "2026-01-02T00:00:00+00:00",
            std::string("2026-03-01T00:00:00+00:00"));
        fixtures::add_assignment(app, course, "Reading", 5, "2026-01-03T00:00:00+00:00");
        link(parent, pupil);
    }

    // Writes the row directly and so goes round the checks of link_parent_student. That lets a
    // test link an id that is not a parent's, such as a teacher's.
    void link(std::string const& p, std::string const& s)
    {
        fixtures::exec(app, "INSERT INTO parent_links (id, parent_id, student_id, created_at) VALUES (?1, ?2, ?3, 'x')",
            { new_uuid(), p, s });
    }

    // Builds a caller by hand, without signing in. The role is taken from the argument and not
    // looked up for the id, and it must be a name that role_named knows, because the result is
    // dereferenced.
    Caller caller_of(std::string const& id, std::string const& role)
    {
        return Caller { User { id, "", "", *role_named(role), std::nullopt, "" }, fixtures::main_school(app) };
    }
};

} // namespace

TEST(ParentDigest, PageMatchesTheGoldenFile)
{
    Family f;
    auto caller = f.caller_of(f.parent, "parent");
    auto db = f.app.state().db.lock();
    // A fixed time makes the page the same on every run. It is given with Z and comes back below
    // with +00:00, so the time is written out anew and not copied.
    auto digest = build_parent_digest(db.value().conn(), caller, f.parent, *parse_rfc3339("2026-03-04T05:06:07Z"));
    ASSERT_TRUE(digest.ok()) << digest.error();
    // The record keeps the name as plain text. Escaping belongs to the html member alone.
    EXPECT_EQ(digest.value().parent_name, "Ada <Lovelace>");
    EXPECT_EQ(digest.value().generated_at, "2026-03-04T05:06:07+00:00");
    EXPECT_EQ(digest.value().html, golden("parent_digest.html"));
}

TEST(ParentDigest, RefusesNonParentsAndShowsEmptyFamiliesAndCourses)
{
    Family f;
    // A parent without links is a valid subject for a digest: the result is a page that says so,
    // not an error.
    auto lone = fixtures::add_user(f.app, "Lone", "parent");
    // The teacher is the caller in every digest request of this test, so the differing results
    // come from the id asked about.
    auto teacher = f.caller_of(fixtures::demo_user(f.app, "teacher"), "teacher");
    // A pupil linked but enrolled nowhere, and an empty course.
    auto idle = fixtures::add_user(f.app, "Idle", "student");
    auto empty_course = fixtures::add_course(f.app, "Empty");
    auto busy = fixtures::add_user(f.app, "Busy", "parent");
    f.link(busy, idle);
    auto enrolled = fixtures::add_user(f.app, "Enrolled", "student");
    fixtures::enrol(f.app, empty_course, enrolled);
    f.link(busy, enrolled);
    // Links of a teacher id give no digest either.
    f.link(teacher.user.id, f.pupil);

    auto db = f.app.state().db.lock();
    auto& conn = db.value().conn();
    // A pupil, a teacher with a linked pupil and an id that names nobody get the same message. The
    // role behind the id decides, and a row in parent_links does not make up for it.
    for (auto const& id : { f.pupil, teacher.user.id, std::string("nobody") }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(build_parent_digest(conn, teacher, id, now()).error(), "Parent not found");
    }
    auto empty = build_parent_digest(conn, teacher, lone, now());
    ASSERT_TRUE(empty.ok()) << empty.error();
    // The sentence is followed at once by the end of the page, so no heading for a pupil or course
    // can come after it.
    EXPECT_TRUE(empty.value().html.ends_with("</p><p>No linked students yet.</p></body></html>"));

    auto page = build_parent_digest(conn, teacher, busy, now());
    ASSERT_TRUE(page.ok()) << page.error();
    auto const& html = page.value().html;
    // The pupil enrolled nowhere gets the heading alone.
    auto idle_at = html.find("<h2>Idle</h2>");
    ASSERT_NE(idle_at, std::string::npos);
    // 13 is the length of "<h2>Idle</h2>", so this takes the five characters right after the
    // heading. They begin either the heading of Enrolled or the closing body tag, as the test does
    // not fix the order of the two pupils.
    auto after = html.substr(idle_at + 13, 5);
    EXPECT_TRUE(after == "<h2>E" || after == "</bod") << after;
    // The two escaped bytes are a middle dot in UTF-8. The space after them ends the hex escape,
    // which would otherwise take in the 0. A course without assignments still gets its list, left
    // empty.
    EXPECT_NE(html.find("<h2>Enrolled</h2><h3>Empty</h3><p>Average: No grades yet \xC2\xB7 0 assignments</p><ul></ul>"),
        std::string::npos);
    // Neither pupil has work to come, so the section is left out together with its heading.
    EXPECT_EQ(html.find("Upcoming work"), std::string::npos);
}

TEST(ParentViews, DashboardAveragesCountsAndGrades)
{
    Family f;
    // 8 of 10 and 9 of 12 make 77.5; a graded assignment worth 0 counts but
    // never averages; a grade without points is not listed.
    auto quiz = fixtures::add_assignment(f.app, f.course, "Quiz", 12, "2026-01-04T00:00:00+00:00");
    // The average is the mean of the percentages: 80 for the essay and 75 for the quiz give 77.5.
    // Pooling the points, 17 of 22, would give about 77.3. The unreadable rubric text must not
    // make the grade list fail.
    fixtures::add_grade(f.app, quiz, f.pupil, 9.0, std::string("Good"), std::string("not json"));
    // With a maximum of 0 there is no percentage to work out, so the 1 point stays out of the
    // average. The grade itself is still listed.
    auto bonus = fixtures::add_assignment(f.app, f.course, "Bonus", 0, "2026-01-05T00:00:00+00:00");
    fixtures::add_grade(f.app, bonus, f.pupil, 1.0);
    auto unscored = fixtures::add_assignment(f.app, f.course, "Unscored", 10, "2026-01-06T00:00:00+00:00");
    fixtures::add_grade(f.app, unscored, f.pupil, db::Null {});
    // Puts the quiz first in the list by date, although its title would sort last of the three.
    fixtures::exec(f.app, "UPDATE grades SET graded_at = '2026-02-03T00:00:00+00:00' WHERE assignment_id = ?1", { quiz });
    // A second course left: its enrolment is no longer active.
    auto art = fixtures::add_course(f.app, "Art");
    fixtures::enrol(f.app, art, f.pupil, "inactive");
    // This grade must appear in neither reply: the course has no dashboard entry and Drawing is
    // not among the titles.
    fixtures::add_grade(f.app, fixtures::add_assignment(f.app, art, "Drawing", 10), f.pupil, 5.0);

    fixtures::act_as(f.app, f.parent);
    auto dashboard = f.app.call("get_parent_dashboard", { { "parentId", f.parent } });
    ASSERT_TRUE(dashboard.ok()) << dashboard.error();
    // Objects are compared as JSON, so the order of members does not matter. The count of 6 takes
    // in the graded, the ungraded and the unscored assignments of the course.
    EXPECT_EQ(dashboard.value(),
        Json::parse(R"([{"student_id":")" + f.pupil + R"(","student_name":"Byron & Co","courses":[{"course_id":")"
            + f.course + R"(","course_title":"Maths \"A\"","average_percent":77.5,"assignment_count":6}]}])"));

    auto grades = f.app.call("list_parent_grades", { { "parentId", f.parent } });
    ASSERT_TRUE(grades.ok()) << grades.error();
    std::vector<std::string> titles;
    for (auto const& row : grades.value())
        titles.push_back(row["assignment_title"]);
    // Newest grade first, then by title.
    EXPECT_EQ(titles, (std::vector<std::string> { "Quiz", "Bonus", "Essay <1>" }));
    EXPECT_EQ(grades.value()[0]["rubric_scores"], nullptr); // stored scores that do not read
    EXPECT_EQ(grades.value()[0]["feedback"], "Good");
    // Row 2 is the essay. Its two scores come back as an array in the stored order, with c2 and
    // its 2.5 points second.
    EXPECT_EQ(grades.value()[2]["rubric_scores"].size(), 2u);
    EXPECT_EQ(grades.value()[2]["rubric_scores"][1]["points"], 2.5);
}

TEST(ParentViews, EachCallerReadsOnlyWhatIsTheirs)
{
    Family f;
    auto other = fixtures::add_user(f.app, "Other", "parent");
    fixtures::exec(f.app, "INSERT INTO schools (id, name, code, created_at) VALUES ('s2', 'Second', 'S2', 'x')");
    // Has the teacher role, but in school s2, so this case tells membership of the school apart
    // from the role.
    auto elsewhere = fixtures::add_user(f.app, "Elsewhere", "teacher", "s2");
    struct Case {
        char const* who;
        std::optional<std::string> user;
        char const* refusal; // null: answered as an id that names nobody
    };
    Case const cases[] = {
        { "nobody", std::nullopt, "Not authenticated" },
        { "another parent", other, "Access denied" },
        { "a pupil", f.pupil, "Access denied" },
        { "another school's teacher", elsewhere, nullptr },
    };
    // One app serves all the cases, so each sets its own caller, signing out where there is none.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.who);
        if (c.user)
            fixtures::act_as(f.app, *c.user);
        else
            fixtures::sign_out(f.app);
        auto dashboard = f.app.call("get_parent_dashboard", { { "parentId", f.parent } });
        auto grades = f.app.call("list_parent_grades", { { "parentId", f.parent } });
        auto digest = f.app.call("generate_parent_digest", { { "parentId", f.parent } });
        if (c.refusal) {
            EXPECT_EQ(dashboard.error(), c.refusal);
            EXPECT_EQ(grades.error(), c.refusal);
            EXPECT_EQ(digest.error(), c.refusal);
        } else {
            // The lists come back empty and the digest is not found, so this teacher cannot tell
            // whether the parent exists.
            EXPECT_EQ(dashboard.value(), Json::array());
            EXPECT_EQ(grades.value(), Json::array());
            EXPECT_EQ(digest.error(), "Parent not found");
        }
    }
    // The parent themselves and a teacher of their school see the pupil.
    for (auto const& reader : { f.parent, fixtures::demo_user(f.app, "teacher") }) {
        fixtures::act_as(f.app, reader);
        auto dashboard = f.app.call("get_parent_dashboard", { { "parentId", f.parent } });
        ASSERT_TRUE(dashboard.ok()) << dashboard.error();
        EXPECT_EQ(dashboard.value()[0]["student_name"], "Byron & Co");
        EXPECT_TRUE(f.app.call("generate_parent_digest", { { "parentId", f.parent } }).ok());
    }
}

TEST(ParentLinks, StaffLinkMembersOfTheirSchoolOnce)
{
    Family f;
    auto pupil = fixtures::add_user(f.app, "Second child", "student");
    auto link = [&](std::string const& parent, std::string const& student) {
        return f.app.call("link_parent_student", { { "input", { { "parent_id", parent }, { "student_id", student } } } });
    };
    fixtures::act_as(f.app, f.parent);
    // Parents may not add links even to their own account.
    EXPECT_EQ(link(f.parent, pupil).error(), "Access denied");

    fixtures::act_as(f.app, fixtures::demo_user(f.app, "teacher"));
    ASSERT_TRUE(link(f.parent, pupil).ok());
    // Joins the id and the creation time, so the later comparison notices a replaced row as well
    // as an updated one.
    auto first = fixtures::query_text(f.app, "SELECT id || created_at FROM parent_links WHERE student_id = ?1", { pupil });
    // Linking the same pair again succeeds with null and leaves the first row as it was.
    auto again = link(f.parent, pupil);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), nullptr);
    EXPECT_EQ(fixtures::query_text(f.app, "SELECT id || created_at FROM parent_links WHERE student_id = ?1", { pupil }),
        first);
    // A user of no school here, or of none at all, is refused as a missing one.
    auto outsider = fixtures::add_user(f.app, "Outsider", "student");
    // The user still exists but belongs to no school. The replies below are the same for this
    // user, for an unknown parent and for an empty student id.
    fixtures::exec(f.app, "DELETE FROM school_members WHERE user_id = ?1", { outsider });
    EXPECT_EQ(link(f.parent, outsider).error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(link("nobody", pupil).error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(link(f.parent, "").error(), "FOREIGN KEY constraint failed");
}
