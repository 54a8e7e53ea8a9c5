// The desktop program's data directory opened by other programs while the
// program runs: the desktop core in a process of its own (the interface's
// test host, which runs the desktop's start-up and answers the page's
// command calls), with halvorn-invoke and the sqlite3 program opening and
// closing the same database in between its writes.
#include "programs/program_process.h"

#include "base/paths.h"
#include "db/database.h"
#include "db/schema.h"
#include "fixtures/temp_db.h"
#include "http/test_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace hv;

namespace {

// "http://127.0.0.1:<port>/": the port.
std::uint16_t port_of(std::string const& address)
{
    auto colon = address.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
}

} // namespace

// Each round puts other processes' openings before, between and after the desktop's writes. A
// write is checked at once through sqlite3 or, for the grades, only after the desktop has ended,
// when just what reached the file can be seen.
TEST(DesktopDataDirectory, KeepsEveryAcknowledgedWriteWhileOtherProgramsOpenIt)
{
    fixtures::TempDir home;
    auto const data_dir = home.file(app_identifier);
    std::filesystem::create_directories(data_dir);
    // The host is told only the home directory, so the seeded database has to lie under it in the
    // folder named by app_identifier.
    auto const db_path = fixtures::seeded_database_path(home, std::string(app_identifier) + "/halvorn.db");
    auto const accounts = db::demo_accounts();
    auto const& admin = accounts[0];
    auto const& pupil = accounts[2];
    std::string pupil_id;
    std::string school_id; // the demo course's
    {
        // This connection lives only in this block, so it is closed before the desktop process
        // starts.
        auto conn = open_database(db_path).value();
        pupil_id = conn->query_row("SELECT id FROM users WHERE email = ?1", { pupil.email }).value()->text(0);
        school_id = conn->query_row("SELECT school_id FROM courses WHERE title = 'Introduction to Science'")
                        .value()
                        ->text(0);
        for (int round = 0; round < 3; ++round) {
            // The row comes from a SELECT on the course title, so a count of 1 also proves that
            // exactly one course has that title.
            ASSERT_EQ(conn->execute("INSERT INTO assignments (id, course_id, title, max_points, created_at) "
                                    "SELECT ?1, id, ?2, 10, '2026-03-01T09:00:00+00:00' FROM courses "
                                    "WHERE title = 'Introduction to Science'",
                                 { "round-" + std::to_string(round), "Round " + std::to_string(round) })
                          .value(),
                1);
        }
    }

    test::ProgramProcess desktop(HALVORN_BINARY_DIR "/halvorn_ui_host", { "HALVORN_UI_DATA_HOME=" + home.path() },
        test::ProgramProcess::Read::standard_output);
    auto address = desktop.line();
    ASSERT_TRUE(address && address->starts_with("http://127.0.0.1:")) << desktop.seen();
    auto const port = port_of(*address);
    // The reply must have status 200 and also an "ok" member. The checks are EXPECT because
    // gtest's ASSERT macros can't be used in a lambda that returns a value.
    auto call = [port](std::string const& command, nlohmann::json const& args) {
        auto reply = test::fetch(port, "POST", "/__halvorn/invoke", { { "Content-Type", "application/json" } },
            nlohmann::json::array({ command, args }).dump());
        EXPECT_EQ(reply.status, 200);
        auto answer = nlohmann::json::parse(reply.body);
        EXPECT_TRUE(answer.contains("ok")) << command << ": " << reply.body;
        return answer;
    };
    nlohmann::json const login = { { "input", { { "email", admin.email }, { "password", admin.password } } } };
    // Later calls carry no cookie or token, so they rely on the host process remembering this
    // sign-in.
    call("login", login);
    call("set_active_school", { { "schoolId", school_id } });
    // The export reads beside the lock: the program opens a second connection.
    call("export_backup", nlohmann::json::object());

    auto sqlite = [&](std::string const& sql) { return test::expect_sqlite3(db_path, sql); };
    auto invoke = [&] { test::expect_invoke_lists_courses(data_dir, admin.email, admin.password); };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto const r = std::to_string(round);
        invoke();
        call("create_announcement", { { "input", { { "title", "Notice " + r }, { "body", "Round " + r } } } });
        // Notices add up over the rounds: round 0 expects "1\n" and round 2 expects "3\n", so
        // losing an earlier one fails too.
        EXPECT_EQ(sqlite("SELECT COUNT(*) FROM announcements WHERE title LIKE 'Notice %';"),
            std::to_string(round + 1) + "\n");

        // Points are 5, 6 and 7, within the assignments' maximum of 10 and different each round,
        // so the final check can tell which grade is missing.
        call("save_grade",
            { { "input", { { "assignment_id", "round-" + r }, { "student_id", pupil_id }, { "points", round + 5 } } } });
        invoke();

        // The same key is overwritten every round, so a lost write would show the previous round's
        // name.
        call("set_setting", { { "key", "school_name" }, { "value", "Round " + r + " School" } });
        EXPECT_EQ(sqlite("SELECT value FROM settings WHERE key = 'school_name';"), "Round " + r + " School\n");
    }
    // The host's input is closed to end it, and its exit is checked before the last queries run.
    desktop.close_input();
    EXPECT_EQ(desktop.exit_status(), 0);

    EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite("SELECT group_concat(title, '|') FROM (SELECT title FROM announcements "
                     "WHERE title LIKE 'Notice %' ORDER BY title);"),
        "Notice 0|Notice 1|Notice 2\n");
    // The cast makes the text "5" even if the points are stored as 5.0, and the inner ORDER BY
    // fixes the order in which the rows are joined.
    EXPECT_EQ(sqlite("SELECT group_concat(assignment_id || '=' || CAST(points AS INTEGER), '|') FROM (SELECT "
                     "assignment_id, points FROM grades WHERE assignment_id LIKE 'round-%' ORDER BY assignment_id);"),
        "round-0=5|round-1=6|round-2=7\n");
    EXPECT_EQ(sqlite("SELECT value FROM settings WHERE key = 'school_name';"), "Round 2 School\n");
}
