// Courses and the dashboard counts, through the dispatcher on a copy of the
// seeded database (schools MAIN and EAST; the demo teacher is in MAIN, the
// administrator in both, East Campus first by name).
#include "features/courses/courses.h"
#include "features/courses/dashboard.h"

#include "base/uuid.h"
#include "db/schema.h"
#include "fixtures/test_app.h"
#include "json/json.h"

#include <gtest/gtest.h>

using hv::new_uuid;
using nlohmann::json;
namespace db = hv::db;
namespace fixtures = hv::fixtures;

namespace {

void run(fixtures::TestApp& app, std::string const& sql, db::Params const& params = {})
{
    auto db = app.state().db.lock();
    ASSERT_TRUE(db.ok());
    auto done = db.value()->execute(sql, params);
    ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
}

std::int64_t count(fixtures::TestApp& app, std::string const& sql, db::Params const& params = {})
{
    auto db = app.state().db.lock().value();
    return db->query_row(sql, params).value()->integer(0);
}

std::string school_id(fixtures::TestApp& app, std::string const& code)
{
    auto db = app.state().db.lock().value();
    return db->query_row("SELECT id FROM schools WHERE code = ?1", { code }).value()->text(0);
}

std::string user_id(fixtures::TestApp& app, std::string const& email)
{
    auto db = app.state().db.lock().value();
    return db->query_row("SELECT id FROM users WHERE email = ?1", { email }).value()->text(0);
}

// An account nobody signs in with, so its hash need not be bcrypt.
std::string add_user(fixtures::TestApp& app, std::string const& name, std::string const& role,
    std::vector<std::string> const& schools = {})
{
    auto id = new_uuid();
    run(app, "INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
             "VALUES (?1, ?2, ?3, ?4, 'x', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        { id, id + "@test", name, role });
    for (auto const& school : schools)
        run(app, "INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, '2026-01-01')",
            { new_uuid(), school, id });
    return id;
}

std::string add_course(fixtures::TestApp& app, std::string const& school, std::string const& title,
    std::string const& code = "C")
{
    auto id = new_uuid();
    run(app, "INSERT INTO courses (id, title, code, school_id, created_at, updated_at) "
             "VALUES (?1, ?2, ?3, ?4, '2026-01-01', '2026-01-01')",
        { id, title, code, school });
    return id;
}

void enrol(fixtures::TestApp& app, std::string const& course, std::string const& student, char const* status)
{
    run(app, "INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) VALUES (?1, ?2, ?3, ?4, '2026-01-01')",
        { new_uuid(), course, student, status });
}

json course_input(json fields) { return { { "input", std::move(fields) } }; }

// The keys of a reply's object (or of its first element) in written order.
std::vector<std::string> keys_in_order(std::string const& reply_text)
{
    auto reply = nlohmann::ordered_json::parse(reply_text);
    std::vector<std::string> keys;
    for (auto const& item : (reply.is_array() ? reply.at(0) : reply).items())
        keys.push_back(item.key());
    return keys;
}

std::string course_of(fixtures::TestApp& app, std::string const& school)
{
    auto db = app.state().db.lock().value();
    return db->query_row("SELECT id FROM courses WHERE school_id = ?1", { school }).value()->text(0);
}

} // namespace

TEST(ListCourses, TitleOrderActiveCountsAndOnlyTheActiveSchool)
{
    fixtures::TestApp app;
    auto main_school = school_id(app, "MAIN");
    auto banana = add_course(app, main_school, "banana", "SAME");
    auto apple = add_course(app, main_school, "Apple");
    auto cherry = add_course(app, main_school, "cherry");
    add_course(app, school_id(app, "EAST"), "Another school's", "SAME");
    auto a = add_user(app, "A", "student"), b = add_user(app, "B", "student"), c = add_user(app, "C", "student");
    enrol(app, banana, a, "active");
    enrol(app, banana, b, "active");
    enrol(app, banana, c, "inactive");
    enrol(app, cherry, a, "inactive");
    // A teacher id that names no user any more.
    run(app, "PRAGMA foreign_keys = OFF");
    run(app, "UPDATE courses SET teacher_id = 'gone' WHERE id = ?1", { apple });
    run(app, "PRAGMA foreign_keys = ON");

    app.sign_in("teacher");
    auto listed = app.call("list_courses");
    ASSERT_TRUE(listed.ok()) << listed.error();
    struct Expected {
        char const* title;
        std::int64_t students;
        json teacher_name;
    };
    Expected const expected[] = {
        { "Apple", 0, nullptr },
        { "banana", 2, nullptr },
        { "cherry", 0, nullptr },
        { "Introduction to Science", 1, "Demo Teacher" },
    };
    ASSERT_EQ(listed->size(), std::size(expected)) << listed->dump();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].title);
        auto const& row = listed->at(i);
        EXPECT_EQ(row["title"], expected[i].title);
        EXPECT_EQ(row["student_count"], expected[i].students);
        EXPECT_EQ(row["teacher_name"], expected[i].teacher_name);
    }
    EXPECT_EQ(listed->at(0)["teacher_id"], "gone");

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
    auto teacher = user_id(app, "teacher@halvorn.local");
    app.sign_in("teacher");

    struct Case {
        char const* why;
        json input;
        json teacher_name;
    };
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

        auto main_school = school_id(app, "MAIN");
        auto db = app.state().db.lock().value();
        auto stored = db->query_row("SELECT title, description, school_id, created_at, updated_at FROM courses WHERE id = ?1",
                            { row["id"].get<std::string>() })
                          .value();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->text(0), row["title"]);
        EXPECT_EQ(stored->is_null(1), row["description"].is_null());
        EXPECT_EQ(stored->text(2), main_school);
        EXPECT_EQ(stored->text(3), row["created_at"]);
        EXPECT_EQ(stored->text(4), row["created_at"]);
    }
}

