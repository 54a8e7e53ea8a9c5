// Courses and the dashboard counts, through the dispatcher on a copy of the
// seeded database (schools MAIN and EAST; the demo teacher is in MAIN, the
// administrator in both, East Campus first by name).
#include "features/courses/courses.h"
#include "features/courses/dashboard.h"

#include "base/uuid.h"
#include "db/schema.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "json/json.h"

#include <gtest/gtest.h>

using hv::new_uuid;
using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Exercises listing and creating courses and the dashboard's five counts, mostly through the
// dispatcher, with some calls straight to the database or the core function. Fixtures first add
// schools, people, enrolments and sessions to the seeded data; a user then signs in, and the
// active school that follows from this decides which rows a command sees. The helpers read single
// values from the database, wrap the input of create_course, and recover the order of a reply's
// keys from its text. Expected numbers include the seeded rows, so a change to the seed changes
// them too.
std::int64_t count(fixtures::TestApp& app, std::string const& sql)
{
    return std::get<std::int64_t>(fixtures::query_value(app, sql));
}

// The command expects its fields under "input". They may be an object or, for the positional form,
// an array.
json course_input(json fields) { return { { "input", std::move(fields) } }; }

// The keys of a reply's object (or of its first element) in written order.
std::vector<std::string> keys_in_order(std::string const& reply_text)
{
    // ordered_json keeps the keys as written, whereas the ordinary json type would sort them and
    // hide a wrong order. For an array the first element is used, and an empty array throws at
    // at(0).
    auto reply = nlohmann::ordered_json::parse(reply_text);
    std::vector<std::string> keys;
    for (auto const& item : (reply.is_array() ? reply.at(0) : reply).items())
        keys.push_back(item.key());
    return keys;
}

// Without an ORDER BY this is meant for a school that has a single course, as MAIN has in the
// seed.
std::string course_of(fixtures::TestApp& app, std::string const& school)
{
    return fixtures::query_text(app, "SELECT id FROM courses WHERE school_id = ?1", { school });
}

} // namespace

TEST(ListCourses, TitleOrderActiveCountsAndOnlyTheActiveSchool)
{
    fixtures::TestApp app;
    auto main_school = fixtures::main_school(app);
    // Titles are added out of order and in mixed case. A byte-wise sort would put "Introduction to
    // Science" before "banana"; the expected order ignores case.
    auto banana = fixtures::add_course(app, "banana", main_school);
    auto apple = fixtures::add_course(app, "Apple", main_school);
    auto cherry = fixtures::add_course(app, "cherry", main_school);
    auto elsewhere = fixtures::add_course(app, "Another school's", fixtures::school_with_code(app, "EAST"));
    // Two schools' courses may share a code.
    fixtures::exec(app, "UPDATE courses SET code = 'SAME' WHERE id IN (?1, ?2)", { banana, elsewhere });
    auto a = fixtures::add_account(app, "A", "student"), b = fixtures::add_account(app, "B", "student"),
         c = fixtures::add_account(app, "C", "student");
    // Inactive enrolments are not counted: banana has two active and one inactive, so 2, and
    // cherry has one inactive, so 0. Courses without an active pupil still have to be listed.
    fixtures::enrol(app, banana, a, "active");
    fixtures::enrol(app, banana, b, "active");
    fixtures::enrol(app, banana, c, "inactive");
    fixtures::enrol(app, cherry, a, "inactive");
    // A teacher id that names no user any more.
    fixtures::exec(app, "PRAGMA foreign_keys = OFF");
    fixtures::exec(app, "UPDATE courses SET teacher_id = 'gone' WHERE id = ?1", { apple });
    // Enforcement had to be off for the update, since SQLite would reject a teacher id that
    // matches no user. It is switched on again so that later statements are checked as usual.
    fixtures::exec(app, "PRAGMA foreign_keys = ON");

    app.sign_in("teacher");
    auto listed = app.call("list_courses");
    ASSERT_TRUE(listed.ok()) << listed.error();
    struct Expected {
        char const* title;
        std::int64_t students;
        json teacher_name;
    };
    // Apple's teacher_id is "gone" and matches no user, so its teacher_name is null, but the
    // course stays in the list. The course in EAST is absent, although it shares its code with
    // banana.
    Expected const expected[] = {
        { "Apple", 0, nullptr },
        { "banana", 2, nullptr },
        { "cherry", 0, nullptr },
        { "Introduction to Science", 1, "Demo Teacher" },
    };
    // Stops the test on a wrong length, because the loop below reads one row for each expected
    // entry.
    ASSERT_EQ(listed->size(), std::size(expected)) << listed->dump();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].title);
        auto const& row = listed->at(i);
        EXPECT_EQ(row["title"], expected[i].title);
        EXPECT_EQ(row["student_count"], expected[i].students);
        EXPECT_EQ(row["teacher_name"], expected[i].teacher_name);
    }
    EXPECT_EQ(listed->at(0)["teacher_id"], "gone");

    // Asked for again as text, since the parsed reply above no longer shows the written order of
    // the keys.
    EXPECT_EQ(keys_in_order(app.call_text("list_courses").value()), (std::vector<std::string> { "id", "title", "code", "description", "teacher_id",
                                              "teacher_name", "term", "student_count", "created_at" }));
}

