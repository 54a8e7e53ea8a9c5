// The commands that read or replace the whole database, or hand out the key
// to it, are an administrator's alone: a teacher who could export, edit
// their own role (or the administrator's password hash) and import again
// would make themself administrator.
#include "features/backup/backup.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace db = hv::db;
namespace fixtures = hv::fixtures;
using json = nlohmann::json;

TEST(WholeDatabaseCommands, RefuseATeacher)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    auto document = app.call("export_backup");
    ASSERT_TRUE(document.ok()) << document.error();

    // The document a teacher would like to import: their own account made
    // administrator.
    auto teacher = fixtures::demo_user(app, "teacher");
    auto edited = document.value();
    for (auto& user : edited["users"]) {
        if (user["id"] == teacher)
            user["role"] = "admin";
    }

    struct Case {
        char const* command;
        json args;
    };
    Case const cases[] = {
        { "export_backup", json::object() },
        { "import_backup", { { "payload", edited } } },
        { "push_to_peer", { { "peerUrl", "http://127.0.0.1:1" } } },
        { "pull_from_peer", { { "peerUrl", "http://127.0.0.1:1" } } },
        { "set_sync_token", { { "token", "teacher-chosen" } } },
        { "set_setting", { { "key", "sync_token" }, { "value", "teacher-chosen" } } },
        { "start_sync_server", json::object() },
        { "stop_sync_server", json::object() },
        { "push_backup_to_cloud", json::object() },
        { "set_setting", { { "key", "cloud_backup_url" }, { "value", "teacher-chosen" } } },
        { "set_auto_backup_settings", { { "input", { { "enabled", true }, { "interval", "daily" }, { "max_keep", 1 } } } } },
        { "run_auto_backup_now", json::object() },
        { "list_auto_backups", json::object() },
        { "restore_auto_backup", { { "filename", "halvorn-backup-2026-01-01T00-00-00+00-00.json" } } },
    };
    app.sign_in("teacher");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = app.call(c.command, c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "Access denied");
    }
    EXPECT_EQ(fixtures::query_text(app, "SELECT role FROM users WHERE id = ?1", { teacher }), "teacher");
    EXPECT_EQ(fixtures::query_text(app, "SELECT COUNT(*) || '' FROM settings WHERE value = 'teacher-chosen'"), "0");

    // An administrator's own import of the same document goes through.
    app.sign_in("admin");
    ASSERT_TRUE(app.call("import_backup", { { "payload", edited } }).ok());
    EXPECT_EQ(fixtures::query_text(app, "SELECT role FROM users WHERE id = ?1", { teacher }), "admin");
}
