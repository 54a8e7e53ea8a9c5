// The setup step of the desktop application and its start-up pass.
#include "app/startup.h"

#include "db/database.h"
#include "fixtures/temp_db.h"
#include "app/app_state.h"
#include "app/command_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

using namespace hv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Each test runs in a process of its own, so the environment is its own.
class Setup : public testing::Test {
public:
    // The data home lies several levels below the temporary folder and none of them exists yet, so
    // the setup has to create the whole chain. The members depend on each other in this order.
    fixtures::TempDir home;
    std::string data_home = home.file("deep/er/data");
    std::string app_dir = data_home + "/com.halvorn.app";

    // HOME is set as well as XDG_DATA_HOME, so that a fallback to it would also land in the
    // temporary folder and not in the real home of whoever runs the tests.
    void SetUp() override
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    }
};

// Throws instead of using ASSERT, which cannot be used in a function that returns a value; the
// test framework reports the exception as a failure. The lock is taken here and released on
// return, so a successful call also shows that the lock was free and not poisoned.
std::int64_t count_rows(Database const& db, char const* sql)
{
    auto guard = db.lock();
    if (!guard.ok())
        throw std::runtime_error(guard.error());
    auto row = guard.value()->query_row(sql);
    if (!row.ok())
        throw std::runtime_error(row.error());
    return row.value()->integer(0);
}

} // namespace

TEST_F(Setup, FirstStartCreatesTheDirectoryTheDatabaseAndTheSeed)
{
    testing::internal::CaptureStderr();
    auto prepared = prepare_app();
    auto said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    // The whole of stderr is compared, so an additional line would fail the test too.
    EXPECT_EQ(said, "Data directory: " + app_dir + "\nCreated a new database: " + app_dir
        + "/halvorn.db, with the demo accounts\n");
    EXPECT_EQ(prepared.value().data_dir, app_dir);
    EXPECT_TRUE(fs::is_directory(app_dir));
    EXPECT_TRUE(fs::is_regular_file(app_dir + "/halvorn.db"));
    auto& app = *prepared.value().app;
    EXPECT_GT(count_rows(app.db, "SELECT COUNT(*) FROM users"), 0);

    EXPECT_EQ(app.video_room.room, "classroom");
    EXPECT_EQ(app.video_room.port, 8443);
    auto hub = app.hub.lock();
    ASSERT_TRUE(hub.ok());
    // The setup only fills in the state: the hub already has its port, but neither it nor the sync
    // server is running.
    EXPECT_FALSE(hub.value()->running);
    EXPECT_EQ(hub.value()->port, 8765);
    EXPECT_FALSE(hub.value()->session_id.has_value());
    auto sync = app.sync_server.lock();
    ASSERT_TRUE(sync.ok());
    EXPECT_FALSE(sync.value()->running);
    EXPECT_EQ(sync.value()->sync_token, "");
    EXPECT_FALSE(app.session.lock().value()->has_value());
    EXPECT_FALSE(app.active_school_id.lock().value()->has_value());
}