TEST(CreateCourse, Refusals)
{
    fixtures::TestApp app;
    json const good = course_input({ { "title", "Maths" }, { "code", "M1" } });
    auto courses = [&] { return count(app, "SELECT COUNT(*) FROM courses"); };
    auto const before = courses();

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
    EXPECT_EQ(unknown_teacher.error(), "FOREIGN KEY constraint failed");
    auto null_title = app.call("create_course", course_input({ { "title", nullptr }, { "code", "X" } }));
    ASSERT_FALSE(null_title.ok());
    EXPECT_EQ(null_title.error().rfind("invalid args `input` for command `create_course`: ", 0), 0u) << null_title.error();
    EXPECT_EQ(courses(), before);

    // A member of no school: signed in, but without an active school.
    run(app, "DELETE FROM school_members WHERE user_id = ?1", { user_id(app, "teacher@halvorn.local") });
    EXPECT_TRUE(app.login("teacher@halvorn.local", hv::db::demo_accounts()[1].password).ok());
    EXPECT_EQ(app.call("list_courses").error(), "No school membership found for this user");
    EXPECT_EQ(app.call("create_course", good).error(), "No school membership found for this user");
}

TEST(DashboardStats, FiveCountsPerSchool)
{
    fixtures::TestApp app;
    auto main_school = school_id(app, "MAIN"), east = school_id(app, "EAST");
    auto empty_school = new_uuid();
    run(app, "INSERT INTO schools (id, name, code, created_at) VALUES (?1, 'Zed', 'ZED', '2026-01-01')", { empty_school });
    // MAIN already has its four demo members (one pupil), one course and one assignment.
    add_user(app, "Pupil of both", "student", { main_school, east });
    add_user(app, "East teacher", "teacher", { east });
    auto outsider = add_user(app, "Enrolled, no member", "student");
    auto main_course = course_of(app, main_school);
    enrol(app, main_course, outsider, "active");
    auto east_course = add_course(app, east, "Geography");
    add_course(app, east, "Music");
    run(app, "INSERT INTO assignments (id, course_id, title, created_at) VALUES (?1, ?2, 'Map', '2026-01-01'), "
             "(?3, ?2, 'Rivers', '2026-01-01')",
        { new_uuid(), east_course, new_uuid() });
    run(app, "INSERT INTO class_sessions (id, course_id, title, pin, status, created_at) VALUES "
             "(?1, ?2, 'Now', '1', 'live', '2026-01-01'), (?3, ?2, 'Done', '2', 'ended', '2026-01-01'), "
             "(?4, ?5, 'Also now', '3', 'live', '2026-01-01'), (?6, ?5, 'Later', '4', 'scheduled', '2026-01-01')",
        { new_uuid(), main_course, new_uuid(), new_uuid(), east_course, new_uuid() });

    auto admin = app.sign_in("admin");
    run(app, "INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, '2026-01-01')",
        { new_uuid(), empty_school, admin["id"].get<std::string>() });
    struct Case {
        char const* why;
        std::string school;
        json expected;
    };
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
        ASSERT_TRUE(app.call("set_active_school", { { "schoolId", c.school } }).ok());
        auto text = app.call_text("get_dashboard_stats");
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(json::parse(*text), c.expected);
        EXPECT_EQ(keys_in_order(*text), (std::vector<std::string> { "user_count", "course_count", "student_count",
                                            "assignment_count", "active_sessions" }));
    }

    auto db = app.state().db.lock().value();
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
    for (char const* role : { "parent", "teacher" }) {
        SCOPED_TRACE(role);
        app.sign_in(role);
        auto stats = app.call("get_dashboard_stats");
        ASSERT_TRUE(stats.ok()) << stats.error();
        EXPECT_EQ((*stats)["user_count"], 4);
    }
}
