// Export of the whole database, its import in one transaction, and the two
// backup commands, over real database files.
#include "features/backup/backup.h"

#include "fixtures/temp_db.h"
#include "app/app_state.h"
#include "app/command_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/temp_file.h"
#include "fixtures/numbered.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace {

using hv::BackupPayload;
using hv::json::Value;
namespace fixtures = hv::fixtures;

// 1'797'307'571 seconds after the epoch is 2026-12-15 04:06:11 UTC, and the 250 milliseconds
// become the ".250" in the exported text. A fixed time lets two exports of equal data be compared
// as whole strings.
hv::TimePoint const export_time = hv::TimePoint(std::chrono::seconds(1'797'307'571)) + std::chrono::milliseconds(250);

// One or more rows in every table of the schema, next to the demo data, with
// values of every storage class: REAL 3.0 and infinity, an integer in a text
// column, a BLOB, NULLs, texts with quotes, line feeds and non-ASCII.
constexpr char const* fill_every_table = R"sql(
INSERT INTO schools VALUES ('t-s1', 'North "Campus"', 'NORTH', '2026-01-01T00:00:00+00:00');
INSERT INTO schools VALUES ('t-s2', 'Closed', 'GONE', '2026-01-01T00:00:00+00:00');
INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at, phone)
  VALUES ('t-u1', 't@x', 'Teach Er', 'teacher', 'hash', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL),
         ('t-u2', 's@x', 'Stü Dent', 'student', 'hash', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', '+4712345678'),
         ('t-u3', 'p@x', 'Par Ent', 'parent', 'hash', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', NULL);
INSERT INTO school_members VALUES ('t-sm1', 't-s1', 't-u1', '2026-01-01T00:00:00+00:00');
INSERT INTO settings VALUES ('t-setting', 'line1
line2');
INSERT INTO courses VALUES ('t-c1', 'Maths', 'M1', NULL, 't-u1', '2026 Spring', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', 't-s1');
INSERT INTO enrollments VALUES ('t-e1', 't-c1', 't-u2', 'active', '2026-01-01T00:00:00+00:00');
INSERT INTO lti_tools VALUES ('t-l1', 'Tool', 'https://tool', 'key', 'secret', '2026-01-01T00:00:00+00:00', 't-s1');
INSERT INTO assignments VALUES ('t-a1', 't-c1', 'Essay', 'Write', NULL, 3.0, '2026-01-01T00:00:00+00:00');
INSERT INTO grades VALUES ('t-g1', 't-a1', 't-u2', 2.5, 'ok', '2026-01-02T00:00:00+00:00', '{"c1":2}');
INSERT INTO grades VALUES ('t-g2', 't-a1', 't-u1', 9e999, NULL, NULL, NULL);
INSERT INTO assignment_submissions VALUES ('t-as1', 't-a1', 'Stü', 't-u2', 'text', 3.0, NULL, 'graded', '2026-01-02T00:00:00+00:00', NULL, 'f.txt', x'00ff10');
INSERT INTO assignment_rubrics VALUES ('t-a1', '[]', '2026-01-01T00:00:00+00:00');
INSERT INTO quizzes VALUES ('t-q1', 't-c1', 'Quiz', NULL, 'ten', 1.0, 'published', '2026-01-01T00:00:00+00:00');
INSERT INTO quiz_questions VALUES ('t-qq1', 't-q1', '2+2?', 'mcq', '["3","4"]', 1, 1.0, 0, NULL);
INSERT INTO quiz_attempts VALUES ('t-qa1', 't-q1', 'Stü', 't-u2', 1.0, 1.0, '[1]', '2026-01-02T00:00:00+00:00', 'complete', NULL);
INSERT INTO course_materials VALUES ('t-m1', 't-c1', 'Notes', 'note', 'x', '2026-01-01T00:00:00+00:00');
INSERT INTO course_materials VALUES ('t-m2', 't-c1', 'Old', 'note', 'y', '2026-01-01T00:00:00+00:00');
INSERT INTO note_capture_sessions VALUES ('t-n1', 't-c1', 't-u1', 'Pad', '[]', NULL, 'attached', 't-m2', '2026-02-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
INSERT INTO material_lab_completions VALUES ('t-lc1', 't-m1', 't-u2', '2026-01-03T00:00:00+00:00');
INSERT INTO material_lab_completions VALUES ('t-lc2', 't-m2', 't-u2', '2026-01-03T00:00:00+00:00');
INSERT INTO announcements VALUES ('t-an1', 't-c1', 'Hello', 'World', 't-u1', '2026-01-01T00:00:00+00:00');
INSERT INTO forum_topics VALUES ('t-ft1', 't-c1', 'Topic', 'Ann', '2026-01-01T00:00:00+00:00');
INSERT INTO forum_posts VALUES ('t-fp1', 't-ft1', 'Ann', 'Post', '2026-01-01T00:00:00+00:00');
INSERT INTO class_sessions VALUES ('t-cs1', 't-c1', 'Live', '1234', 'ended', NULL, NULL, '2026-01-01T00:00:00+00:00');
INSERT INTO attendance VALUES ('t-at1', 't-cs1', 'Stü', 't-u2', '2026-01-01T00:00:00+00:00');
INSERT INTO session_polls VALUES ('t-sp1', 't-cs1', 'Q?', '["a","b"]', 'closed', '2026-01-01T00:00:00+00:00');
INSERT INTO session_poll_votes VALUES ('t-sv1', 't-sp1', 'Stü', 1, '2026-01-01T00:00:00+00:00');
INSERT INTO schedule_slots VALUES ('t-ss1', 't-c1', 2, '09:00', '10:00', NULL, NULL, '2026-01-01T00:00:00+00:00');
INSERT INTO certificates VALUES ('t-ce1', 't-c1', 't-u2', '2026-01-01T00:00:00+00:00');
INSERT INTO parent_links VALUES ('t-pl1', 't-u3', 't-u2', '2026-01-01T00:00:00+00:00');
INSERT INTO email_log VALUES ('t-el1', 'p@x', 'Digest', 'digest', 'sent', NULL, '2026-01-01T00:00:00+00:00');
INSERT INTO push_devices VALUES ('t-pd1', 't-u2', 'fcm', 'tok', NULL, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
INSERT INTO push_log VALUES ('t-pg1', 't-u2', 'fcm', 'tok', 'T', 'B', 'sent', NULL, '2026-01-01T00:00:00+00:00');
INSERT INTO cashbook_entries VALUES ('t-cb1', 't-s1', 'income', 'fees', 10.5, 'USD', NULL, 't-u2', 't-c1', 'cash', NULL, '2026-01-01', 't-u1', '2026-01-01T00:00:00+00:00');
INSERT INTO cashbook_entries VALUES ('t-cb2', 't-s2', 'expense', 'rent', 99.0, 'USD', NULL, NULL, NULL, 'cash', NULL, '2026-01-01', NULL, '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_groups VALUES ('t-wg1', 't-c1', 'Class', 'students', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_groups VALUES ('t-wg2', 't-c1', 'Old', 'custom', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_group_members VALUES ('t-wm1', 't-wg1', 't-u2');
INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at) VALUES ('t-wl1', 't-wg1', 'https://chat', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_consent VALUES ('t-u2', 1, '2026-01-01T00:00:00+00:00', 'test');
INSERT INTO whatsapp_consent_log VALUES ('t-wc1', 't-u2', 1, 'test', NULL, '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_outbound_messages (id, group_id, user_id, kind, phone, body, created_at)
  VALUES ('t-wo1', 't-wg1', 't-u2', 'custom', '4712345678', 'Hi', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_inbound_messages (id, wa_message_id, from_phone, body, routed_topic_id, routed_post_id, received_at)
  VALUES ('t-wi1', 'wamid.1', '4712345678', 'Hello', 't-ft1', 't-fp1', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_scheduled_broadcasts (id, group_id, broadcast_kind, scheduled_at, created_at, result_sent)
  VALUES ('t-wb1', 't-wg1', 'custom', '2026-03-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', 7);
INSERT INTO whatsapp_group_participant_events (id, group_id, external_group_id, event_type, received_at)
  VALUES ('t-pe1', 't-wg1', 'ext', 'join', '2026-01-01T00:00:00+00:00'),
         ('t-pe2', 't-wg2', 'ext2', 'leave', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_group_settings_events (id, group_id, external_group_id, event_type, received_at)
  VALUES ('t-se1', 't-wg1', 'ext', 'subject', '2026-01-01T00:00:00+00:00'),
         ('t-se2', 't-wg2', 'ext2', 'subject', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_message_status_events VALUES ('t-ms1', 't-wo1', 'wamid.2', 't-wg1', 'read', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00');
INSERT INTO whatsapp_webhook_deliveries VALUES ('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', '2026-01-01T00:00:00+00:00');
)sql";

// Tables that hold rows of their own but have no place in the document. An import cannot refill
// them, so what happens to their rows depends on whether the schools, groups, materials and other
// rows they point to come back.
constexpr char const* uncarried[] = {
    "cashbook_entries", "material_lab_completions", "note_capture_sessions",
    "whatsapp_group_participant_events", "whatsapp_group_settings_events", "whatsapp_webhook_deliveries",
};

// Opens a database with the demo data and lays the fill over it. It throws because a gtest ASSERT
// works only in a function returning void; the exception fails the calling test. Two calls run the
// same steps, so a second database can serve as an untouched reference.
std::unique_ptr<hv::db::Connection> filled_database(fixtures::TempDir const& dir, std::string const& name)
{
    auto conn = fixtures::open_seeded_database(dir, name);
    auto filled = conn->exec_batch(fill_every_table);
    if (!filled.ok())
        throw std::runtime_error(filled.error());
    return conn;
}

// Gives the compact text of an export stamped with the fixed time. Since the stamp never differs,
// two databases with the same carried rows in the same order give the same string, which is what
// the round-trip checks compare.
std::string export_text(hv::db::Connection& conn)
{
    auto doc = hv::export_database(conn, export_time);
    if (!doc.ok())
        throw std::runtime_error(doc.error());
    return hv::serialize_backup_payload(*doc);
}

// Parses a document and moves the payload out of the result, so each call hands the test a fresh
// payload it may edit. A parse error throws, which keeps a bad document from being taken for an
// import failure.
BackupPayload read(std::string const& text)
{
    auto doc = BackupPayload::from_json_text(text);
    if (!doc.ok())
        throw std::runtime_error(doc.error());
    return std::move(doc).value();
}

// Every row of a table with the storage class of each value, in rowid order.
std::string table_dump(hv::db::Connection& conn, std::string const& table)
{
    // The rowid order makes the dump depend on the order of insertion as well as on the values, so
    // two equal dumps mean the same rows in the same sequence.
    auto rows = conn.query("SELECT * FROM " + table + " ORDER BY rowid");
    if (!rows.ok())
        throw std::runtime_error(rows.error());
    std::string out;
    for (auto const& row : *rows) {
        for (auto const& v : row.values) {
            std::visit([&](auto const& x) {
                using T = std::decay_t<decltype(x)>;
                // Null has to be told apart first, since std::to_string takes numbers only. The
                // marks keep equal-looking values distinct: REAL 3.0 gives r:3.000000, the integer
                // 3 gives i:3 and the text 3 gives '3' in quotes, so a changed storage class
                // changes the dump.
                if constexpr (std::is_same_v<T, hv::db::Null>)
                    out += "NULL";
                else if constexpr (std::is_same_v<T, std::string>)
                    out += "'" + x + "'";
                else
                    out += (std::is_same_v<T, double> ? "r:" : "i:") + std::to_string(x);
            },
                v);
            out += '|';
        }
        // Each row ends with a line feed, even one whose values are all empty. An empty dump
        // therefore means a table without rows, which the check that the fill reaches every table
        // relies on.
        out += '\n';
    }
    return out;
}

// Reads the first column of the first row as text, numbers included, so counts are compared as
// strings.
std::string value_of(hv::db::Connection& conn, std::string const& sql)
{
    auto row = conn.query_row(sql);
    if (!row.ok() || !*row)
        return "<none>";
    return (*row)->opt_text(0).value_or("NULL");
}

TEST(BackupExport, CarriesEveryTableAndEncodesEachStorageClass)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");

    // The fill above must reach every table of the schema.
    auto tables = conn->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
    ASSERT_TRUE(tables.ok());
    // The fixed count makes a table added to the schema show up here until the fill covers it. The
    // loop below catches the other slip, a table that exists but received no row.
    EXPECT_EQ(tables->size(), 43u);
    for (auto const& t : *tables)
        EXPECT_NE(table_dump(*conn, t.text(0)), "") << t.text(0);

    auto doc = hv::export_database(*conn, export_time);
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->version, "2.0");
    // The milliseconds are written out and the zone is spelled +00:00, not Z.
    EXPECT_EQ(doc->exported_at, "2026-12-15T04:06:11.250+00:00");
    auto text = hv::serialize_backup_payload(*doc);
    EXPECT_EQ(text.find("cashbook"), std::string::npos);
    // The table course_materials is carried, but under another key: the payload member is
    // `materials`. The key in the document and the table name in the database are separate fields
    // of a backup_tables entry.
    EXPECT_EQ(text.find("course_materials"), std::string::npos);

    // Finds a grade by its id, because the demo data may put other grades before those of the
    // fill. It returns a copy, and a null value when no row matches.
    auto grade = [&](char const* id) {
        for (auto const& g : doc->grades)
            if (g["id"] == id)
                return g;
        return Value();
    };
    // Keys of a row come out sorted by name, not in column order: assignment_id stands before id.
    // The rubric scores are a text column that happens to hold JSON, so they stay one string with
    // escaped quotes and are not opened into an object.
    EXPECT_EQ(grade("t-g1").dump(), R"({"assignment_id":"t-a1","feedback":"ok","graded_at":"2026-01-02T00:00:00+00:00","id":"t-g1","points":2.5,"rubric_scores_json":"{\"c1\":2}","student_id":"t-u2"})");
    // The fill writes 9e999, which overflows a double. JSON has no number for infinity, so the
    // field is carried as null.
    EXPECT_TRUE(grade("t-g2")["points"].is_null()); // infinity
    // The fraction must stay although the value is whole: written as 3 it would be read back as an
    // integer and the REAL storage class would be lost.
    EXPECT_NE(text.find(R"("max_points":3.0)"), std::string::npos);
    // SQLite keeps a text that is no number as text even in an INTEGER column. The export has to
    // follow the stored value and not the declared type of the column.
    EXPECT_NE(text.find(R"("time_limit_minutes":"ten")"), std::string::npos);
    // The 24 bits of 00 ff 10 split into the six-bit groups 0, 15, 60 and 16, which are A, P, 8
    // and Q in base64.
    EXPECT_NE(text.find(R"("file_data":"AP8Q")"), std::string::npos); // the BLOB 00 ff 10
    // An integer is written without a fraction, the counterpart of the 3.0 above.
    EXPECT_NE(text.find(R"("result_sent":7)"), std::string::npos);

    // Without a time argument the export stamps the current time, so nothing but the zone at its
    // end can be checked.
    auto now = hv::export_database(*conn);
    ASSERT_TRUE(now.ok());
    EXPECT_TRUE(now->exported_at.ends_with("+00:00")) << now->exported_at;
}

TEST(BackupExport, FailsWithTheEngineMessageForAMissingTable)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    // The export must stop at a table it cannot read instead of leaving it out, since a document
    // short of one table would look like a full backup. The message of SQLite comes through with
    // nothing added.
    ASSERT_TRUE(conn->exec_batch("DROP TABLE email_log").ok());
    auto doc = hv::export_database(*conn, export_time);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error(), "no such table: email_log");
}

TEST(BackupImport, RoundTripsEveryRowByteForByte)
{
    fixtures::TempDir dir;
    auto source = filled_database(dir, "a.db");
    auto first = export_text(*source);

    // The target starts with the demo data alone while the document holds demo data and fill.
    // Equal exports afterwards mean that the old rows were replaced, not kept beside the new ones
    // or met as duplicate keys.
    auto target = fixtures::open_seeded_database(dir, "b.db");
    auto imported = hv::import_database(*target, read(first));
    ASSERT_TRUE(imported.ok()) << imported.error();
    // The texts match even for the values that change in storage: infinity was already null in the
    // first document, and the BLOB, now stored as the text AP8Q, is exported as that same string.
    EXPECT_EQ(export_text(*target), first);
    // The keys go unenforced during an import only.
    auto dangling = target->execute("INSERT INTO grades (id, assignment_id, student_id) VALUES ('x', 'none', 'none')");
    // An insert with unknown parents, tried after the import, must fail again; if enforcement
    // stayed off, later writes on this connection could leave rows pointing nowhere without any
    // error.
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error(), "FOREIGN KEY constraint failed");
    // Storage classes survive: REAL stays REAL, TEXT in an INTEGER column
    // stays TEXT, infinity becomes NULL and a BLOB its base64 text.
    EXPECT_EQ(value_of(*target, "SELECT typeof(max_points) FROM assignments WHERE id = 't-a1'"), "real");
    EXPECT_EQ(value_of(*target, "SELECT typeof(time_limit_minutes) FROM quizzes WHERE id = 't-q1'"), "text");
    EXPECT_EQ(value_of(*target, "SELECT typeof(points) FROM grades WHERE id = 't-g2'"), "null");
    EXPECT_EQ(value_of(*target, "SELECT file_data FROM assignment_submissions WHERE id = 't-as1'"), "AP8Q");

    // The rows of one table may come in any order.
    auto reversed = read(first);
    // Each entry of backup_tables holds a pointer to the payload member with its rows, so this
    // loop turns round all the carried tables without naming them. In a table whose rows refer to
    // each other, a child may now come before its parent.
    for (auto const& table : hv::backup_tables)
        std::reverse((reversed.*(table.rows)).begin(), (reversed.*(table.rows)).end());
    auto again = fixtures::open_seeded_database(dir, "c.db");
    ASSERT_TRUE(hv::import_database(*again, std::move(reversed)).ok());
    // The rows now lie in the opposite rowid order, so the dumps themselves would differ. Their
    // lengths agree when the same rows arrived with the same values.
    for (auto const& table : hv::backup_tables)
        EXPECT_EQ(table_dump(*again, std::string(table.table)).size(), table_dump(*target, std::string(table.table)).size());
}

TEST(BackupImport, KeepsRowsOfUncarriedTablesWhoseParentsRemain)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");
    auto doc = read(export_text(*conn));

    // Restoring the database's own backup loses nothing.
    std::map<std::string, std::string> before;
    // The dumps are taken before the import because the import runs on the same database that the
    // document came from.
    for (auto table : uncarried)
        before[table] = table_dump(*conn, table);
    ASSERT_TRUE(hv::import_database(*conn, doc).ok());
    for (auto table : uncarried)
        EXPECT_EQ(table_dump(*conn, table), before[table]) << table;

    // A document without the second school, group and material: the rows
    // that needed them go, the references that may be cleared are cleared.
    auto drop = [](std::vector<Value>& rows, char const* id) {
        // A row without an id counts as having an empty one and is kept, as no id given here is
        // empty.
        std::erase_if(rows, [&](Value const& row) { return row.value("id", "") == id; });
    };
    // In the fill no carried row points to t-s2, t-wg2 or t-m2; only rows of uncarried tables do.
    // The shortened document is therefore still consistent in itself, and the import succeeds
    // instead of failing on a foreign key.
    drop(doc.schools, "t-s2");
    drop(doc.whatsapp_groups, "t-wg2");
    drop(doc.materials, "t-m2");
    ASSERT_TRUE(hv::import_database(*conn, doc).ok());
    // The entry t-cb2 belongs to the dropped school and cannot exist without it, so it goes. t-cb1
    // belongs to t-s1, which came back, and stays.
    EXPECT_EQ(value_of(*conn, "SELECT group_concat(id) FROM cashbook_entries"), "t-cb1");
    EXPECT_EQ(value_of(*conn, "SELECT group_concat(id) FROM material_lab_completions"), "t-lc1");
    EXPECT_EQ(value_of(*conn, "SELECT material_id FROM note_capture_sessions WHERE id = 't-n1'"), "NULL");
    // Joining a NULL group_id with || would make the whole text NULL, and group_concat leaves
    // NULLs out. ifnull puts a dash there, so an event with a cleared group is seen and not
    // mistaken for a deleted one.
    EXPECT_EQ(value_of(*conn, "SELECT group_concat(id || '=' || ifnull(group_id, '-')) FROM whatsapp_group_participant_events"), "t-pe1=t-wg1,t-pe2=-");
    EXPECT_EQ(value_of(*conn, "SELECT group_concat(id || '=' || ifnull(group_id, '-')) FROM whatsapp_group_settings_events"), "t-se1=t-wg1,t-se2=-");
    // The import must leave no temporary table or trigger behind, since those live as long as the
    // connection and a later import would meet them.
    EXPECT_EQ(value_of(*conn, "SELECT count(*) FROM sqlite_temp_master"), "0");
}

TEST(BackupImport, AFailedImportChangesNothing)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");
    auto doc = read(export_text(*conn));

    // `spoil` edits a copy of a good document in one place, and `error` is the beginning of the
    // message the import must then give.
    struct Case {
        char const* why;
        std::function<void(BackupPayload&)> spoil;
        std::string error;
    };
    // SQLite itself accepts rowid, oid and _rowid_ as column names in an INSERT, so the import has
    // to refuse them, or a document could choose the rowids. The key with a quote, a comma and
    // brackets must be taken as one column name, not as a piece of SQL. The repeated key, the
    // missing parent and the broken CHECK are reported in the engine's own words.
    Case const cases[] = {
        { "a late table holds a number", [](BackupPayload& d) { d.push_log.push_back(42); }, "Invalid row" },
        { "a string among rows", [](BackupPayload& d) { d.users.insert(d.users.begin() + 1, "x"); }, "Invalid row" },
        { "an unknown column", [](BackupPayload& d) { d.email_log[0]["nope"] = 1; }, "table email_log has no column named nope" },
        { "a column name with a quote", [](BackupPayload& d) { d.settings[0]["a\"b, (c)"] = 1; }, "table settings has no column named a\"b, (c)" },
        { "a repeated primary key", [](BackupPayload& d) { d.courses.push_back(d.courses[0]); }, "UNIQUE constraint failed: courses.id" },
        { "a row pointing nowhere", [](BackupPayload& d) { d.grades[0]["assignment_id"] = "missing"; }, "FOREIGN KEY constraint failed" },
        { "a CHECK broken", [](BackupPayload& d) { d.users[0]["role"] = "guest"; }, "CHECK constraint failed: role IN ('admin', 'teacher', 'student', 'parent')" },
        { "rowid as a key", [](BackupPayload& d) { d.users[0]["rowid"] = 5; }, "table users has no column named rowid" },
        { "oid as a key", [](BackupPayload& d) { d.settings[0]["oid"] = 5; }, "table settings has no column named oid" },
        { "_rowid_ as a key", [](BackupPayload& d) { d.push_log[0]["_rowid_"] = 5; }, "table push_log has no column named _rowid_" },
    };
    std::map<std::string, std::string> before;
    // Takes the table names from the schema and not from backup_tables, so the comparison covers
    // the uncarried tables as well.
    auto dump_all = [&] {
        std::map<std::string, std::string> out;
        auto tables = conn->query("SELECT name FROM sqlite_master WHERE type = 'table'");
        for (auto const& t : *tables)
            out[t.text(0)] = table_dump(*conn, t.text(0));
        return out;
    };
    before = dump_all();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case spoils its own copy. The database is shared by all the cases, so one that left
        // a change behind would also make those after it fail.
        auto spoilt = doc;
        c.spoil(spoilt);
        auto imported = hv::import_database(*conn, std::move(spoilt));
        ASSERT_FALSE(imported.ok());
        // Compares only as much of the message as the case gives; whatever follows is left open.
        EXPECT_EQ(imported.error().substr(0, c.error.size()), c.error);
        // Comparing inside EXPECT_TRUE keeps a failure from printing both dumps of the whole
        // database.
        EXPECT_TRUE(dump_all() == before);
        // The keys go unenforced during an import only.
        EXPECT_EQ(value_of(*conn, "PRAGMA foreign_keys"), "1");
    }
}

// The installation's own sync token is not a document's to replace: it is
// what this installation's peers present. Present or absent, it stays as it
// was on both paths, while every other setting is the document's.
TEST(BackupImport, KeepsTheInstallationsOwnSyncToken)
{
    // `own` is the token stored in this installation and `documents` the one put in the document;
    // an empty optional means that side has no such row.
    struct Case {
        char const* why;
        std::optional<std::string> own;
        std::optional<std::string> documents;
        char const* version;
    };
    Case const cases[] = {
        { "both hold one", "own-token-1", "their-token", "2.0" },
        { "only the document holds one", std::nullopt, "their-token", "2.0" },
        { "only the installation holds one", "own-token-1", std::nullopt, "2.0" },
        { "an older document", "own-token-1", "their-token", "1.0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir dir;
        auto conn = fixtures::open_seeded_database(dir);
        ASSERT_TRUE(conn->exec_batch("INSERT INTO settings VALUES ('school_name', 'Ours')").ok());
        // The document is taken before the installation's token is stored further down, so the
        // token it holds is the one the case adds and the two sides can be told apart.
        auto doc = read(export_text(*conn));
        doc.version = c.version;
        for (auto& row : doc.settings) {
            if (row["key"] == "school_name")
                row["value"] = "Theirs";
        }
        if (c.documents)
            doc.settings.push_back(Value { { "key", "sync_token" }, { "value", *c.documents } });
        if (c.own) {
            ASSERT_TRUE(conn->execute("INSERT INTO settings VALUES ('sync_token', ?1)", { *c.own }).ok());
        }

        auto imported = hv::import_database(*conn, std::move(doc));
        ASSERT_TRUE(imported.ok()) << imported.error();
        EXPECT_EQ(value_of(*conn, "SELECT value FROM settings WHERE key = 'sync_token'"), c.own.value_or("<none>"));
        // The export held "Ours" and the document was changed to "Theirs", so this shows that the
        // other settings really were replaced, for version 1.0 as for 2.0.
        EXPECT_EQ(value_of(*conn, "SELECT value FROM settings WHERE key = 'school_name'"), "Theirs");
    }
}

TEST(BackupImport, ConvertsValuesForTheirColumns)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");
    auto doc = read(export_text(*conn));
    // The fill gives one broadcast and the demo data none, so index 0 is t-wb1 and the queries
    // below need no WHERE.
    auto& broadcast = doc.whatsapp_scheduled_broadcasts[0];
    broadcast["result_sent"] = true;
    // The largest unsigned 64-bit number, 18446744073709551615, is above SQLite's largest integer,
    // 9223372036854775807. It is stored as REAL instead of wrapping round to a negative number.
    broadcast["result_failed"] = std::numeric_limits<std::uint64_t>::max();
    // A list or object inside a row has no storage class of its own and is stored as its JSON
    // text. The keys come out sorted, so b before a turns into a before b.
    broadcast["result_skipped"] = Value::parse(R"([1,{"b":1,"a":2}])");
    // A boolean is stored as the number 0 or 1, which in this column reads back as "0" and not as
    // "false".
    broadcast["error"] = false;
    // A row without any key is accepted and adds nothing, which is why the count below stays at
    // the one entry of the fill.
    doc.email_log.push_back(Value::object());
    ASSERT_TRUE(hv::import_database(*conn, doc).ok());
    EXPECT_EQ(value_of(*conn, "SELECT typeof(result_sent) || result_sent FROM whatsapp_scheduled_broadcasts"), "integer1");
    EXPECT_EQ(value_of(*conn, "SELECT typeof(result_failed) FROM whatsapp_scheduled_broadcasts"), "real");
    EXPECT_EQ(value_of(*conn, "SELECT result_skipped FROM whatsapp_scheduled_broadcasts"), R"([1,{"a":2,"b":1}])");
    EXPECT_EQ(value_of(*conn, "SELECT error FROM whatsapp_scheduled_broadcasts"), "0");
    EXPECT_EQ(value_of(*conn, "SELECT count(*) FROM email_log"), "1");
}

TEST(BackupImport, OlderVersionsReplaceTheEightFirstTablesOnly)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");
    // A second database built by the same steps and never imported into. It shows what the tables
    // outside the old path must still look like after the imports.
    auto reference = filled_database(dir, "reference.db");
    auto doc = read(export_text(*conn));
    // The empty version and the one with a leading space take the old path too: the version has to
    // match exactly to get the full import, with no trimming.
    for (char const* version : { "1.0", "", " 2.0" }) {
        SCOPED_TRACE(version);
        auto legacy = doc;
        legacy.version = version;
        // Settings are on the old path, so this single row must replace all the others. The
        // schools emptied next are not on it, and clearing them in the document must have no
        // effect.
        legacy.settings = { Value::object({ { "key", "only" }, { "value", "this" } }) };
        legacy.schools.clear();
        ASSERT_TRUE(hv::import_database(*conn, std::move(legacy)).ok());
        EXPECT_EQ(value_of(*conn, "SELECT group_concat(key) FROM settings"), "only");
        // Schools are not on the old path, and every row of the tables it
        // does not refill stays where what it points to came back: the
        // school members (without whom nobody can sign in), parent links,
        // forum, quizzes, rubrics, consent and hand-ins.
        EXPECT_NE(value_of(*conn, "SELECT count(*) FROM schools"), "0");
        // The courses were deleted and filled again; their number is that of the document, so none
        // was lost or doubled. The three imports run one after the other on the same database, so
        // each also starts from what the one before it left.
        EXPECT_EQ(value_of(*conn, "SELECT count(*) FROM courses"), std::to_string(doc.courses.size()));
        // Deleting the old courses and users could take their dependent rows along or clear their
        // references. Equal dumps show that this did not happen, neither in carried tables such as
        // quizzes nor in uncarried ones such as cashbook_entries.
        for (auto table : { "school_members", "parent_links", "forum_topics", "forum_posts", "quizzes",
                 "quiz_questions", "assignment_rubrics", "whatsapp_consent", "assignment_submissions",
                 "cashbook_entries", "note_capture_sessions" })
            EXPECT_EQ(table_dump(*conn, table), table_dump(*reference, table)) << table;
    }
}

TEST(BackupExport, WritesAFileWithTheBytesOfTheDocument)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");
    auto doc = hv::export_database(*conn, export_time);
    ASSERT_TRUE(doc.ok());
    struct Case {
        hv::json::Writer::Layout layout;
        std::string expected;
    };
    // The expected texts come from the serializers working in memory, so the file writer is held
    // to the same bytes in both layouts.
    Case const cases[] = {
        { hv::json::Writer::Layout::compact, hv::serialize_backup_payload(*doc) },
        { hv::json::Writer::Layout::indented, hv::serialize_backup_payload_pretty(*doc) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(int(c.layout));
        // An existing file with other rights is emptied and made owner-only.
        auto path = dir.file("doc.json");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the export opens it.
        std::ofstream(path) << std::string(100'000, 'x');
        ::chmod(path.c_str(), 0644);
        auto written = hv::export_backup_to_file(*conn, path, { export_time, c.layout });
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(written->exported_at, doc->exported_at);
        // The reported size counts the bytes written, so nothing of the 100,000 old characters may
        // be included or left behind.
        EXPECT_EQ(written->bytes, c.expected.size());
        EXPECT_EQ(hv::read_file(path).value(), c.expected);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the bits for the file type and keeps the permissions: reading and writing
        // for the owner, nothing for others. The file holds the whole database, password hashes
        // included.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }

    // Large enough to pass through several pieces.
    std::string many = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                       "INSERT INTO settings (key, value) SELECT 'k' || i, printf('%.100c', 'v') FROM n";
    // 20,000 settings with values of 100 characters make more than two million bytes of JSON, so
    // rows and texts fall across the borders between pieces. Any byte lost or doubled there makes
    // the comparison below fail.
    ASSERT_TRUE(conn->exec_batch(many).ok());
    auto big = hv::export_database(*conn, export_time);
    ASSERT_TRUE(big.ok());
    auto path = dir.file("big.json");
    ASSERT_TRUE(hv::export_backup_to_file(*conn, path, { export_time }).ok());
    EXPECT_EQ(hv::read_file(path).value(), hv::serialize_backup_payload(*big));

    // A missing directory is not created. The error names the path and gives the reason of the
    // system.
    auto nowhere = hv::export_backup_to_file(*conn, dir.file("missing/doc.json"));
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.error(), "Failed to create " + dir.file("missing/doc.json") + ": No such file or directory");
}

TEST(BackupExport, CarriesTheRowWithTheLowestRowid)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    // This is the smallest signed 64-bit number and so the lowest rowid SQLite can hold. A walk
    // through the table that asks for rowids above a starting value has no lower value to start
    // from, and would pass over this row.
    ASSERT_TRUE(conn->exec_batch("INSERT INTO settings (rowid, key, value) VALUES (-9223372036854775808, 'lowest', 'x')").ok());
    auto doc = hv::export_database(*conn, export_time);
    ASSERT_TRUE(doc.ok());
    auto path = dir.file("doc.json");
    ASSERT_TRUE(hv::export_backup_to_file(*conn, path, { export_time }).ok());
    // The document in memory and the one written to a file are both checked, as either way of
    // reading the rows must find this one.
    for (auto const& text : { hv::serialize_backup_payload(*doc), hv::read_file(path).value() })
        EXPECT_NE(text.find(R"({"key":"lowest","value":"x"})"), std::string::npos);
}

TEST(BackupImport, ReadsAFileRowByRow)
{
    fixtures::TempDir dir;
    auto source = filled_database(dir, "a.db");
    auto first = export_text(*source);
    auto path = dir.file("doc.json");
    // The binary mode and the closing at the end of the statement make the file hold exactly the
    // bytes of the export.
    std::ofstream(path, std::ios::binary) << first;

    auto target = fixtures::open_seeded_database(dir, "b.db");
    auto imported = hv::import_backup_from_file(*target, path);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(export_text(*target), first);

    // The indented form and the array form read the same.
    auto pretty = dir.file("pretty.json");
    std::ofstream(pretty, std::ios::binary) << hv::serialize_backup_payload_pretty(read(first));
    auto again = fixtures::open_seeded_database(dir, "c.db");
    ASSERT_TRUE(hv::import_backup_from_file(*again, pretty).ok());
    EXPECT_EQ(export_text(*again), first);

    // A broken file is refused with its place before anything changes.
    auto broken = dir.file("broken.json");
    // Taking off the last byte removes the closing brace. All the rows are then complete and the
    // fault comes at the very end, so an import that wrote rows as it read them would already have
    // changed the data.
    std::ofstream(broken, std::ios::binary) << first.substr(0, first.size() - 1);
    auto refused = hv::import_backup_from_file(*target, broken);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "EOF while parsing an object at line 1 column " + std::to_string(first.size() - 1));
    EXPECT_EQ(export_text(*target), first);

    auto missing = hv::import_backup_from_file(*target, dir.file("none.json"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Failed to open " + dir.file("none.json") + ": No such file or directory");
}

TEST(BackupImport, KeepsNoStatementPerColumnSet)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");
    auto doc = read(export_text(*conn));
    // The first import lets the connection prepare whatever statements an import normally leaves.
    // The count taken after it is the level to which the second import must return.
    ASSERT_TRUE(hv::import_database(*conn, doc).ok());
    auto before = conn->prepared_statement_count();

    // Each row names another set of the optional columns.
    char const* optional[] = { "kind", "assignment_id", "announcement_id", "custom_message", "sent_at",
        "result_sent", "result_failed", "result_skipped", "error" };
    // The bits of i choose the optional columns: 5 is binary 101, so row 5 names kind and
    // announcement_id. Nine bits give 512 sets, more than the 300 rows, so no two of these rows
    // have the same one.
    for (int i = 0; i < 300; ++i) {
        auto row = Value::object({ { "id", fixtures::numbered("b", i) }, { "group_id", "t-wg1" },
            { "broadcast_kind", "custom" }, { "scheduled_at", "t" }, { "created_at", "t" } });
        for (int bit = 0; bit < 9; ++bit) {
            // A key holding null still names its column, so the row needs another column list than
            // a row without the key, although both store NULL.
            if (i & (1 << bit))
                row[optional[bit]] = nullptr;
        }
        doc.whatsapp_scheduled_broadcasts.push_back(row);
    }
    ASSERT_TRUE(hv::import_database(*conn, doc).ok());
    // The 300 different column lists must leave no prepared statements behind; otherwise a
    // document could make the connection hold as many as it has rows.
    EXPECT_EQ(conn->prepared_statement_count(), before);
    // The 300 new rows and the one broadcast of the fill.
    EXPECT_EQ(value_of(*conn, "SELECT count(*) FROM whatsapp_scheduled_broadcasts"), "301");
}

// The seeded account of `role`, which is in the demo school: an account in
// no school is refused every command of a school before its role is looked at.
hv::DesktopSession user_with_role(hv::AppState& app, std::string role)
{
    auto db = app.db.lock();
    // An EXPECT, since this function returns a value and an ASSERT would not compile here.
    EXPECT_TRUE(db.ok());
    auto row = db.value()->query_row("SELECT id, password_hash FROM users WHERE email = ?1", { role + "@halvorn.local" });
    EXPECT_TRUE(row.ok() && row.value()) << role;
    // The id and the password hash are those of the stored account, so the session belongs to a
    // real user. The name is set to the role, which the traces of the command tests print. The
    // database lock is held until the function returns.
    return { { row.value()->text(0), role + "@x", role, *hv::role_named(role), std::nullopt, "" }, row.value()->text(1) };
}

// Puts the user into the session of the app; an empty optional signs out. An ASSERT that fails
// here leaves this helper but not the test that called it.
void sign_in(hv::AppState& app, std::optional<hv::DesktopSession> user)
{
    auto session = app.session.lock();
    ASSERT_TRUE(session.ok());
    **session = std::move(user);
}

// Rows of one shape go in several to a statement: full batches, a row of
// other columns among them, and the rows left at the end all arrive as
// they were, and a fault anywhere among them still fails the whole import.
TEST(BackupImport, LongTablesArriveWholeAndFailWhole)
{
    fixtures::TempDir dir;
    auto conn = filled_database(dir, "a.db");
    auto doc = read(export_text(*conn));
    // Makes the mail with number i: id m1000 for 0 up to m1399 for 399. The quotes in the subject
    // would break a statement that had the values written into its text.
    auto mail = [](int i) {
        return Value::object({ { "id", "m" + std::to_string(1000 + i) }, { "recipient", "r" + std::to_string(i) + "@x" },
            { "subject", "Digest \"" + std::to_string(i) + "\"" }, { "kind", "digest" }, { "status", "sent" },
            { "error", nullptr }, { "created_at", "2026-01-01T00:00:00+00:00" } });
    };
    // The entry of the fill comes first, as the new mails are added to the document after it.
    std::string expected = "t-el1=Digest";
    for (int i = 0; i < 400; ++i) {
        auto row = mail(i);
        // Leaving out `error` gives this one row another set of columns than its neighbours. It
        // must still arrive between rows 299 and 301, and its missing column reads as NULL.
        if (i == 300)
            row.erase("error");
        doc.email_log.push_back(row);
        expected += ",m" + std::to_string(1000 + i) + "=Digest \"" + std::to_string(i) + "\"";
    }
    ASSERT_TRUE(hv::import_database(*conn, doc).ok());
    // The inner SELECT puts the rows in rowid order before they are joined, so a batch written out
    // of turn shows as a difference.
    EXPECT_EQ(value_of(*conn, "SELECT group_concat(id || '=' || subject) FROM (SELECT * FROM email_log ORDER BY rowid)"), expected);
    // The 400 mails and the entry of the fill, which is also a digest without an error.
    EXPECT_EQ(value_of(*conn, "SELECT count(*) FROM email_log WHERE error IS NULL AND kind = 'digest'"), "401");

    auto before = table_dump(*conn, "email_log");
    struct Case {
        char const* why;
        int row;
        std::function<void(Value&)> spoil;
        std::string error;
    };
    // The faults sit in different places: within the long run of equal rows, at its very end, and
    // behind the row of another shape. The repeated id m1010 is that of mail 10.
    Case const cases[] = {
        { "a repeated id in a full batch", 100, [](Value& r) { r["id"] = "m1010"; }, "UNIQUE constraint failed: email_log.id" },
        { "a missing subject among the last rows", 399, [](Value& r) { r["subject"] = nullptr; }, "NOT NULL constraint failed: email_log.subject" },
        { "a number after rows still waiting", 350, [](Value& r) { r = 7; }, "Invalid row" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto spoilt = doc;
        // The entry of the fill has index 0, so mail 100 is element 101 and mail 399 is the last
        // one.
        c.spoil(spoilt.email_log[std::size_t(c.row) + 1]);
        auto imported = hv::import_database(*conn, std::move(spoilt));
        ASSERT_FALSE(imported.ok());
        EXPECT_EQ(imported.error(), c.error);
        // The rows before the fault may have been written already, so an unchanged dump shows that
        // they were taken back and the deleted ones restored.
        EXPECT_EQ(table_dump(*conn, "email_log"), before);
    }
}

TEST(BackupCommands, NeedAnAdministrator)
{
    fixtures::TempDir dir;
    hv::AppState app(hv::Database(fixtures::open_seeded_database(dir)));
    auto none = Value::object();

    // An empty `error` marks the user who is allowed both commands.
    struct Case {
        std::optional<hv::DesktopSession> user;
        std::string error;
    };
    // All the sessions are read from the database here, before the loop, so the import at the end
    // cannot affect them.
    Case const cases[] = {
        { std::nullopt, "Not authenticated" },
        { user_with_role(app, "student"), "Access denied" },
        { user_with_role(app, "parent"), "Access denied" },
        // The whole database, every account's password hash too.
        { user_with_role(app, "teacher"), "Access denied" },
        { user_with_role(app, "admin"), "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.user ? c.user->user.name : "nobody");
        sign_in(app, c.user);
        auto exported = hv::invoke_command(app, "export_backup", none);
        if (!c.error.empty()) {
            ASSERT_FALSE(exported.ok());
            EXPECT_EQ(exported.error(), c.error);
            // The refusal must be about the session, with the same words as for the export, and
            // not about anything in the payload.
            auto imported = hv::invoke_command(app, "import_backup", Value::object({ { "payload", Value::parse(std::string(R"(["2.0","t",[],[],[],[],[],[],[],[]])")) } }));
            ASSERT_FALSE(imported.ok());
            EXPECT_EQ(imported.error(), c.error);
            continue;
        }
        ASSERT_TRUE(exported.ok()) << exported.error();
        // The document itself keeps a fixed order, version first and then exported_at, unlike its
        // rows, whose keys are sorted.
        EXPECT_TRUE(exported->starts_with(R"({"version":"2.0","exported_at":")"));
        // The administrator imports what was just exported, so the account in use is among the
        // rows that replace the old ones.
        auto imported = hv::invoke_command(app, "import_backup", Value::object({ { "payload", Value::parse(*exported) } }));
        ASSERT_TRUE(imported.ok()) << imported.error();
        // A successful import has nothing to return, and the reply is the JSON text null, not an
        // empty string.
        EXPECT_EQ(*imported, "null");
    }
}

TEST(BackupCommands, RefuseAnUnreadablePayloadBeforeTouchingTheData)
{
    fixtures::TempDir dir;
    hv::AppState app(hv::Database(fixtures::open_seeded_database(dir)));
    sign_in(app, user_with_role(app, "admin"));
    auto before = hv::invoke_command(app, "export_backup", Value::object());
    ASSERT_TRUE(before.ok());
    // Parses the first export anew on each call, so leaving out keys for one case does not affect
    // the next.
    auto without = [&](std::initializer_list<char const*> keys) {
        auto doc = Value::parse(*before);
        for (auto key : keys)
            doc.erase(key);
        return doc;
    };
    auto prefix = std::string("invalid args `payload` for command `import_backup`: ");
    struct Case {
        char const* why;
        Value args;
        std::string error;
    };
    // With two members missing, the one reported is `users`. The number among the users has no
    // prefix in its error: the arguments can still be read, and the row is refused later by the
    // import itself.
    Case const cases[] = {
        { "no payload", Value::object(), prefix + "command import_backup missing required key payload" },
        { "null", Value::object({ { "payload", nullptr } }), prefix + "invalid type: null, expected struct BackupPayload" },
        { "no users nor settings", Value::object({ { "payload", without({ "users", "settings" }) } }), prefix + "missing field `users`" },
        { "a number among users", Value::object({ { "payload", [&] { auto d = Value::parse(*before); d["users"].push_back(1); return d; }() } }), "Invalid row" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto imported = hv::invoke_command(app, "import_backup", c.args);
        ASSERT_FALSE(imported.ok());
        EXPECT_EQ(imported.error(), c.error);
        auto after = hv::invoke_command(app, "export_backup", Value::object());
        ASSERT_TRUE(after.ok());
        // Each export carries its own time, so exported_at is taken out of both documents before
        // they are compared.
        EXPECT_EQ(without({ "exported_at" }), [&] { auto d = Value::parse(*after); d.erase("exported_at"); return d; }());
    }
}

TEST(BackupCommands, AnswerAPoisonedLock)
{
    fixtures::TempDir dir;
    hv::AppState app(hv::Database(fixtures::open_seeded_database(dir)));
    sign_in(app, user_with_role(app, "admin"));
    auto exported = hv::invoke_command(app, "export_backup", Value::object());
    ASSERT_TRUE(exported.ok());
    // The exception leaves the block while the guard is alive, so the guard is destroyed during
    // unwinding and the lock counts as poisoned from then on. Catching the exception here does not
    // undo that.
    try {
        auto guard = app.db.lock();
        throw std::runtime_error("holder failed");
    } catch (std::runtime_error const&) {
    }
    // The administrator is still signed in, so the refusal comes from the lock and not from the
    // session.
    auto again = hv::invoke_command(app, "export_backup", Value::object());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), hv::poisoned_lock_message);
    // Called directly with a readable payload, the import must answer with the same message and
    // not go on with the data its failed holder left.
    auto imported = hv::import_backup(app, read(*exported));
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error(), hv::poisoned_lock_message);
}

// A call read from its text hands the document to the import as text, read
// row by row; a parsed call hands it as a tree. Both read, refuse and import
// alike, also where the text's own reading would part from the tree's.
TEST(BackupCommands, ImportTheCallsTextAsItsTree)
{
    fixtures::TempDir dir;
    // Two apps over separate files with the same content, one for each way of reading. After each
    // case their tables are compared, so neither may see the imports of the other.
    hv::AppState by_tree(hv::Database(filled_database(dir, "tree.db")));
    hv::AppState by_text(hv::Database(filled_database(dir, "text.db")));
    sign_in(by_tree, user_with_role(by_tree, "admin"));
    sign_in(by_text, user_with_role(by_text, "admin"));
    auto base = hv::invoke_command(by_tree, "export_backup", Value::object());
    ASSERT_TRUE(base.ok()) << base.error();
    auto doc = Value::parse(*base);
    // Edits a copy of the document and returns its text, so `doc` stays whole for the other cases
    // and for the reset before each of them.
    auto edited = [&](auto edit) {
        auto d = doc;
        edit(d);
        return d.dump();
    };
    // Builds the document as a list: the two strings for version and time, then the rows of each
    // table in the order of backup_tables. With 37 carried tables that makes 39 elements, so one
    // extra empty list is the fortieth.
    auto as_array = [&](std::size_t extra) {
        std::string text = "[\"2.0\",\"t\"";
        for (auto const& table : hv::backup_tables) {
            text += ',';
            text += doc[std::string(table.key)].dump();
        }
        for (std::size_t i = 0; i < extra; ++i)
            text += ",[]";
        return text + "]";
    };
    // The second list goes in just before the closing brace, so the text holds `users` twice, the
    // empty one last. A tree has room for one of them, while a reader of the text meets both and
    // has to settle on the same one.
    std::string users_twice = *base;
    users_twice.insert(users_twice.size() - 1, R"(,"users":[])");
    struct Case {
        char const* why;
        std::string payload;
    };
    // Several cases test the choice among errors. In the text `version` comes first, but a tree
    // with sorted keys meets `users` first, and the reading from text has to report the same
    // fault.
    Case const cases[] = {
        { "the export", *base },
        { "users given twice: the last", users_twice },
        { "the array form", as_array(0) },
        { "a fortieth element", as_array(1) },
        { "two wrong members: users sorts first", R"({"version":2,"users":5})" },
        { "no users nor settings", edited([](Value& d) { d.erase("users"); d.erase("settings"); }) },
        { "null", "null" },
        { "a number among the rows", edited([](Value& d) { d["grades"].push_back(7); }) },
        { "two keys that are no columns", edited([](Value& d) { d["users"][0]["zz"] = 1; d["users"][0]["aa"] = 2; }) },
        { "the old eight tables", edited([](Value& d) { d["version"] = "1.0"; }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Both databases are set back to the full document before each case, as the one before may
        // have replaced or emptied tables. This reset uses the parsed form for both apps.
        for (auto* app : { &by_tree, &by_text })
            ASSERT_TRUE(hv::invoke_command(*app, "import_backup", Value::object({ { "payload", doc } })).ok());

        auto tree_args = Value::parse("{\"payload\":" + c.payload + "}");
        auto from_tree = hv::invoke_command(by_tree, "import_backup", tree_args);

        auto call = "{\"payload\":" + c.payload + "}";
        // Names the argument whose text the parser should keep. After the parse `kept.text` holds
        // it beside the parsed call.
        hv::json::KeptMember kept { {}, hv::text_read_arg, {} };
        auto parsed = hv::json::parse(call, kept);
        ASSERT_TRUE(parsed.ok());
        // If the parser had kept no text, the call below could not test reading from text, so the
        // case ends here instead.
        ASSERT_TRUE(kept.text);
        // The arguments refer to the parsed call and are told under which key the kept text
        // belongs. `call`, `kept` and `parsed` are declared before them and so live until the
        // command has returned.
        hv::CallArgs args(*parsed);
        args.kept_key = hv::text_read_arg;
        args.kept = kept.text;
        args.text.dropped_after_call = true;
        std::string reply;
        // The reply is written into `reply` and the result tells only of success or the error, so
        // the two are compared separately below.
        auto from_text = hv::invoke_command_into(reply, by_text, hv::desktop_app_handle(), "import_backup", args);

        // The message shows the error of the side that failed alone: when the tree was accepted,
        // that is the one from the text.
        ASSERT_EQ(from_text.ok(), from_tree.ok()) << (from_tree.ok() ? from_text.error() : from_tree.error());
        if (from_tree.ok())
            EXPECT_EQ(reply, *from_tree);
        else
            EXPECT_EQ(from_text.error(), from_tree.error());
        // The tables are compared after refused calls too, so a failure halfway through the text
        // must leave the same rows as a failure with the tree.
        for (auto const& table : hv::backup_tables) {
            std::string name(table.table);
            EXPECT_EQ(table_dump(by_text.db.lock()->conn(), name), table_dump(by_tree.db.lock()->conn(), name)) << name;
        }
    }
}

} // namespace
