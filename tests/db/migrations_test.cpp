// Files written by older builds: each opens to the current schema with its
// rows kept, and a step that fails part-way leaves the file as it was before
// that step, so the next open completes it.
#include "db/schema_dump.h"
#include "fixtures/temp_db.h"

#include "db/database.h"
#include "db/schema.h"

#include <gtest/gtest.h>

using namespace hv;
using Rows = std::vector<std::string>;

namespace {

// `kinds` is pasted into the CHECK list as it stands, so it must be quoted SQL literals separated
// by commas. The first raw string ends just after `(kind IN (`, and the second opens with the two
// brackets that close IN and CHECK.
std::string materials_table(char const* kinds)
{
    return std::string(R"sql(
CREATE TABLE course_materials (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'note' CHECK (kind IN ()sql")
        + kinds + R"sql()),
    content TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX idx_materials_course ON course_materials(course_id);
)sql";
}

// The first builds' tables, before quizzes, schools and messaging, with rows.
std::string first_build(char const* material_kinds = "'note', 'link', 'file'")
{
    // The rows are inserted without column names, so their values must follow the column order of
    // the tables above them. Parents come before children: users, then courses, then what refers
    // to both. The course c-art leaves its optional columns NULL, so a step that mishandles
    // missing teachers or terms shows up.
    return R"sql(
CREATE TABLE users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    role TEXT NOT NULL CHECK (role IN ('admin', 'teacher', 'student', 'parent')),
    password_hash TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE courses (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    code TEXT NOT NULL,
    description TEXT,
    teacher_id TEXT REFERENCES users(id),
    term TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE enrollments (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    student_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'active',
    enrolled_at TEXT NOT NULL,
    UNIQUE (course_id, student_id)
);
CREATE TABLE assignments (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT,
    due_at TEXT,
    max_points REAL NOT NULL DEFAULT 100,
    created_at TEXT NOT NULL
);
CREATE TABLE grades (
    id TEXT PRIMARY KEY,
    assignment_id TEXT NOT NULL REFERENCES assignments(id) ON DELETE CASCADE,
    student_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    points REAL,
    feedback TEXT,
    graded_at TEXT,
    UNIQUE (assignment_id, student_id)
);
CREATE TABLE class_sessions (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    pin TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'scheduled',
    started_at TEXT,
    ended_at TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE attendance (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES class_sessions(id) ON DELETE CASCADE,
    student_name TEXT NOT NULL,
    student_id TEXT REFERENCES users(id),
    joined_at TEXT NOT NULL
);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE INDEX idx_courses_teacher ON courses(teacher_id);
CREATE INDEX idx_enrollments_course ON enrollments(course_id);
CREATE INDEX idx_assignments_course ON assignments(course_id);
CREATE INDEX idx_sessions_course ON class_sessions(course_id);
)sql" + materials_table(material_kinds)
        + R"sql(
INSERT INTO users VALUES ('u-teacher', 'teacher@old.school', 'Old Teacher', 'teacher', 'hash-t', '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00');
INSERT INTO users VALUES ('u-pupil', 'pupil@old.school', 'Old Pupil', 'student', 'hash-p', '2024-01-02T00:00:00+00:00', '2024-01-02T00:00:00+00:00');
INSERT INTO users VALUES ('u-admin', 'admin@old.school', 'Old Admin', 'admin', 'hash-a', '2024-01-03T00:00:00+00:00', '2024-01-03T00:00:00+00:00');
INSERT INTO courses VALUES ('c-bio', 'Biology', 'BIO', 'Cells', 'u-teacher', '2024 Autumn', '2024-02-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00');
INSERT INTO courses VALUES ('c-art', 'Art', 'ART', NULL, NULL, NULL, '2024-02-02T00:00:00+00:00', '2024-02-02T00:00:00+00:00');
INSERT INTO enrollments VALUES ('e-1', 'c-bio', 'u-pupil', 'active', '2024-02-03T00:00:00+00:00');
INSERT INTO assignments VALUES ('a-1', 'c-bio', 'Microscopes', NULL, NULL, 20, '2024-02-04T00:00:00+00:00');
INSERT INTO grades VALUES ('g-1', 'a-1', 'u-pupil', 17.5, 'Good', '2024-02-05T00:00:00+00:00');
INSERT INTO class_sessions VALUES ('s-1', 'c-bio', 'Lab', '1234', 'ended', NULL, NULL, '2024-02-06T00:00:00+00:00');
INSERT INTO attendance VALUES ('at-1', 's-1', 'Old Pupil', 'u-pupil', '2024-02-06T00:05:00+00:00');
INSERT INTO settings VALUES ('sync_token', 'secret-token');
INSERT INTO course_materials VALUES ('m-note', 'c-bio', 'Notes', 'note', 'Read chapter 1', '2024-02-07T00:00:00+00:00');
INSERT INTO course_materials VALUES ('m-link', 'c-bio', 'Video', 'link', 'https://example.org/v', '2024-02-08T00:00:00+00:00');
INSERT INTO course_materials VALUES ('m-file', 'c-art', 'Sheet', 'file', 'sheet.pdf', '2024-02-09T00:00:00+00:00');
)sql";
}

// Listed in id order, m-file, m-link, m-note, because materials_query sorts by id and the
// comparison is between ordered lists.
Rows const first_build_materials = {
    "m-file|c-art|Sheet|file|sheet.pdf|2024-02-09T00:00:00+00:00",
    "m-link|c-bio|Video|link|https://example.org/v|2024-02-08T00:00:00+00:00",
    "m-note|c-bio|Notes|note|Read chapter 1|2024-02-07T00:00:00+00:00",
};

// Naming the columns keeps the result the same whichever order a rebuilt table stores them in, and
// leaves out any that a step adds.
char const* const materials_query = "SELECT id, course_id, title, kind, content, created_at FROM course_materials ORDER BY id";

// The schools table and the quiz tables as builds before school membership
// wrote them.
char const* const schools_and_quizzes = R"sql(
CREATE TABLE schools (id TEXT PRIMARY KEY, name TEXT NOT NULL, code TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL);
CREATE TABLE quizzes (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT,
    time_limit_minutes INTEGER,
    max_points REAL NOT NULL DEFAULT 100,
    status TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'published', 'closed')),
    created_at TEXT NOT NULL
);
CREATE TABLE quiz_attempts (
    id TEXT PRIMARY KEY,
    quiz_id TEXT NOT NULL REFERENCES quizzes(id) ON DELETE CASCADE,
    student_name TEXT NOT NULL,
    student_id TEXT REFERENCES users(id),
    score REAL NOT NULL,
    max_score REAL NOT NULL,
    answers_json TEXT,
    submitted_at TEXT NOT NULL
);
INSERT INTO quizzes VALUES ('q-1', 'c-bio', 'Cells quiz', NULL, NULL, 5, 'published', '2024-03-01T00:00:00+00:00');
INSERT INTO quiz_attempts VALUES ('qa-1', 'q-1', 'Old Pupil', 'u-pupil', 4, 5, '{}', '2024-03-02T00:00:00+00:00');
)sql";