TEST_F(Setup, TheDataDirectoryIsMadeOwnerOnlyAndAnExistingOneIsTightened)
{
    // Every pupil's data and the backups live there.
    auto prepared = prepare_app();
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    // The mask keeps the nine read, write and execute bits and drops set-id and sticky bits, which
    // a folder may inherit from its parent. What remains must be 0700 for the folder and 0600 for
    // the database.
    EXPECT_EQ(fs::status(app_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(app_dir + "/halvorn.db").permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);

    // One that others may read (made by hand, or by an older version) is
    // made owner-only at the next start, and so is its database.
    prepared = Error { "reset", ErrorKind::refused };
    // Overwriting the first result above has let go of its application state, so the modes are
    // loosened between two starts and not under a running one.
    fs::permissions(app_dir, fs::perms(0755));
    fs::permissions(app_dir + "/halvorn.db", fs::perms(0644));
    testing::internal::CaptureStderr();
    auto again = prepare_app();
    auto said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again.ok()) << again.error();
    // The line about a new database is missing this time, because the existing file was opened.
    EXPECT_EQ(said, "Data directory: " + app_dir + "\n");
    EXPECT_EQ(fs::status(app_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(app_dir + "/halvorn.db").permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Setup, ASecondStartReusesTheDirectoryAndTheData)
{
    std::int64_t users = 0;
    {
        // The inner block ends the first application before the second starts. The guard is
        // declared after it and is therefore released first.
        auto first = prepare_app();
        ASSERT_TRUE(first.ok()) << first.error();
        // Counted before the guard below is taken, since count_rows needs the same lock for
        // itself.
        users = count_rows(first.value().app->db, "SELECT COUNT(*) FROM users");
        auto guard = first.value().app->db.lock();
        ASSERT_TRUE(guard.ok());
        // The additional table is a marker: in a database made afresh it would be missing, and
        // count_rows would throw.
        ASSERT_TRUE(guard.value()->exec_batch("CREATE TABLE kept (x); INSERT INTO kept VALUES (1);").ok());
    }
    auto second = prepare_app();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(count_rows(second.value().app->db, "SELECT COUNT(*) FROM kept"), 1);
    EXPECT_EQ(count_rows(second.value().app->db, "SELECT COUNT(*) FROM users"), users) << "seeded once only";
}

TEST_F(Setup, FailuresNameTheStepAndTheCause)
{
    struct Case {
        char const* why;
        std::function<void(Setup&)> arrange;
        char const* message;
    };
    Case const cases[] = {
        { "no data home and no home", [](Setup&) { ::unsetenv("XDG_DATA_HOME"); ::unsetenv("HOME"); },
            "failed to resolve app data directory: " },
        { "a file where the directory goes",
            [](Setup& t) {
                // Only the parent folders are created, and a regular file then takes the name of
                // the data home, so no folder can be made beneath it.
                fs::create_directories(fs::path(t.data_home).parent_path());
                std::ofstream(t.data_home) << "not a folder";
            },
            "failed to create app data directory: " },
        { "a directory where the database goes",
            [](Setup& t) { fs::create_directories(t.app_dir + "/halvorn.db"); },
            "failed to initialize database: " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Undoes the row before: the first unsets both variables, and the others leave a file or a
        // folder in the way of the next.
        fs::remove_all(home.file("deep"));
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
        c.arrange(*this);
        auto prepared = prepare_app();
        ASSERT_FALSE(prepared.ok());
        EXPECT_TRUE(prepared.error().starts_with(c.message)) << prepared.error();
        // The rest of the message is the system's wording and may vary, so the test asks only that
        // something follows the prefix.
        EXPECT_GT(prepared.error().size(), std::string_view(c.message).size()) << "the cause follows";
    }
}

TEST_F(Setup, AFailingSetupIsAFatalStop)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // EXPECT_EXIT, so the fixture and the blocking folder are set up there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::create_directories(app_dir + "/halvorn.db");
    // The pattern is anchored at the start, so the failure must be the first thing written to
    // stderr.
    EXPECT_EXIT(app_setup(), testing::ExitedWithCode(1), "^failed to initialize database: .+\n$");
}

TEST_F(Setup, SetupLeavesTheStateAndTheLockFreeAfterThePass)
{
    auto started = app_setup();
    EXPECT_EQ(started.data_dir, app_dir);
    // The pass has nothing to do yet and lets the lock go.
    EXPECT_GT(count_rows(started.app.db, "SELECT COUNT(*) FROM users"), 0);
}

// Runs the pass on a seeded database directly, without the setup step. The folder is declared
// before the database, so the database is closed before its folder is removed.
class StartupPass : public testing::Test {
protected:
    fixtures::TempDir dir;
    Database db { fixtures::open_seeded_database(dir) };
};

TEST_F(StartupPass, RunsEveryJobInOrderAndGoesOnAfterAFailure)
{
    std::vector<std::string> ran;
    std::vector<StartupJob> jobs {
        [&](db::Connection&, std::string const& data_dir) -> Result<Done> {
            ran.push_back("first in " + data_dir);
            return Done {};
        },
        [&](db::Connection& conn, std::string const&) -> Result<Done> {
            ran.push_back("failing");
            // This failure is returned as a Result, and the pass goes on to the next job. A thrown
            // exception is another matter: it poisons the lock, as the next test shows.
            HV_CHECK(conn.execute("SELECT * FROM no_such_table"));
            return Done {};
        },
        startup_job([&](db::Connection& conn, std::string const&) -> Result<std::int64_t> {
            // This job returns a number, and startup_job adapts it to a list whose jobs return
            // Done.
            ran.push_back("last");
            return conn.execute("CREATE TABLE pass_ran (x)");
        }),
    };
    startup_jobs("/the/data/dir", db, jobs);
    EXPECT_EQ(ran, (std::vector<std::string> { "first in /the/data/dir", "failing", "last" }));
    // The table is empty, so 0 is the right count. Without the table the query would fail and
    // count_rows would throw.
    EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM pass_ran"), 0) << "the last job wrote its table";
}

TEST_F(StartupPass, APoisonedLockSkipsThePass)
{
    bool ran = false;
    std::vector<StartupJob> throwing { [](db::Connection&, std::string const&) -> Result<Done> {
        throw std::runtime_error("job crashed");
    } };
    startup_jobs("", db, throwing); // must not let the exception out
    // The exception passed through while the pass held the lock, so from now on locking answers
    // with an error instead of handing out the connection.
    auto locked = db.lock();
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error(), "poisoned lock: another task failed inside");

    std::vector<StartupJob> later { [&](db::Connection&, std::string const&) -> Result<Done> {
        ran = true;
        return Done {};
    } };
    startup_jobs("", db, later);
    EXPECT_FALSE(ran);
}

TEST_F(StartupPass, ACommandDuringThePassWaitsAndThenAnswers)
{
    AppState app { db };
    {
        // The seeded administrator, who is in a school.
        auto admin = db.lock().value()->query_row("SELECT id, password_hash FROM users WHERE email = 'admin@halvorn.local'");
        // Checks both that the query worked and that it found a row, because the row is read
        // below. Only the id and the password hash are the stored ones; the other session fields
        // are made up. The block then ends, which frees the session for the command.
        ASSERT_TRUE(admin.ok() && admin.value());
        auto session = app.session.lock();
        ASSERT_TRUE(session.ok());
        **session = DesktopSession { User { admin.value()->text(0), "admin@example.test", "Admin", Role::admin, std::nullopt,
                                         "2026-01-01T00:00:00+00:00" },
            admin.value()->text(1) };
    }
    // The first promise tells that the job is running and the lock is held, the second lets the
    // job finish.
    std::promise<void> holding, release;
    std::vector<StartupJob> jobs { [&](db::Connection&, std::string const&) -> Result<Done> {
        holding.set_value();
        release.get_future().wait();
        return Done {};
    } };
    // The thread gets a copy of the database handle that shares its lock, but the span only points
    // at the jobs, so the vector must live until the join.
    std::thread pass(startup_jobs, dir.path(), db, std::span<StartupJob const>(jobs));
    // Without this wait the command could take the lock before the pass does, and the test would
    // prove nothing.
    holding.get_future().wait();

    auto answer = std::async(std::launch::async, [&] { return invoke_command(app, "list_settings", json::Value::object()); });
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout) << "the command waits for the lock";
    // The release has to come before the join and before get(), both of which would otherwise wait
    // forever.
    release.set_value();
    pass.join();
    auto result = answer.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result.value().starts_with("[")) << result.value().substr(0, 40);
}
