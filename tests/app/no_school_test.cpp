// A signed-in account that belongs to no school, as the OneRoster import
// makes them until an administrator adds them to one: every command of the
// table, for each of the four roles, refuses cleanly or answers what is the
// account's own, never any school's data, and changes no school's rows.
// Through the real dispatcher, with arguments that name the demo school's
// own rows, so that a command that forgot the school would show it.
#include "app/command_table.h"
#include "base/password.h"
#include "base/uuid.h"
#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>

namespace fixtures = hv::fixtures;
using json = nlohmann::json;

namespace {

// Every row of every table, as text, but the logs and what is the
// signed-in account's own: its row. The settings count whole: the
// interface's look, language and school name are the installation's.
std::map<std::string, std::string> school_rows(fixtures::TestApp& app)
{
    std::set<std::string> const logs { "push_log", "email_log" };
    std::map<std::string, std::string> const own {
        { "users", "WHERE email NOT LIKE 'roster-%'" },
    };
    std::map<std::string, std::string> tables;
    auto db = app.state().db.lock();
    EXPECT_TRUE(db.ok());
    auto names = db.value()->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(names.ok());
    for (auto const& row : names.value()) {
        auto name = row.text(0);
        if (logs.contains(name))
            continue;
        auto where = own.contains(name) ? own.at(name) : std::string();
        auto rows = db.value()->query("SELECT * FROM \"" + name + "\" " + where + " ORDER BY rowid");
        EXPECT_TRUE(rows.ok()) << name;
        std::string text;
        for (auto const& r : rows.value()) {
            for (std::size_t i = 0; i < r.values.size(); ++i)
                text += (r.is_null(i) ? std::string("NULL") : r.text(i)) + "|";
            text += "\n";
        }
        tables[name] = text;
    }
    return tables;
}

struct Scene {
    fixtures::TestApp app;
    std::string main = fixtures::main_school(app);
    std::string course = fixtures::query_text(app, "SELECT id FROM courses WHERE code = 'SCI-101'");
    std::string assignment = fixtures::query_text(app, "SELECT id FROM assignments WHERE course_id = ?1", { course });
    std::string quiz = fixtures::query_text(app, "SELECT id FROM quizzes WHERE course_id = ?1", { course });
    std::string material = fixtures::query_text(app, "SELECT id FROM course_materials WHERE course_id = ?1", { course });
    std::string slot = fixtures::query_text(app, "SELECT id FROM schedule_slots WHERE course_id = ?1", { course });
    std::string enrollment = fixtures::query_text(app, "SELECT id FROM enrollments WHERE course_id = ?1", { course });
    std::string pupil = fixtures::demo_user(app, "student");
    std::string parent = fixtures::demo_user(app, "parent");
    std::string teacher = fixtures::demo_user(app, "teacher");
    std::string membership = fixtures::query_text(app, "SELECT id FROM school_members WHERE user_id = ?1", { teacher });
    std::string session = fixtures::add_session(app, course, "Lesson of the school", std::string("2026-03-01T09:00:00+00:00"));

    // What no answer to a school-less account may hold: the school's names,
    // its people and its rows.
    std::vector<std::string> marks;

    Scene()
    {
        fixtures::exec(app, "INSERT INTO announcements (id, course_id, title, body, author_id, created_at) "
                            "VALUES ('school-news', ?1, 'School notice', 'For the school only', ?2, '2026-03-01T08:00:00+00:00')",
            { course, teacher });
        fixtures::exec(app, "INSERT INTO announcements (id, course_id, title, body, author_id, created_at) "
                            "VALUES ('all-news', NULL, 'Notice to all', 'Of the whole installation', ?1, '2026-03-01T08:00:00+00:00')",
            { teacher });
        fixtures::exec(app, "INSERT INTO cashbook_entries (id, school_id, direction, category, amount, currency, payment_method, "
                            "entry_date, created_by, created_at) VALUES ('school-fee', ?1, 'income', 'student_fee', 123.45, "
                            "'EUR', 'cash', '2026-03-01', ?2, '2026-03-01T08:00:00+00:00')",
            { main, fixtures::demo_user(app, "admin") });
        fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('sync_token', 'school-sync-token-77')");
        fixtures::add_grade(app, assignment, pupil, 77.5, std::string("Fine school work"));
        add_roster_accounts();
        marks = { "Main Campus", "East Campus", "Introduction to Science", "SCI-101", "Lab Report 1", "School notice",
            "Notice to all", "Fine school work", "school-sync-token-77", "123.45", "Lesson of the school",
            "student@halvorn.local", "teacher@halvorn.local", "parent@halvorn.local", "admin@halvorn.local",
            main, course, assignment, quiz, material, slot, enrollment, pupil, parent, teacher, membership, session };
    }