// Builds the old file through a raw connection, so the SQL given is what the file holds, without
// the current schema being applied. The connection is closed on return, leaving the path free for
// the open under test. The name is fixed, so each file needs a TempDir of its own. A failure in
// this setup throws, which ends the test with the database's message.
std::string write_old_file(fixtures::TempDir const& dir, std::string const& sql)
{
    auto path = dir.file("old.db");
    auto conn = db::Connection::open_raw(path);
    if (!conn.ok())
        throw std::runtime_error(conn.error());
    auto done = conn.value()->exec_batch(sql);
    if (!done.ok())
        throw std::runtime_error(done.error());
    return path;
}

// Takes the full opening path, migrations included, for tests that expect it to succeed. A failure
// throws with its message rather than handing back a null connection.
std::unique_ptr<db::Connection> open_current(std::string const& path)
{
    auto conn = open_database(path);
    if (!conn.ok())
        throw std::runtime_error(conn.error());
    return std::move(conn).value();
}

// Opens without migrating, so a test can look at a file just as a failed open left it. Using
// open_current there would run the failed step again and hide its traces.
std::unique_ptr<db::Connection> open_plain(std::string const& path)
{
    auto conn = db::Connection::open_raw(path);
    if (!conn.ok())
        throw std::runtime_error(conn.error());
    return std::move(conn).value();
}