TEST(ListCourses, SchoolWithoutCoursesIsEmpty)
{
    fixtures::TestApp app;
    app.sign_in("admin"); // East Campus, which has no course
    EXPECT_EQ(app.call("list_courses").value(), json::array());
}

TEST(CreateCourse, StoresWhatItAnswers)
{
    fixtures::TestApp app;
    auto teacher = fixtures::demo_user(app, "teacher");
    app.sign_in("teacher");

    struct Case {
        char const* why;
        json input;
        json teacher_name;
    };
    // Absent and null fields both end up as null, while an empty text is kept as such and titles
    // are not trimmed. An unknown key such as "extra" is ignored. The positional form lists title,
    // code, description, teacher_id and term in this order.
    Case const cases[] = {
        { "no teacher, description or term", { { "title", "Maths" }, { "code", "M1" } }, nullptr },
        { "nulls are none", { { "title", "Maths" }, { "code", "M1" }, { "teacher_id", nullptr }, { "term", nullptr } },
            nullptr },
        { "empty texts stay texts; the code may repeat",
            { { "title", "" }, { "code", "M1" }, { "description", "" }, { "term", "" } }, nullptr },
        { "untrimmed, with teacher", { { "title", "  Art " }, { "code", "A" }, { "teacher_id", teacher }, { "extra", 1 } },
            "Demo Teacher" },
        { "positional form", { "History", "H1", "Old times", nullptr, "Autumn" }, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto created = app.call("create_course", course_input(c.input));
        ASSERT_TRUE(created.ok()) << created.error();
        auto const& row = *created;
        // Finds the expected value in either form of input. A missing key is turned into null,
        // which is what the reply should hold for it, so the same comparisons serve all the cases.
        auto field = [&](char const* key, std::size_t position) {
            if (c.input.is_array())
                return c.input[position];
            return c.input.contains(key) ? c.input[key] : json(nullptr);
        };
        EXPECT_EQ(row["title"], field("title", 0));
        EXPECT_EQ(row["code"], field("code", 1));
        EXPECT_EQ(row["description"], field("description", 2));
        EXPECT_EQ(row["teacher_id"], field("teacher_id", 3));
        EXPECT_EQ(row["term"], field("term", 4));
        EXPECT_EQ(row["teacher_name"], c.teacher_name);
        EXPECT_EQ(row["student_count"], 0);

        auto main_school = fixtures::main_school(app);
        // The guard ends with this pass of the loop, so the next create_course finds the database
        // free again.
        auto db = app.state().db.lock().value();
        auto stored = db->query_row("SELECT title, description, school_id, created_at, updated_at FROM courses WHERE id = ?1",
                            { row["id"].get<std::string>() })
                          .value();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->text(0), row["title"]);
        // Compares NULL with null, which keeps an empty description apart from a missing one in
        // the table as well.
        EXPECT_EQ(stored->is_null(1), row["description"].is_null());
        EXPECT_EQ(stored->text(2), main_school);
        EXPECT_EQ(stored->text(3), row["created_at"]);
        // A new course has not been changed yet, so updated_at starts out equal to created_at.
        EXPECT_EQ(stored->text(4), row["created_at"]);
    }
}