    // The accounts of each role in no school, by role.
    std::map<std::string, std::string> roster;

    void add_roster_accounts()
    {
        auto hash = hv::hash_password("imported-1").value();
        for (auto const* role : { "student", "parent", "teacher", "admin" }) {
            roster[role] = hv::new_uuid();
            fixtures::exec(app, "INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, '2026-03-01T00:00:00+00:00', '2026-03-01T00:00:00+00:00')",
                { roster[role], "roster-" + std::string(role) + "@import.test", "Imported " + std::string(role), role, hash });
        }
    }

    // Arguments under every key a command reads, each naming one of the
    // school's rows; a command reads the keys it needs and no others.
    json arguments(std::string_view command) const
    {
        json input = {
            { "course_id", course }, { "assignment_id", assignment }, { "student_id", pupil }, { "quiz_id", quiz },
            { "session_id", session }, { "parent_id", parent }, { "user_id", pupil }, { "school_id", main },
            { "material_id", material }, { "submission_id", "none" }, { "attempt_id", "none" }, { "topic_id", "none" },
            { "poll_id", "none" }, { "group_id", "none" }, { "id", main }, { "title", "T" }, { "body", "B" }, { "name", "N" },
            { "code", "C" }, { "email", "someone@import.test" }, { "password", "secret-1" }, { "role", "student" },
            { "points", 5 }, { "score", 5 }, { "feedback", "F" }, { "content", "https://example.test" }, { "kind", "link" },
            { "description", "D" }, { "max_points", 10 }, { "day_of_week", 1 }, { "start_time", "09:00" },
            { "end_time", "10:00" }, { "room", "R" }, { "question", "Q?" }, { "options", json::array({ "a", "b" }) },
            { "option_index", 0 }, { "student_name", "Demo Student" }, { "answers", json::array() },
            { "criteria", json::array() }, { "user_email", "teacher@halvorn.local" }, { "phone", "+15550000" },
            { "new_password", "secret-2" }, { "current_password", "imported-1" }, { "prompt", "P" }, { "correct_index", 0 },
            { "time_limit_minutes", 5 }, { "direction", "income" }, { "category", "student_fee" }, { "amount", 5 },
            { "currency", "EUR" }, { "payment_method", "cash" }, { "enabled", false }, { "interval", "off" },
            { "max_keep", 3 }, { "host", "" }, { "port", 25 }, { "username", "" }, { "from", "" }, { "use_tls", false },
            { "platform", "fcm" }, { "token", "device" }, { "device_name", "D" }, { "theme", "default" },
            { "font_scale", "100" }, { "accent_color", "#2563eb" }, { "locale", "en" }, { "school_name", "Mine" },
            { "launch_url", "https://tool.test" }, { "consumer_key", "k" }, { "shared_secret", "s" },
            { "enable_video", false }, { "ink_json", "[]" }, { "preview_data_url", "" },
        };
        json args = {
            { "courseId", course }, { "assignmentId", assignment }, { "quizId", quiz }, { "sessionId", session },
            { "parentId", parent }, { "userId", pupil }, { "schoolId", main }, { "materialId", material },
            { "slotId", slot }, { "enrollmentId", enrollment }, { "membershipId", membership }, { "topicId", "none" },
            { "pollId", "none" }, { "attemptId", "none" }, { "groupId", "none" }, { "inboundId", "none" },
            { "toolId", "none" }, { "deviceId", "none" }, { "id", "school-news" }, { "key", "sync_token" },
            { "value", "x" }, { "token", "school-sync-token-88" }, { "peerUrl", "http://127.0.0.1:9" },
            { "testRecipient", "someone@import.test" }, { "filename", "none.json" }, { "csv", "email\nnew@import.test" },
            { "courseCode", "X-1" }, { "courseTitle", "Some course" }, { "materialTitle", "M" },
            { "baseUrl", "https://labs.test" }, { "optedIn", true }, { "enabled", true }, { "limit", 10 },
            { "fromDate", nullptr }, { "toDate", nullptr }, { "subject", nullptr }, { "title", nullptr },
            { "batchKey", nullptr }, { "status", nullptr }, { "input", input },
        };
        if (command == "delete_cashbook_entry")
            args["id"] = "school-fee";
        if (command == "import_backup")
            args["payload"] = "{}";
        return args;
    }
};

// What an account in no school may still call: its session, its own
// password, reading the look and language, the help page and the table of
// who changes which setting; the two tenancy commands answer it themselves.
// Saving the preferences changes the whole installation's (its school name
// among them), so it is refused like every school's command.
std::set<std::string_view> const open_without_school { "login", "logout", "get_session", "get_tenancy_context",
    "set_active_school", "set_user_password", "get_ui_preferences", "get_help_info", "list_setting_keys" };

} // namespace

