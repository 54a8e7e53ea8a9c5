// The demo seed: what a new file receives, when a file is seeded again, and
// the configured demo accounts.
#include "db/schema_dump.h"
#include "fixtures/temp_db.h"

#include "base/clock.h"
#include "base/password.h"
#include "db/database.h"
#include "db/schema.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace hv;
using Rows = std::vector<std::string>;

namespace {

// Reads a count through rows_of, which gives rows as text. No row yields -1, a value COUNT(*)
// cannot have, so a comparison with an expected count fails visibly; text that is not a number
// makes std::stoll throw.
std::int64_t count(db::Connection& conn, std::string const& sql)
{
    auto rows = db_test::rows_of(conn, sql);
    return rows.empty() ? -1 : std::stoll(rows.front());
}

// Goes through open_database, so each call also decides whether to seed. The tests below use a
// second call on the same path to set that decision off. A failure throws and fails the test.
std::unique_ptr<db::Connection> open_current(std::string const& path)
{
    auto conn = open_database(path);
    if (!conn.ok())
        throw std::runtime_error(conn.error());
    return std::move(conn).value();
}

// Sets an environment variable for the life of this object.
class ScopedEnv {
public:
    // The last argument of setenv lets the new value replace one that is already set. The
    // environment belongs to the whole process, so the object has to be alive while the code under
    // test reads the variable.
    ScopedEnv(char const* name, char const* value)
        : m_name(name)
    {
        ::setenv(name, value, 1);
    }
    // The variable is removed at the end of the scope, so tests that run later in the same process
    // find it unset.
    ~ScopedEnv() { ::unsetenv(m_name); }

private:
    // Only the pointer is kept, and the destructor uses it again, so the name must outlive the
    // object. String literals, as passed in these tests, do.
    char const* m_name;
};

// Returns a reference into a list that is built once, at the first call, and kept for the whole
// run. Passwords set in the environment later do not show here, so tests that change one compare
// with the literal instead.
std::string const& password_of(std::string const& role)
{
    // It has to be static: a local list would be destroyed on return and leave the caller with a
    // dangling reference.
    static auto const accounts = db::demo_accounts();
    for (auto const& a : accounts) {
        if (a.role == role)
            return a.password;
    }
    // An unknown role throws, because a function returning a reference has no empty answer to
    // give.
    throw std::runtime_error("no demo account " + role);
}

}