TEST(CreateCourse, Refusals)
{
    fixtures::TestApp app;
    json const good = course_input({ { "title", "Maths" }, { "code", "M1" } });
    auto courses = [&] { return count(app, "SELECT COUNT(*) FROM courses"); };
    // Taken before the first refused call and compared after the last one, to show that none of
    // them left a row behind.
    auto const before = courses();

    // These two calls have to come before the first sign_in, while nobody is signed in.
    EXPECT_EQ(app.call("list_courses").error(), "Not authenticated");
    EXPECT_EQ(app.call("create_course", good).error(), "Not authenticated");
    for (char const* role : { "student", "parent" }) {
        SCOPED_TRACE(role);
        app.sign_in(role);
        EXPECT_EQ(app.call("list_courses").error(), "Access denied");
        EXPECT_EQ(app.call("create_course", good).error(), "Access denied");
    }

    app.sign_in("teacher");
    auto unknown_teacher = app.call("create_course", course_input({ { "title", "X" }, { "code", "X" }, { "teacher_id", "nobody" } }));
    // An unknown teacher is caught by the database's foreign key, and its message reaches the
    // caller unchanged.
    EXPECT_EQ(unknown_teacher.error(), "FOREIGN KEY constraint failed");
    auto null_title = app.call("create_course", course_input({ { "title", nullptr }, { "code", "X" } }));
    ASSERT_FALSE(null_title.ok());
    // rfind from position 0 is a test for the beginning: the command and argument names are fixed,
    // while the wording of the type error after them is left open.
    EXPECT_EQ(null_title.error().rfind("invalid args `input` for command `create_course`: ", 0), 0u) << null_title.error();
    EXPECT_EQ(courses(), before);

    // A member of no school: signed in, but without an active school.
    fixtures::exec(app, "DELETE FROM school_members WHERE user_id = ?1", { fixtures::demo_user(app, "teacher") });
    // Logs in again after the membership is gone, so that the school is chosen from what is left,
    // which is none. The login itself still succeeds; it is the commands that fail. The account at
    // index 1 has to be the teacher's.
    EXPECT_TRUE(app.login("teacher@halvorn.local", hv::db::demo_accounts()[1].password).ok());
    EXPECT_EQ(app.call("list_courses").error(), "No school membership found for this user");
    EXPECT_EQ(app.call("create_course", good).error(), "No school membership found for this user");
}