std::int64_t count(db::Connection& conn, std::string const& sql)
{
    auto rows = db_test::rows_of(conn, sql);
    return rows.empty() ? -1 : std::stoll(rows.front());
}

void expect_first_build_rows_kept(db::Connection& conn)
{
    // The old users table has no phone column, so the NULL at the end of each row is what the
    // migration gives existing users.
    EXPECT_EQ(db_test::rows_of(conn, "SELECT id, email, name, role, password_hash, phone FROM users ORDER BY id"),
        (Rows { "u-admin|admin@old.school|Old Admin|admin|hash-a|NULL",
            "u-pupil|pupil@old.school|Old Pupil|student|hash-p|NULL",
            "u-teacher|teacher@old.school|Old Teacher|teacher|hash-t|NULL" }));
    EXPECT_EQ(db_test::rows_of(conn, "SELECT id, title, code, description, teacher_id, term FROM courses ORDER BY id"),
        (Rows { "c-art|Art|ART|NULL|NULL|NULL", "c-bio|Biology|BIO|Cells|u-teacher|2024 Autumn" }));
    // SELECT * also pins the shape of the table: the old one has six columns, and the seventh
    // value, NULL, belongs to a column added on the way.
    EXPECT_EQ(db_test::rows_of(conn, "SELECT * FROM grades"),
        (Rows { "g-1|a-1|u-pupil|17.5|Good|2024-02-05T00:00:00+00:00|NULL" }));
    // Here and for attendance and settings, SELECT * gives just the old columns, so a column added
    // to one of them would fail this check.
    EXPECT_EQ(db_test::rows_of(conn, "SELECT * FROM enrollments"),
        (Rows { "e-1|c-bio|u-pupil|active|2024-02-03T00:00:00+00:00" }));
    EXPECT_EQ(db_test::rows_of(conn, "SELECT * FROM attendance"),
        (Rows { "at-1|s-1|Old Pupil|u-pupil|2024-02-06T00:05:00+00:00" }));
    EXPECT_EQ(db_test::rows_of(conn, "SELECT * FROM settings"), (Rows { "sync_token|secret-token" }));
    EXPECT_EQ(db_test::rows_of(conn, materials_query), first_build_materials);
}

// Every course has `school` and every user is a member of it, and of no other.
void expect_everything_in(db::Connection& conn, std::string const& school)
{
    // Both lists are compared whole. A course without a school, a user left out, or a user joined
    // to a second school changes the list and fails.
    EXPECT_EQ(db_test::rows_of(conn, "SELECT id, school_id FROM courses ORDER BY id"),
        (Rows { "c-art|" + school, "c-bio|" + school }));
    EXPECT_EQ(db_test::rows_of(conn, "SELECT user_id, school_id FROM school_members ORDER BY user_id"),
        (Rows { "u-admin|" + school, "u-pupil|" + school, "u-teacher|" + school }));
}

}

TEST(Migrations, FirstBuildFileOpensToTheCurrentSchemaKeepingItsRows)
{
    fixtures::TempDir dir;
    auto path = write_old_file(dir, first_build());
    auto conn = open_current(path);

    EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
    expect_first_build_rows_kept(*conn);
    // The old file has no schools table, so this row can only come from the migration, which
    // supplies a default school when it finds none.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT name, code FROM schools"), (Rows { "Main Campus|MAIN" }));
    // at(0) throws if there is no school, so the test stops here instead of reading past the end
    // of an empty list.
    expect_everything_in(*conn, db_test::rows_of(*conn, "SELECT id FROM schools").at(0));
    // A file with users is not seeded.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM users"), 3);

    // The rebuilt table takes the newer kinds.
    EXPECT_TRUE(conn->execute("INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
                              "VALUES ('m-pad', 'c-bio', 'Pad', 'handwriting', '{}', 't')")
                    .ok());
}

