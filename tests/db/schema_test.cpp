// Opening halvorn.db: the schema a new file gets, the connection's settings,
// the file's mode, a second open that writes nothing, and the constraints.
#include "db/schema_dump.h"
#include "fixtures/temp_db.h"

#include "db/database.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace hv;

namespace {

// Opens the file with Connection::open_raw, leaving out the extra steps that open_database takes,
// so a test can watch or change a file without setting those off. A failed open throws, which
// googletest reports as a failure of the running test.
std::unique_ptr<db::Connection> raw(std::string const& path)
{
    auto conn = db::Connection::open_raw(path);
    if (!conn.ok())
        throw std::runtime_error(conn.error());
    // The cast to an rvalue lets value() give up its unique_ptr, which cannot be copied; the
    // caller then owns the connection and closes it by destroying the pointer.
    return std::move(conn).value();
}

// Runs a query and returns column 0 of its first row. A failed query and a query without rows both
// throw with the SQL in the message, so neither can pass for a count of 0.
std::int64_t number(db::Connection& conn, std::string const& sql)
{
    auto row = conn.query_row(sql);
    // The order matters: value() is looked at only after ok() has held, and the message needs the
    // same test again to tell an error from an empty result.
    if (!row.ok() || !row.value())
        throw std::runtime_error(sql + ": " + (row.ok() ? "no row" : row.error()));
    return row.value()->integer(0);
}

// Returns the permission bits of a path, or 0 when stat fails. A missing file therefore fails a
// comparison with 0600 instead of ending the test.
unsigned mode_of(std::string const& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
    // regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 07777;
}

}

TEST(OpenDatabase, NewFileHasTheSchemaForeignKeysWalAndOwnerOnlyMode)
{
    fixtures::TempDir dir;
    auto path = dir.file("halvorn.db");
    auto opened = open_database(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // Borrowed from opened, which must stay alive to the end of the test. Besides the queries, the
    // -wal and -shm checks below need it, as SQLite normally removes those two files when the last
    // connection closes.
    auto& conn = *opened.value();

    EXPECT_EQ(db_test::schema_dump(conn), db_test::expected_schema_dump());
    // A second guard beside the dump comparison. The number has to change together with the schema
    // whenever a table is added or dropped.
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 43);
    // SQLite keeps this setting per connection and not in the file, so the value read here is what
    // open_database switched on for this connection.
    EXPECT_EQ(number(conn, "PRAGMA foreign_keys"), 1);
    // The journal mode comes back as text, so number() does not fit. Unlike foreign_keys, WAL mode
    // is stored in the file and holds for later connections too.
    auto journal = conn.query_row("PRAGMA journal_mode");
    ASSERT_TRUE(journal.ok() && journal.value());
    EXPECT_EQ(journal.value()->text(0), "wal");
    // Nothing is version-stamped: the probes are the only record.
    EXPECT_EQ(number(conn, "PRAGMA user_version"), 0);

    // The empty suffix stands for the database file itself; the other two are the write-ahead log
    // and its shared-memory index, which hold or describe the same data and so need the same mode.
    for (auto const* suffix : { "", "-wal", "-shm" }) {
        SCOPED_TRACE(suffix);
        EXPECT_TRUE(std::filesystem::exists(path + suffix));
        EXPECT_EQ(mode_of(path + suffix), 0600u);
    }
    // Made under a name of its own and linked into place: nothing of that is left.
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    // Comparing the whole set, instead of looking for known names, makes a leftover file of
    // whatever name fail the test. The set also takes away the unspecified order of
    // directory_iterator.
    EXPECT_EQ(names, (std::set<std::string> { "halvorn.db", "halvorn.db-shm", "halvorn.db-wal" }));
}