TEST(Seed, NewFileHoldsTheDemoSchoolAndNothingElse)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);

    // Tables with their exact row counts. One that is not named here has to be empty, so a new
    // seed insert into another table needs an entry.
    std::map<std::string, std::int64_t> const expected_counts = {
        { "schools", 2 }, { "users", 4 }, { "school_members", 5 }, { "parent_links", 1 }, { "whatsapp_consent", 1 },
        { "courses", 1 }, { "enrollments", 1 }, { "assignments", 1 }, { "assignment_rubrics", 1 },
        { "course_materials", 1 }, { "quizzes", 1 }, { "quiz_questions", 3 }, { "schedule_slots", 2 },
    };
    // The names come from the database and not from the map, so a table added to the schema later
    // is checked without a change here.
    for (auto const& table : db_test::rows_of(*conn, "SELECT name FROM sqlite_master WHERE type = 'table'")) {
        SCOPED_TRACE(table);
        auto it = expected_counts.find(table);
        // An unlisted table is compared with 0, a listed one with its count: users must have 4
        // rows, settings none.
        EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM " + table), it == expected_counts.end() ? 0 : it->second);
    }

    // One time for everything the seed writes, the due time included.
    // ("MAIN" comes from the migrations, before the seed.)
    auto times = db_test::rows_of(*conn, "SELECT created_at FROM users UNION SELECT updated_at FROM users "
                                         "UNION SELECT created_at FROM schools WHERE code = 'EAST' "
                                         "UNION SELECT created_at FROM school_members "
                                         "UNION SELECT enrolled_at FROM enrollments UNION SELECT due_at FROM assignments "
                                         "UNION SELECT updated_at FROM assignment_rubrics UNION SELECT opted_in_at FROM "
                                         "whatsapp_consent UNION SELECT created_at FROM schedule_slots");
    // UNION drops duplicates, so a single row means that the columns selected above hold the very
    // same text. With UNION ALL there would be a row for each record.
    ASSERT_EQ(times.size(), 1u);
    EXPECT_TRUE(parse_rfc3339(times[0]).has_value()) << times[0];
    // Kept for the expected rows further down, where it stands for the creation times of the
    // parent link and the course.
    auto const now = times[0];

    // rows_of joins the columns with '|' and writes NULL for a null, which is the form of the
    // expected strings. Ordering by rowid pins down the order of insertion as well.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT email, name, role, phone FROM users ORDER BY rowid"),
        (Rows { "admin@halvorn.local|System Admin|admin|NULL", "teacher@halvorn.local|Demo Teacher|teacher|NULL",
            "student@halvorn.local|Demo Student|student|+15551234567", "parent@halvorn.local|Demo Parent|parent|NULL" }));
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT code, name FROM schools ORDER BY code"),
        (Rows { "EAST|East Campus", "MAIN|Main Campus" }));
    // Four users make five memberships because the administrator belongs to both schools. The
    // order by rowid expects the four for MAIN first and the one for EAST last.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT u.role, s.code FROM school_members m JOIN users u ON u.id = m.user_id "
                                      "JOIN schools s ON s.id = m.school_id ORDER BY m.rowid"),
        (Rows { "admin|MAIN", "teacher|MAIN", "student|MAIN", "parent|MAIN", "admin|EAST" }));
    // The joins test the references too: a link whose parent or student did not exist would drop
    // out of the result and leave it empty.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT p.role, s.role, l.created_at FROM parent_links l "
                                      "JOIN users p ON p.id = l.parent_id JOIN users s ON s.id = l.student_id"),
        (Rows { "parent|student|" + now }));
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT u.role, c.opted_in, c.source FROM whatsapp_consent c "
                                      "JOIN users u ON u.id = c.user_id"),
        (Rows { "student|1|seed" }));
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT c.title, c.code, c.description, u.role, c.term, s.code, c.created_at, "
                                      "c.updated_at FROM courses c JOIN users u ON u.id = c.teacher_id "
                                      "JOIN schools s ON s.id = c.school_id"),
        (Rows { "Introduction to Science|SCI-101|Sample course for local classroom demos.|teacher|2026 Spring|MAIN|"
            + now + "|" + now }));
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT u.role, e.status FROM enrollments e JOIN users u ON u.id = e.student_id "
                                      "JOIN courses c ON c.id = e.course_id"),
        (Rows { "student|active" }));
    // The criteria are compared as text, so key order and spacing count. The two criteria of 50
    // points add up to the assignment's 100.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT a.title, a.description, a.max_points, r.criteria_json FROM assignments a "
                                      "JOIN courses c ON c.id = a.course_id "
                                      "JOIN assignment_rubrics r ON r.assignment_id = a.id"),
        (Rows { "Lab Report 1|Submit your first lab observations.|100.0|"
                R"([{"id":"crit-1","name":"Observations","description":"Accurate lab notes","max_points":50},)"
                R"({"id":"crit-2","name":"Analysis","description":"Clear conclusions","max_points":50}])" }));
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT m.title, m.kind, m.content FROM course_materials m "
                                      "JOIN courses c ON c.id = m.course_id"),
        (Rows { "Safety guidelines|note|Always wear goggles in the lab. Report spills immediately." }));
    // The subquery adds up the questions' points, so the row shows that the stored maximum agrees
    // with them: three questions of 1.0 make 3.0.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT q.title, q.description, q.time_limit_minutes, q.max_points, q.status, "
                                      "(SELECT SUM(points) FROM quiz_questions WHERE quiz_id = q.id) "
                                      "FROM quizzes q JOIN courses c ON c.id = q.course_id"),
        (Rows { "Science Basics Check|Quick check on lab safety and the scientific method.|15|3.0|published|3.0" }));
    // correct_index counts from 0: index 1 is "Safety goggles" in the first question and
    // "Observation" in the second. The short answer has no options, so its index stays 0 and the
    // answer is in correct_text.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT sort_order, kind, prompt, options_json, correct_index, correct_text, "
                                      "points FROM quiz_questions ORDER BY sort_order"),
        (Rows {
            R"(0|mcq|What should you wear in the lab?|["Regular clothes","Safety goggles","Sunglasses","Open sandals"]|1|NULL|1.0)",
            R"(1|mcq|The first step of the scientific method is:|["Conclusion","Observation","Publishing","Ignore data"]|1|NULL|1.0)",
            "2|short_answer|Name the first step of the scientific method.|[]|0|Observation|1.0" }));
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT day_of_week, start_time, end_time, room, title FROM schedule_slots "
                                      "ORDER BY day_of_week"),
        (Rows { "1|09:00|10:30|Lab 101|Morning lab", "3|13:00|14:30|Lab 101|Afternoon review" }));

    // Every id is a fresh UUID.
    for (auto const& id : db_test::rows_of(*conn, "SELECT id FROM users UNION ALL SELECT id FROM schools UNION ALL "
                                                  "SELECT id FROM courses UNION ALL SELECT id FROM quiz_questions")) {
        // The text form of a UUID has 32 hexadecimal digits and 4 hyphens, 36 characters.
        EXPECT_EQ(id.size(), 36u) << id;
        // Position 14 holds the version digit: 8 digits, a hyphen, 4 digits and another hyphen
        // come before it. The '4' marks a random UUID.
        EXPECT_EQ(id[14], '4') << id;
    }
}