TEST(Migrations, CoursesAndUsersJoinTheEarliestSchool)
{
    struct Case {
        char const* why;
        char const* schools;
        char const* expected_code;
    };
    // In the first case 2023-09-01 comes before 2024-06-01, so SOUTH is expected although NORTH is
    // stored first. Choosing by row order, name or code would give NORTH. In the second case the
    // table exists but is empty, and the default MAIN school has to be added to it.
    Case const cases[] = {
        { "two schools, the later one stored first",
            "INSERT INTO schools VALUES ('sch-late', 'North', 'NORTH', '2024-06-01T00:00:00+00:00');"
            "INSERT INTO schools VALUES ('sch-early', 'South', 'SOUTH', '2023-09-01T00:00:00+00:00');",
            "SOUTH" },
        { "no school at all", "", "MAIN" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh directory for each case, since write_old_file uses the same file name each time
        // and its CREATE TABLE statements would fail on a file already filled.
        fixtures::TempDir dir;
        auto path = write_old_file(dir, first_build() + schools_and_quizzes + c.schools);
        auto conn = open_current(path);

        EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
        expect_first_build_rows_kept(*conn);
        auto school = db_test::rows_of(*conn, std::string("SELECT id FROM schools WHERE code = '") + c.expected_code + "'");
        // Stops this test when the code is missing, because the next line reads the first element.
        ASSERT_EQ(school.size(), 1u);
        expect_everything_in(*conn, school[0]);
        // The score was written as 4 but its column is REAL, so it reads back as 4.0. The old
        // table has neither review_status nor feedback: an attempt already stored must come out as
        // complete, with no feedback, rather than waiting for a review.
        EXPECT_EQ(db_test::rows_of(*conn, "SELECT id, score, review_status, feedback FROM quiz_attempts"),
            (Rows { "qa-1|4.0|complete|NULL" }));
    }
}

TEST(Migrations, LtiToolsJoinTheEarliestSchool)
{
    // Tools were the whole installation's; each now belongs to a school.
    fixtures::TempDir dir;
    // lti_tools is created without a school_id, so the value read below has to come from the
    // migration. As in the test above, the earlier school is stored second, which tells a choice
    // by date from one by row order.
    auto path = write_old_file(dir, first_build() + schools_and_quizzes
            + "INSERT INTO schools VALUES ('sch-late', 'North', 'NORTH', '2024-06-01T00:00:00+00:00');"
              "INSERT INTO schools VALUES ('sch-early', 'South', 'SOUTH', '2023-09-01T00:00:00+00:00');"
              "CREATE TABLE lti_tools (id TEXT PRIMARY KEY, name TEXT NOT NULL, launch_url TEXT NOT NULL,"
              " consumer_key TEXT NOT NULL, shared_secret TEXT NOT NULL, created_at TEXT NOT NULL);"
              "INSERT INTO lti_tools VALUES ('t-1', 'Tool', 'https://tool.test', 'k', 's', '2024-01-01');");
    auto conn = open_current(path);
    EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT id, school_id FROM lti_tools"), (Rows { "t-1|sch-early" }));
}

TEST(Migrations, GroupLinksReadTheDefaultsOfTheirNewColumns)
{
    fixtures::TempDir dir;
    // Only the groups and their links exist in this old form; the quiz and school tables are
    // absent and are created during the open.
    auto path = write_old_file(dir, first_build() + R"sql(
CREATE TABLE whatsapp_groups (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'students' CHECK (kind IN ('students', 'teachers', 'custom')),
    created_at TEXT NOT NULL
);
CREATE TABLE whatsapp_group_links (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL UNIQUE REFERENCES whatsapp_groups(id) ON DELETE CASCADE,
    invite_link TEXT NOT NULL,
    external_name TEXT,
    linked_at TEXT NOT NULL
);
INSERT INTO whatsapp_groups VALUES ('g-1', 'c-bio', 'Biology pupils', 'students', '2024-04-01T00:00:00+00:00');
INSERT INTO whatsapp_group_links VALUES ('l-1', 'g-1', 'https://chat.example/abc', 'Bio', '2024-04-02T00:00:00+00:00');
)sql");
    auto conn = open_current(path);

    EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
    // The first five values are the stored row, and the eight after them are columns the migration
    // adds. A link made before those columns existed must read as 'manual' and 'auto_approve',
    // with the rest NULL. SELECT * also fixes the order in which the columns were added.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT * FROM whatsapp_group_links"),
        (Rows { "l-1|g-1|https://chat.example/abc|Bio|2024-04-02T00:00:00+00:00|NULL|manual|NULL|auto_approve|NULL|NULL|"
                "NULL|NULL" }));
    // The groups table must keep its five columns and its row, even though the links table beside
    // it is altered.
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT * FROM whatsapp_groups"),
        (Rows { "g-1|c-bio|Biology pupils|students|2024-04-01T00:00:00+00:00" }));
}