TEST(OpenDatabase, TightensTheModeOfAnExistingFile)
{
    fixtures::TempDir dir;
    auto path = fixtures::seeded_database_path(dir);
    // Starts from a mode wider than the expected one, 0644 against 0600. Without this step the
    // test could pass on a file that had the right mode from the beginning.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    auto opened = open_database(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST(OpenDatabase, SecondOpenOfACurrentFileWritesNothing)
{
    fixtures::TempDir dir;
    auto path = fixtures::seeded_database_path(dir);
    // This first open does whatever work the copied file may still need. The returned connection
    // is a temporary and is gone at the end of the statement, so the open measured below meets a
    // file that is already current.
    ASSERT_TRUE(open_database(path).ok());

    // data_version moves whenever another connection commits a change.
    auto watcher = raw(path);
    // Values of data_version can be compared only when read on the same connection, and a
    // connection's own commits do not move it. That is why one watcher stays open through the test
    // and makes no change itself.
    auto version = number(*watcher, "PRAGMA data_version");
    // schema_version rises when the schema is altered, so it would reveal a table dropped and made
    // again even though the dump came out the same.
    auto schema = number(*watcher, "PRAGMA schema_version");
    auto dump = db_test::schema_dump(*watcher);

    auto again = open_database(path);
    ASSERT_TRUE(again.ok()) << again.error();
    // Closing the second connection before the readings brings anything it does while closing into
    // the comparison.
    again.value().reset();
    EXPECT_EQ(number(*watcher, "PRAGMA data_version"), version);
    EXPECT_EQ(number(*watcher, "PRAGMA schema_version"), schema);
    EXPECT_EQ(db_test::schema_dump(*watcher), dump);
    // The seeded counts, 4 users, 2 schools and 1 course, would be higher if the second open had
    // seeded again.
    EXPECT_EQ(number(*watcher, "SELECT COUNT(*) FROM users"), 4);
    EXPECT_EQ(number(*watcher, "SELECT COUNT(*) FROM schools"), 2);
    EXPECT_EQ(number(*watcher, "SELECT COUNT(*) FROM courses"), 1);

    // The watcher does see a write made elsewhere.
    auto writer = raw(path);
    ASSERT_TRUE(writer->execute("INSERT INTO settings (key, value) VALUES ('k', 'v')").ok());
    // The control for the checks above: had data_version stood still for this insert as well, its
    // staying equal earlier would have proved nothing.
    EXPECT_NE(number(*watcher, "PRAGMA data_version"), version);
}

TEST(OpenDatabase, ReportsFilesItCannotUse)
{
    fixtures::TempDir dir;
    auto not_a_database = dir.file("notes.txt");
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the open. The file must have content, because SQLite takes an empty one for a new database.
    std::ofstream(not_a_database) << std::string(4096, 'x');

    struct Case {
        char const* why;
        std::string path;
        char const* message;
    };
    // The NUL case passes the length 3 to the string constructor. Without it the text would end at
    // the NUL and the path would be plain "a", a name that could well be opened.
    Case const cases[] = {
        { "missing directory", dir.file("missing/halvorn.db"), "unable to open database file" },
        { "not a database", not_a_database, "file is not a database" },
        { "NUL in the path", std::string("a\0b", 3), "NUL" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto opened = open_database(c.path);
        ASSERT_FALSE(opened.ok());
        // Looks for a part of the message only, so text that open_database puts around it does not
        // matter; the full error is printed when the part is missing.
        EXPECT_NE(opened.error().find(c.message), std::string::npos) << opened.error();
    }
}

// Each statement runs against the demo data in a transaction that is rolled
// back, so the cases do not see each other.
TEST(SchemaConstraints, RefuseWhatTheTablesDoNotAllow)
{
    fixtures::TempDir dir;
    // The foreign key cases depend on this connection having enforcement switched on, since SQLite
    // otherwise accepts a reference to a missing row.
    auto conn = fixtures::open_seeded_database(dir);

    struct Case {
        char const* why;
        char const* sql;
        char const* error; // nullptr: the statement succeeds
    };
    // Parents are picked with INSERT ... SELECT because the demo ids differ from one database to
    // the next. A refusal needs the SELECT to find a row: with none, the insert would succeed and
    // add nothing. Fillers such as 't' for a time are accepted, as the succeeding cases show. Days
    // -1, 6 and 7 sit around the limits: 6 is stored, its neighbour 7 is refused, and so is -1.
    Case const cases[] = {
        { "e-mail differing only in case",
            "INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
            "VALUES ('u1', 'ADMIN@halvorn.local', 'A', 'admin', 'h', 't', 't')",
            nullptr },
        { "role in the wrong case",
            "INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
            "VALUES ('u1', 'x@y', 'A', 'Admin', 'h', 't', 't')",
            "CHECK constraint failed" },
        { "unknown role",
            "INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
            "VALUES ('u1', 'x@y', 'A', 'guest', 'h', 't', 't')",
            "CHECK constraint failed" },
        { "second enrolment", "INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) "
                              "SELECT 'e1', course_id, student_id, 'active', 't' FROM enrollments",
            "UNIQUE constraint failed" },
        { "second membership", "INSERT INTO school_members (id, school_id, user_id, created_at) "
                               "SELECT 'm1', school_id, user_id, 't' FROM school_members LIMIT 1",
            "UNIQUE constraint failed" },
        { "enrolment in a missing course",
            "INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) "
            "SELECT 'e1', 'no-such-course', id, 'active', 't' FROM users WHERE role = 'student'",
            "FOREIGN KEY constraint failed" },
        { "settings have no updated_at",
            "INSERT INTO settings (key, value, updated_at) VALUES ('k', 'v', 't') "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            "no column named updated_at" },
        { "settings key and value", "INSERT INTO settings (key, value) VALUES ('k', 'v') "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            nullptr },
        { "material of kind video",
            "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
            "SELECT 'm1', id, 't', 'video', 'c', 't' FROM courses",
            "CHECK constraint failed" },
        { "material of kind handwriting",
            "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
            "SELECT 'm1', id, 't', 'handwriting', 'c', 't' FROM courses",
            nullptr },
        { "slot on day 7", "INSERT INTO schedule_slots (id, course_id, day_of_week, start_time, end_time, created_at) "
                           "SELECT 's1', id, 7, '09:00', '10:00', 't' FROM courses",
            "CHECK constraint failed" },
        { "slot on day -1", "INSERT INTO schedule_slots (id, course_id, day_of_week, start_time, end_time, created_at) "
                            "SELECT 's1', id, -1, '09:00', '10:00', 't' FROM courses",
            "CHECK constraint failed" },
        { "slot on day 6", "INSERT INTO schedule_slots (id, course_id, day_of_week, start_time, end_time, created_at) "
                           "SELECT 's1', id, 6, '09:00', '10:00', 't' FROM courses",
            nullptr },
        { "submission returned",
            "INSERT INTO assignment_submissions (id, assignment_id, student_name, body, status, submitted_at) "
            "SELECT 's1', id, 'Ann', 'b', 'returned', 't' FROM assignments",
            "CHECK constraint failed" },
        { "quiz closed", "UPDATE quizzes SET status = 'closed'", nullptr },
        { "push log pending", "INSERT INTO push_log (id, platform, token, title, body, status, created_at) "
                              "VALUES ('p1', 'fcm', 'tok', 't', 'b', 'pending', 't')",
            "CHECK constraint failed" },
        { "same token on both services",
            "INSERT INTO push_devices (id, user_id, platform, token, created_at, last_seen_at) "
            "SELECT 'd1', id, 'fcm', 'tok', 't', 't' FROM users WHERE role = 'student' UNION ALL "
            "SELECT 'd2', id, 'apns', 'tok', 't', 't' FROM users WHERE role = 'student'",
            nullptr },
        { "same token twice on one service",
            "INSERT INTO push_devices (id, user_id, platform, token, created_at, last_seen_at) "
            "SELECT 'd1', id, 'fcm', 'tok', 't', 't' FROM users WHERE role = 'student' UNION ALL "
            "SELECT 'd2', id, 'fcm', 'tok', 't', 't' FROM users WHERE role = 'student'",
            "UNIQUE constraint failed" },
        { "group for parents", "INSERT INTO whatsapp_groups (id, course_id, name, kind, created_at) "
                               "SELECT 'g1', id, 'n', 'parents', 't' FROM courses",
            "CHECK constraint failed" },
        { "announcement to everyone", "INSERT INTO announcements (id, course_id, title, body, created_at) "
                                      "VALUES ('a1', NULL, 't', 'b', 't')",
            nullptr },
        { "announcement to a missing course", "INSERT INTO announcements (id, course_id, title, body, created_at) "
                                              "VALUES ('a1', 'no-such-course', 't', 'b', 't')",
            "FOREIGN KEY constraint failed" },
        { "deleting the teacher of a course", "DELETE FROM users WHERE role = 'teacher'",
            "FOREIGN KEY constraint failed" },
        { "deleting the course", "DELETE FROM courses", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Without an open transaction a succeeding statement would be committed at once, and its
        // rows, for example user 'u1', would still be there for the cases that use the same id.
        ASSERT_TRUE(conn->begin().ok());
        // The error is expected from the statement itself, since nothing is ever committed here. A
        // foreign key deferred to the commit would go unnoticed.
        auto done = conn->execute(c.sql);
        if (c.error) {
            ASSERT_FALSE(done.ok());
            EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
        } else {
            EXPECT_TRUE(done.ok()) << done.error();
        }
        // A constraint failure undoes only the failing statement and leaves the transaction open,
        // so there is one to roll back after a refusal as well as after a success.
        ASSERT_TRUE(conn->rollback().ok());
    }
}

TEST(SchemaConstraints, DeletesCascadeOrClearReferences)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    // The group goes in before the link and the message that name it. The joins without a
    // condition between material and user give one row each, as the seed holds one material, one
    // teacher and one student; a second match would collide on the fixed id.
    ASSERT_TRUE(conn->exec_batch(R"sql(
INSERT INTO note_capture_sessions (id, course_id, created_by, title, material_id, expires_at, updated_at, created_at)
    SELECT 'cap', m.course_id, u.id, 'pad', m.id, 't', 't', 't'
    FROM course_materials m, users u WHERE u.role = 'teacher';
INSERT INTO material_lab_completions (id, material_id, student_id, completed_at)
    SELECT 'lab', m.id, u.id, 't' FROM course_materials m, users u WHERE u.role = 'student';
INSERT INTO whatsapp_groups (id, course_id, name, created_at) SELECT 'g', id, 'Class', 't' FROM courses;
INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at) VALUES ('l', 'g', 'https://chat/x', 't');
INSERT INTO whatsapp_outbound_messages (id, group_id, kind, phone, body, created_at)
    VALUES ('o', 'g', 'custom', '+1', 'hi', 't');
)sql")
                    .ok());

    // The insert above left both columns out, so the values read here are the table's defaults.
    auto link = conn->query_row("SELECT native_status, join_approval_mode FROM whatsapp_group_links");
    ASSERT_TRUE(link.ok() && link.value());
    EXPECT_EQ(link.value()->text(0), "manual");
    EXPECT_EQ(link.value()->text(1), "auto_approve");

    // One delete meets two different rules: the capture session stays and loses its material_id,
    // while the lab completion goes away with the material.
    ASSERT_TRUE(conn->execute("DELETE FROM course_materials").ok());
    EXPECT_TRUE(conn->query_row("SELECT material_id FROM note_capture_sessions").value()->is_null(0));
    EXPECT_EQ(number(*conn, "SELECT COUNT(*) FROM material_lab_completions"), 0);

    // Again two rules for one parent: the invite link is deleted with its group, the outbound
    // message is kept.
    ASSERT_TRUE(conn->execute("DELETE FROM whatsapp_groups").ok());
    EXPECT_EQ(number(*conn, "SELECT COUNT(*) FROM whatsapp_group_links"), 0);
    // Counting the rows whose group_id is NULL checks both halves at once, that the message is
    // still there and that its reference was cleared.
    EXPECT_EQ(number(*conn, "SELECT COUNT(*) FROM whatsapp_outbound_messages WHERE group_id IS NULL"), 1);

    // The capture session still names its author, a plain reference.
    auto refused = conn->execute("DELETE FROM users WHERE role = 'teacher'");
    // A refused delete changes nothing, so the course is still there for the next statement to
    // remove.
    EXPECT_FALSE(refused.ok());
    ASSERT_TRUE(conn->execute("DELETE FROM courses").ok());
    // Rubrics hang on assignments and questions on quizzes, so finding those tables empty shows
    // that the cascade runs on past the rows directly below the course. Each table listed had at
    // least one row before, from the seed or from the batch above.
    for (auto const* table : { "assignments", "assignment_rubrics", "quizzes", "quiz_questions", "enrollments",
             "schedule_slots", "note_capture_sessions" }) {
        SCOPED_TRACE(table);
        // SQLite cannot bind a table name as a parameter, so it is joined into the text; the names
        // come from the literal list above.
        EXPECT_EQ(number(*conn, std::string("SELECT COUNT(*) FROM ") + table), 0);
    }
}