TEST(DashboardStats, FiveCountsPerSchool)
{
    fixtures::TestApp app;
    auto main_school = fixtures::main_school(app), east = fixtures::school_with_code(app, "EAST");
    auto empty_school = new_uuid();
    fixtures::exec(app, "INSERT INTO schools (id, name, code, created_at) VALUES (?1, 'Zed', 'ZED', '2026-01-01')", { empty_school });
    // MAIN already has its four demo members (one pupil), one course and one assignment.
    fixtures::add_member(app, east, fixtures::add_user(app, "Pupil of both", "student", main_school));
    fixtures::add_user(app, "East teacher", "teacher", east);
    // An account with no membership in any school. The enrolment below puts it in a MAIN course,
    // which would raise the counts there if pupils were counted by enrolment and not by
    // membership.
    auto outsider = fixtures::add_account(app, "Enrolled, no member", "student");
    auto main_course = course_of(app, main_school);
    fixtures::enrol(app, main_course, outsider, "active");
    auto east_course = fixtures::add_course(app, "Geography", east);
    fixtures::add_course(app, "Music", east);
    fixtures::exec(app, "INSERT INTO assignments (id, course_id, title, created_at) VALUES (?1, ?2, 'Map', '2026-01-01'), "
             "(?3, ?2, 'Rivers', '2026-01-01')",
        { new_uuid(), east_course, new_uuid() });
    // Two sessions per school, one live and one not, so active_sessions must be 1 for both. ?2 is
    // the course in MAIN and ?5 the one in EAST; the other numbers are row ids.
    fixtures::exec(app, "INSERT INTO class_sessions (id, course_id, title, pin, status, created_at) VALUES "
             "(?1, ?2, 'Now', '1', 'live', '2026-01-01'), (?3, ?2, 'Done', '2', 'ended', '2026-01-01'), "
             "(?4, ?5, 'Also now', '3', 'live', '2026-01-01'), (?6, ?5, 'Later', '4', 'scheduled', '2026-01-01')",
        { new_uuid(), main_course, new_uuid(), new_uuid(), east_course, new_uuid() });

    auto admin = app.sign_in("admin");
    // Makes the administrator the single member of the third school, which gives its user_count of
    // 1.
    fixtures::exec(app, "INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, '2026-01-01')",
        { new_uuid(), empty_school, admin["id"].get<std::string>() });
    struct Case {
        char const* why;
        std::string school;
        json expected;
    };
    // MAIN has four demo members plus the pupil of both schools, so 5 users, 2 of them pupils.
    // EAST has the administrator, that same pupil and its teacher, so 3 users and 1 pupil. Someone
    // who belongs to two schools is therefore counted in each of them.
    Case const cases[] = {
        { "MAIN: demo members and the pupil of both; the enrolled outsider counts nowhere", main_school,
            { { "user_count", 5 }, { "course_count", 1 }, { "student_count", 2 }, { "assignment_count", 1 },
                { "active_sessions", 1 } } },
        { "EAST: only its own courses' assignments and live sessions", east,
            { { "user_count", 3 }, { "course_count", 2 }, { "student_count", 1 }, { "assignment_count", 2 },
                { "active_sessions", 1 } } },
        { "a school with only the administrator", empty_school,
            { { "user_count", 1 }, { "course_count", 0 }, { "student_count", 0 }, { "assignment_count", 0 },
                { "active_sessions", 0 } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The stats command takes no school argument; it counts for the active school, so this has
        // to be switched before the call.
        ASSERT_TRUE(app.call("set_active_school", { { "schoolId", c.school } }).ok());
        auto text = app.call_text("get_dashboard_stats");
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(json::parse(*text), c.expected);
        EXPECT_EQ(keys_in_order(*text), (std::vector<std::string> { "user_count", "course_count", "student_count",
                                            "assignment_count", "active_sessions" }));
    }

    auto db = app.state().db.lock().value();
    // The core function does not check that the school exists: an unknown id gives five zeros and
    // no error. The lock is taken by hand above because the dispatcher is not involved.
    auto nothing = hv::load_dashboard_stats(db.conn(), "no such school").value();
    EXPECT_EQ(json::parse(hv::json::to_text(nothing)),
        json({ { "user_count", 0 }, { "course_count", 0 }, { "student_count", 0 }, { "assignment_count", 0 },
            { "active_sessions", 0 } }));
}

TEST(DashboardStats, WhoMayAsk)
{
    fixtures::TestApp app;
    EXPECT_EQ(app.call("get_dashboard_stats").error(), "Not authenticated");
    app.sign_in("student");
    EXPECT_EQ(app.call("get_dashboard_stats").error(), "Access denied");
    // Parents may see the counts although list_courses refuses them, so the two commands do not
    // share one rule on roles.
    for (char const* role : { "parent", "teacher" }) {
        SCOPED_TRACE(role);
        app.sign_in(role);
        auto stats = app.call("get_dashboard_stats");
        ASSERT_TRUE(stats.ok()) << stats.error();
        // The four demo members of MAIN, as this test adds nobody.
        EXPECT_EQ((*stats)["user_count"], 4);
    }
}