TEST(Seed, EachAccountOpensWithItsOwnPasswordOnly)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    auto hashes = db_test::rows_of(*conn, "SELECT role, password_hash FROM users ORDER BY rowid");
    // Stops the test when the number is wrong, as the code below reads hashes[0] without looking.
    ASSERT_EQ(hashes.size(), 4u);
    for (auto const& line : hashes) {
        // Cuts at the first '|', the separator of rows_of. A role has none, and neither has the
        // alphabet of a bcrypt hash, so the remainder is the whole hash.
        auto role = line.substr(0, line.find('|'));
        auto hash = line.substr(line.find('|') + 1);
        SCOPED_TRACE(role);
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test. The prefix names the bcrypt variant 2b and the cost 12.
        EXPECT_EQ(hash.rfind("$2b$12$", 0), 0u) << hash;
        EXPECT_TRUE(verify_password(password_of(role), hash));
    }
    auto admin_hash = hashes[0].substr(hashes[0].find('|') + 1);
    // The counterpart to the loop: a verify_password that accepted everything would pass there but
    // fail here. Row 0 is the administrator, the first user inserted.
    EXPECT_FALSE(verify_password(password_of("teacher"), admin_hash));
}

TEST(Seed, FileWithUsersIsNotSeededAgain)
{
    struct Case {
        char const* why;
        char const* change;
    };
    // What counts is whether users has a row, not whether the demo data is there. In the second
    // case the courses are deleted first, because a course that names its teacher would make the
    // delete from users fail.
    Case const cases[] = {
        { "demo data untouched", "" },
        { "demo rows deleted, one other user left", R"sql(
DELETE FROM courses;
DELETE FROM users;
DELETE FROM schools;
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at)
    VALUES ('u-only', 'only@school', 'Only', 'admin', 'h', 't', 't');
)sql" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir dir;
        auto path = fixtures::seeded_database_path(dir);
        // Declared outside the block so that it survives the first connection, which closes at the
        // end of the block. The second open then starts on a file nobody else holds.
        std::vector<std::string> before;
        {
            auto conn = open_current(path);
            ASSERT_TRUE(conn->exec_batch(c.change).ok());
            before = db_test::rows_of(*conn, "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM schools), "
                                             "(SELECT COUNT(*) FROM courses), (SELECT COUNT(*) FROM school_members)");
        }
        auto conn = open_current(path);
        // Four counts in one row are compared at once. In the second case a new seed would raise
        // the number of users above 1 and bring back a course.
        EXPECT_EQ(db_test::rows_of(*conn, "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM schools), "
                                          "(SELECT COUNT(*) FROM courses), (SELECT COUNT(*) FROM school_members)"),
            before);
    }
}

TEST(Seed, EmptyUsersTableIsSeededAgainReusingTheSchools)
{
    fixtures::TempDir dir;
    auto path = fixtures::seeded_database_path(dir);
    std::vector<std::string> schools;
    {
        auto conn = open_current(path);
        // The course has to let go of its teacher first, or the foreign key would refuse the
        // delete. It is kept this way, which is why two courses are counted below.
        ASSERT_TRUE(conn->exec_batch("UPDATE courses SET teacher_id = NULL; DELETE FROM users;").ok());
        schools = db_test::rows_of(*conn, "SELECT id, code FROM schools ORDER BY code");
    }

    // Set after the first open and before the second, so only the new seed can see it. A matching
    // hash at the end proves that the password was read again.
    ScopedEnv teacher("HALVORN_DEMO_TEACHER_PASSWORD", "changed-teacher-pw");
    auto conn = open_current(path);
    // The ids are compared along with the codes: a school deleted and made again under the same
    // code would have a new id.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT id, code FROM schools ORDER BY code"), schools);
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM users"), 4);
    // Five and not ten: the old memberships went away with their users, and the seed wrote a new
    // set.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM school_members"), 5);
    // The earlier demo course stays beside the new one.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM courses"), 2);
    auto hash = db_test::rows_of(*conn, "SELECT password_hash FROM users WHERE role = 'teacher'");
    ASSERT_EQ(hash.size(), 1u);
    EXPECT_TRUE(verify_password("changed-teacher-pw", hash[0]));
}