TEST(NoSchool, EveryCommandRefusesOrAnswersNothingOfAnySchool)
{
    Scene s;
    auto before = school_rows(s.app);
    for (auto const* role : { "student", "parent", "teacher", "admin" }) {
        // The sign-in itself, as the page makes it: the account, no school.
        auto signed_in = s.app.login("roster-" + std::string(role) + "@import.test", "imported-1");
        ASSERT_TRUE(signed_in.ok()) << role << ": " << signed_in.error();
        EXPECT_EQ(s.app.call("get_tenancy_context").error(), "No school membership found for this user");
        for (auto name : hv::command_table().wired_names()) {
            if (name == "login" || name == "logout")
                continue;
            SCOPED_TRACE(std::string(role) + " " + std::string(name));
            // Signed in as the account again: an earlier command may have
            // changed the session.
            fixtures::act_as(s.app, s.roster[role]);
            auto reply = s.app.call_text(std::string(name), s.arguments(name));
            if (!open_without_school.contains(name)) {
                ASSERT_FALSE(reply.ok()) << reply.value();
                EXPECT_EQ(reply.error(), "No school membership found for this user");
                continue;
            }
            if (!reply.ok())
                continue;
            for (auto const& mark : s.marks)
                EXPECT_EQ(reply.value().find(mark), std::string::npos) << "answers " << mark << ": " << reply.value();
        }
        // Signing out leaves nobody signed in, as for everyone.
        EXPECT_EQ(s.app.call_text("logout").value(), "null");
        EXPECT_EQ(s.app.call("list_courses").error(), "Not authenticated");
    }
    auto after = school_rows(s.app);
    for (auto const& [table, rows] : before)
        EXPECT_EQ(after[table], rows) << "changed: " << table;
}

TEST(NoSchool, OnceAddedToASchoolTheAccountWorksThere)
{
    Scene s;
    ASSERT_TRUE(s.app.login("roster-teacher@import.test", "imported-1").ok());
    EXPECT_EQ(s.app.call("list_courses").error(), "No school membership found for this user");
    // An administrator adds it, meanwhile, from another installation's
    // portal or a second window: the account's next command finds the school.
    fixtures::exec(s.app, "INSERT INTO school_members (id, school_id, user_id, created_at) VALUES ('late', ?1, ?2, '2026-03-02')",
        { s.main, s.roster["teacher"] });
    auto courses = s.app.call("list_courses");
    EXPECT_TRUE(courses.ok()) << courses.error();
    EXPECT_EQ(s.app.call("get_tenancy_context").value()["active_school_id"], s.main);
}