// Dropping the old materials table must not fire the ON DELETE actions of
// tables that point at it.
TEST(Migrations, RebuildingMaterialsKeepsRowsThatPointAtThem)
{
    fixtures::TempDir dir;
    // The completion refers to m-note with ON DELETE CASCADE. In SQLite, dropping a table while
    // foreign keys are enforced first deletes its rows, so a rebuild done that way would take
    // lab-1 with it. The table also exists before the step that would create it, so that step must
    // accept it as it is.
    auto path = write_old_file(dir, first_build() + R"sql(
CREATE TABLE material_lab_completions (
    id TEXT PRIMARY KEY,
    material_id TEXT NOT NULL REFERENCES course_materials(id) ON DELETE CASCADE,
    student_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    completed_at TEXT NOT NULL,
    UNIQUE(material_id, student_id)
);
INSERT INTO material_lab_completions VALUES ('lab-1', 'm-note', 'u-pupil', '2024-05-01T00:00:00+00:00');
)sql");
    auto conn = open_current(path);

    // The dump lists the target of each foreign key, so a reference left pointing at a temporary
    // table name after the rebuild would show here.
    EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
    EXPECT_EQ(db_test::rows_of(*conn, materials_query), first_build_materials);
    EXPECT_EQ(db_test::rows_of(*conn, "SELECT id, material_id FROM material_lab_completions"),
        (Rows { "lab-1|m-note" }));
    // Enforcement belongs to the connection, not to the file. If the rebuild left it off, the
    // delete below would succeed but leave the completion behind.
    EXPECT_EQ(count(*conn, "PRAGMA foreign_keys"), 1);
    // The completion still follows its material.
    ASSERT_TRUE(conn->execute("DELETE FROM course_materials WHERE id = 'm-note'").ok());
    // Reaching zero shows that the reference leads to the rebuilt table, not just that the row
    // survived.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM material_lab_completions"), 0);
}

TEST(Migrations, RebuildRefusesMaterialsOfAMissingCourse)
{
    fixtures::TempDir dir;
    // No course has the id c-gone. The insert goes through because the raw connection does not
    // enforce foreign keys, which is how a file can come to hold such a row.
    auto path = write_old_file(dir, first_build()
            + "INSERT INTO course_materials VALUES ('m-lost', 'c-gone', 'Lost', 'note', 'x', "
              "'2024-02-10T00:00:00+00:00');");
    // Calls open_database directly, since open_current would turn the expected failure into an
    // exception.
    auto opened = open_database(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().find("FOREIGN KEY constraint failed"), std::string::npos) << opened.error();

    auto conn = open_plain(path);
    // Three materials from first_build plus m-lost: the refused rebuild neither drops the stray
    // row nor loses the good ones.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM course_materials"), 4);
    // The replacement table is built under a name starting with course_materials_v, and none may
    // stay behind, or the next attempt would find the name taken.
    EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'course_materials_v%'"), 0);
}