TEST(Seed, FailingSeedLeavesNoRowAndTheNextOpenSeeds)
{
    fixtures::TempDir dir;
    auto path = dir.file("halvorn.db");
    {
        // The file is prepared step by step instead of through open_database, which would have
        // seeded it before the trigger was in place.
        auto conn = db::Connection::open_raw(path);
        ASSERT_TRUE(conn.ok()) << conn.error();
        ASSERT_TRUE(db::create_base_schema(*conn.value()).ok());
        ASSERT_TRUE(db::run_migrations(*conn.value()).ok());
        // The timetable is the seed's last insert.
        ASSERT_TRUE(conn.value()
                        ->exec_batch("CREATE TRIGGER stop_seed BEFORE INSERT ON schedule_slots "
                                     "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;")
                        .ok());
    }
    // The schema is there and users is empty, so the open goes on to seed and runs into the
    // trigger after the other rows have been written.
    auto failed = open_database(path);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("injected failure"), std::string::npos) << failed.error();

    {
        auto conn = db::Connection::open_raw(path);
        ASSERT_TRUE(conn.ok());
        // RAISE(ABORT) undoes only the insert that fired the trigger. The users and the course
        // inserted before it are gone only if the whole seed ran in one transaction. EAST is
        // missing for the same reason, while MAIN was stored earlier by the migrations.
        EXPECT_EQ(db_test::rows_of(*conn.value(), "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM courses), "
                                                  "(SELECT group_concat(code) FROM schools)"),
            (Rows { "0|0|MAIN" }));
        // Removed for two reasons: the next seed must get through, and the trigger would show up
        // as a difference in the schema dump.
        ASSERT_TRUE(conn.value()->exec_batch("DROP TRIGGER stop_seed").ok());
    }

    auto conn = open_current(path);
    EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
    // The full seed after the failure: 4 users, 1 course, 2 slots and 2 schools, so MAIN was taken
    // over and not added a second time.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT (SELECT COUNT(*) FROM users), (SELECT COUNT(*) FROM courses), "
                                      "(SELECT COUNT(*) FROM schedule_slots), (SELECT COUNT(*) FROM schools)"),
        (Rows { "4|1|2|2" }));
}

TEST(Seed, SchoolsAreFoundByTheirExactCode)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    // at(0) throws when the school is missing, where an index operator would read past the end.
    auto main_id = db_test::rows_of(*conn, "SELECT id FROM schools WHERE code = 'MAIN'").at(0);

    auto again = db::get_or_create_school_by_code(*conn, "MAIN", "Other name", "t");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), main_id);
    // The known code gave back the stored id and added no row, although the call came with another
    // name.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM schools"), 2);

    // Codes are compared with their letter case, so "main" is a new school beside "MAIN", stored
    // with the name and the time given in the call.
    auto lower = db::get_or_create_school_by_code(*conn, "main", "Lower Campus", "2026-01-01T00:00:00+00:00");
    ASSERT_TRUE(lower.ok()) << lower.error();
    EXPECT_NE(lower.value(), main_id);
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT name, created_at FROM schools WHERE code = 'main'"),
        (Rows { "Lower Campus|2026-01-01T00:00:00+00:00" }));
}

TEST(DemoAccounts, PasswordsComeFromTheEnvironmentWhenSet)
{
    // Both objects have to exist before demo_accounts() is called below, as the variables are read
    // during that call. The teacher and student lines expect their variables to be unset in the
    // environment the tests run in.
    ScopedEnv admin("HALVORN_DEMO_ADMIN_PASSWORD", "admin-from-env");
    ScopedEnv parent("HALVORN_DEMO_PARENT_PASSWORD", "");
    Rows listed;
    for (auto const& a : db::demo_accounts())
        listed.push_back(a.role + "|" + a.name + "|" + a.email + "|" + a.password);
    // The order is part of the check: it is the same admin, teacher, student, parent in which the
    // seed inserts the users.
    EXPECT_EQ(listed,
        (Rows { "admin|System Admin|admin@halvorn.local|admin-from-env",
            "teacher|Demo Teacher|teacher@halvorn.local|gorvish586",
            "student|Demo Student|student@halvorn.local|pennack274",
            "parent|Demo Parent|parent@halvorn.local|lobrie391" }));
}
