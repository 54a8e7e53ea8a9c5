// Backups, restores and pushed imports while another program writes to the
// same database file: the sqlite3 shell, in a process of its own, commits one
// short transaction after another. Every automatic backup holds the database
// as of one moment and restores, and every write of ours waits for the
// other program's transaction instead of failing "database is locked".
#include "features/backup/auto_backup.h"

#include "features/backup/backup.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "http/test_client.h"
#include "programs/program_process.h"
#include "servers/sync/sync_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace hv;
using Json = nlohmann::json;

namespace {

// The sqlite3 shell over the database file, writing on a thread of its own
// until stopped. Each transaction makes a course with one announcement and
// removes the course made before it, whose announcement goes with it: a
// document that holds an announcement without its course was read across
// one of these commits. The write lock is held for `hold` and then left
// free for `gap`, as a program doing short writes now and then does.
class OtherWriter {
public:
    struct Pace {
        std::chrono::milliseconds hold {};
        std::chrono::milliseconds gap {};
    };

    OtherWriter(std::string const& db_path, std::string const& school_id, Pace pace)
        : m_shell({ "/usr/bin/sqlite3", "-batch", "-bail", "-cmd", ".timeout 5000", db_path }, {},
                  test::ProgramProcess::Read::standard_output)
    {
        m_thread = std::thread([this, school_id, pace] { run(school_id, pace); });
    }
    ~OtherWriter() { (void)stop(); }

    // Returns once `count` transactions have been committed (or the writer
    // has failed).
    void wait_for_commits(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_committed >= count || !m_failure.empty(); });
    }

    // Stops after the transaction under way; what the shell said when it
    // failed, empty when every transaction went through.
    std::string stop()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        std::lock_guard lock(m_mutex);
        return m_failure;
    }

private:
    void run(std::string const& school_id, Pace pace)
    {
        try {
            m_shell.send("PRAGMA foreign_keys = ON;\n");
            for (int n = 1; !m_stopping; ++n) {
                auto const id = "writer-" + std::to_string(n);
                auto const before = "writer-" + std::to_string(n - 1);
                m_shell.send("BEGIN IMMEDIATE;\n"
                             "INSERT INTO courses (id, title, code, school_id, created_at, updated_at) VALUES ('"
                    + id + "', 'Written beside', '" + id + "', '" + school_id
                    + "', '2026-03-02T09:00:00+00:00', '2026-03-02T09:00:00+00:00');\n"
                      "INSERT INTO announcements (id, course_id, title, body, created_at) VALUES ('"
                    + id + "-note', '" + id + "', 'Note', '', '2026-03-02T09:00:00+00:00');\n"
                      "DELETE FROM courses WHERE id = '"
                    + before + "';\nSELECT 'holding " + id + "';\n");
                if (!m_shell.wait_for_line("holding " + id))
                    return fail();
                std::this_thread::sleep_for(pace.hold);
                m_shell.send("COMMIT;\nSELECT 'committed " + id + "';\n");
                if (!m_shell.wait_for_line("committed " + id))
                    return fail();
                {
                    std::lock_guard lock(m_mutex);
                    ++m_committed;
                }
                m_changed.notify_all();
                std::this_thread::sleep_for(pace.gap);
            }
        } catch (std::exception const& e) {
            fail(e.what());
        }
    }

    void fail(std::string const& why = {})
    {
        {
            std::lock_guard lock(m_mutex);
            m_failure = "the other writer failed: " + why + m_shell.seen();
        }
        m_changed.notify_all();
    }

    test::ProgramProcess m_shell;
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_committed = 0;
    std::string m_failure;
};

// A signed-in administrator's installation whose clock the test moves, with
// enough rows between the courses and the announcements of a document that
// its export takes a while there.
struct Installation {
    fixtures::TestApp app;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };

    Installation()
    {
        app.sign_in("admin");
        app.state().clock = clock.clock();
        fixtures::exec(app, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                            "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
                            "SELECT 'pad-' || i, (SELECT id FROM courses LIMIT 1), 'Pad', 'note', printf('%.400c', 'x'), "
                            "'2026-03-01T09:00:00+00:00' FROM n");
        fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('auto_backup_max_keep', '30')");
    }
};

} // namespace

TEST(BesideAnotherWriter, EveryAutomaticBackupHoldsOneMomentAndRestores)
{
    Installation site;
    // A commit every few milliseconds, with the lock free a moment between
    // them, so that the backup's own write of its time gets its turn.
    OtherWriter writer(site.app.db_path(), fixtures::main_school(site.app), { .hold = {}, .gap = std::chrono::milliseconds(5) });
    writer.wait_for_commits(3);
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        site.clock.advance(std::chrono::minutes(1));
        auto written = site.app.call("run_auto_backup_now");
        ASSERT_TRUE(written.ok()) << written.error();
        names.push_back(written.value()["filename"]);
    }
    ASSERT_EQ(writer.stop(), "");

    for (auto const& name : names) {
        SCOPED_TRACE(name);
        auto restored = site.app.call("restore_auto_backup", { { "filename", name } });
        EXPECT_TRUE(restored.ok()) << restored.error();
    }
}

TEST(BesideAnotherWriter, RestoresAndPushedImportsWaitForItsTransactions)
{
    Installation site;
    auto backup = site.app.call("run_auto_backup_now");
    ASSERT_TRUE(backup.ok()) << backup.error();
    auto document = site.app.call_text("export_backup");
    ASSERT_TRUE(document.ok()) << document.error();
    std::string const token = "Tok3n-right";
    SyncServerState server;
    auto port = spawn_sync_server(server, site.app.state().db, token, { .address = "127.0.0.1", .port = 0 });
    ASSERT_TRUE(port.ok()) << port.error();

    OtherWriter writer(site.app.db_path(), fixtures::main_school(site.app),
                       { .hold = std::chrono::milliseconds(20), .gap = std::chrono::milliseconds(20) });
    writer.wait_for_commits(2);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto restored = site.app.call("restore_auto_backup", { { "filename", backup.value()["filename"] } });
        EXPECT_TRUE(restored.ok()) << restored.error();
        auto pushed = test::fetch(port.value(), "POST", "/api/sync/backup",
                                  { { "Content-Type", "application/json" }, { "x-sync-token", token } }, document.value());
        EXPECT_EQ(pushed.status, 200);
    }
    EXPECT_EQ(writer.stop(), "");
    server.shutdown.reset();
}