TEST(Migrations, StepFailingMidwayIsUndoneAndRedoneOnTheNextOpen)
{
    fixtures::TempDir dir;
    // Assigning courses to a school is the step's fifth statement, after
    // a new column, a new table and three indexes.
    auto path = write_old_file(dir, first_build() + R"sql(
CREATE TRIGGER stop_school_assignment BEFORE UPDATE ON courses
BEGIN SELECT RAISE(ABORT, 'injected failure'); END;
)sql");
    // The trigger fires for each updated row, so it depends on first_build having courses; with an
    // empty courses table the step would succeed.
    auto failed = open_database(path);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("injected failure"), std::string::npos) << failed.error();

    {
        // The block closes this connection before the file is opened again below, so the second
        // open starts from what is on disk.
        auto conn = open_plain(path);
        EXPECT_TRUE(conn->column_exists("quiz_questions", "correct_text")); // the steps before it stay done
        EXPECT_TRUE(conn->table_exists("whatsapp_consent_log"));
        // The new column and the new table come before the failing UPDATE, so their absence shows
        // that finished statements of the step were undone too, schema changes included.
        EXPECT_FALSE(conn->column_exists("courses", "school_id"));
        EXPECT_FALSE(conn->table_exists("school_members"));
        // The schools table itself must exist, or the query would throw. It is the default school
        // that has to be gone; kept, it would show that part of the step had been saved.
        EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM schools"), 0);
        EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_courses_school'"), 0);
        EXPECT_FALSE(conn->table_exists("push_devices")); // nor do later steps run
        // Removing the trigger lets the step pass next time. It must also go for the comparison
        // below, because the dump lists triggers.
        ASSERT_TRUE(conn->exec_batch("DROP TRIGGER stop_school_assignment").ok());
    }

    // This open meets a file with the earlier steps done and the failed one not begun. It has to
    // continue from there and still end with the same schema and rows as an undisturbed upgrade.
    auto conn = open_current(path);
    EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
    expect_first_build_rows_kept(*conn);
    // Looking the school up by its code and then comparing whole lists shows that the repeated
    // step joined each course and user once.
    expect_everything_in(*conn, db_test::rows_of(*conn, "SELECT id FROM schools WHERE code = 'MAIN'").at(0));
}

TEST(Migrations, FailedRebuildLeavesTheOldTableAndEnforcementOn)
{
    fixtures::TempDir dir;
    // The step's last statement names an index like this table.
    auto path = write_old_file(dir, first_build("'note', 'link', 'file', 'textbook'") + R"sql(
INSERT INTO course_materials VALUES ('m-book', 'c-bio', 'Book', 'textbook', 'openstax:bio', '2024-02-10T00:00:00+00:00');
CREATE TABLE idx_lab_complete_material (x TEXT);
)sql");
    Rows materials = first_build_materials;
    // "m-book" sorts before "m-file", so putting it at the front keeps the list in the order
    // materials_query returns.
    materials.insert(materials.begin(), "m-book|c-bio|Book|textbook|openstax:bio|2024-02-10T00:00:00+00:00");

    {
        auto conn = open_plain(path);
        // The stages of opening are run by hand, because open_database would return just an error
        // and no connection to inspect. Enforcement is switched on first so that the check after
        // the failure can tell whether it was put back.
        ASSERT_TRUE(conn->exec_batch("PRAGMA foreign_keys = ON").ok());
        ASSERT_TRUE(db::create_base_schema(*conn).ok());
        auto failed = db::run_migrations(*conn);
        ASSERT_FALSE(failed.ok());
        // The message must name the object in the way, which also proves that the step got as far
        // as its last statement and did not fail earlier for another reason.
        EXPECT_NE(failed.error().find("idx_lab_complete_material"), std::string::npos) << failed.error();
        EXPECT_EQ(count(*conn, "PRAGMA foreign_keys"), 1);

        // sqlite_master keeps the text of the CREATE TABLE, CHECK list included. Not finding
        // 'handwriting' in it shows that the old table is in place, not the new one under the old
        // name.
        auto definition = db_test::rows_of(*conn, "SELECT sql FROM sqlite_master WHERE name = 'course_materials'");
        ASSERT_EQ(definition.size(), 1u);
        EXPECT_EQ(definition[0].find("handwriting"), std::string::npos);
        EXPECT_EQ(db_test::rows_of(*conn, materials_query), materials);
        // An index is dropped along with its table, so this one is present only if the drop was
        // undone or never took place.
        EXPECT_EQ(count(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_materials_course'"), 1);
        // None of these three tables was in the old file, so finding one would mean the failed
        // step left something behind.
        EXPECT_FALSE(conn->table_exists("course_materials_v23"));
        EXPECT_FALSE(conn->table_exists("note_capture_sessions"));
        EXPECT_FALSE(conn->table_exists("material_lab_completions"));
        // Frees the name for the index. The table would also appear as an extra entry in the dump
        // compared below.
        ASSERT_TRUE(conn->exec_batch("DROP TABLE idx_lab_complete_material").ok());
    }

    auto conn = open_current(path);
    EXPECT_EQ(db_test::schema_dump(*conn), db_test::expected_schema_dump());
    // The second attempt copies all four rows, so m-book keeps its kind under the new CHECK list.
    EXPECT_EQ(db_test::rows_of(*conn, materials_query), materials);
}
