// The migration steps that bring a file written by an older build up to the
// current schema. The file records no version: each step probes for its own
// change and runs only when that change is missing.
#include "db/schema.h"

#include "base/clock.h"
#include "base/uuid.h"

namespace hv::db {

namespace {

// What a step looks for in the file to tell whether its change is still to be made. The kind
// decides which catalogue `change_missing` reads and which fields of the `Probe` count. A new kind
// needs its own case there, or the step that uses it fails with "unknown migration probe".
enum class ProbeKind {
    column,     // `table` has no column `name`
    table,      // there is no table `table`
    definition, // the CREATE text of `table` does not contain `name`
    index,      // there is no index `name`
};

// Describes one change by a trace it leaves in the schema. The pointers are string literals in
// `steps()`, so they outlive each use and nothing owns them.
struct Probe {
    ProbeKind kind;
    // Read by the column, table and definition probes. An index probe looks the index up by name
    // alone, so there the table only tells the reader where the index belongs.
    char const* table;
    // May stay null for a table probe only: the other kinds turn it into a string or search for
    // it, which a null pointer would break.
    char const* name = nullptr;
};

// One migration. The probe, the batch and the follow-up work run in the same transaction, so a
// step is either wholly in the file or not at all. That is what lets one probe stand for a batch
// that makes several changes.
struct Step {
    // Has to name something that the batch itself creates. Otherwise the probe would still find
    // the change missing afterwards, and the step would run again at the next start.
    Probe missing;
    // Holds complete SQL text, since `exec_batch` binds no parameters. Work that needs values made
    // at run time, such as new ids, goes into `then`. It is a string and not a literal because the
    // rebuild steps put their text together.
    std::string batch;
    // Work on existing rows that follows the batch.
    Result<Done> (*then)(Connection&) = nullptr;
    // The batch drops and recreates course_materials.
    bool rebuilds_materials = false;
};

}

// True when the step still has to run, false when its change is in the file; an error when the
// schema could not be read. It only reads, so it may be called both outside and inside a
// transaction, and `run_step` and `apply` do one each.
static Result<bool> change_missing(Connection& conn, Probe const& probe)
{
    switch (probe.kind) {
    case ProbeKind::column: {
        HV_TRY(auto row, conn.query_row("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2",
            { std::string(probe.table), std::string(probe.name) }));
        return !row || row->integer(0) == 0;
    }
    case ProbeKind::table: {
        // The comparison is exact, including case, so the probe has to spell the table as its
        // CREATE statement does.
        HV_TRY(auto row, conn.query_row("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
            { std::string(probe.table) }));
        return !row || row->integer(0) == 0;
    }
    case ProbeKind::index: {
        // Index names are unique within the whole database file, so the name is enough without the
        // table.
        HV_TRY(auto row, conn.query_row("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?1",
            { std::string(probe.name) }));
        return !row || row->integer(0) == 0;
    }
    case ProbeKind::definition: {
        HV_TRY(auto row, conn.query_row("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1",
            { std::string(probe.table) }));
        // Unlike the other probes, an absent table is an error here and not a missing change: the
        // rebuild copies out of the old table and would have nothing to read.
        if (!row)
            return Error { std::string("no such table: ") + probe.table, ErrorKind::internal };
        // A plain text search, so the probe's name carries the SQL quotes. With the list 'note',
        // 'link', 'file' the search for 'textbook' finds nothing and the answer is true; after the
        // rebuild the list contains it and the answer is false.
        return row->text(0).find(probe.name) == std::string::npos;
    }
    }
    // Reached only by a value outside the enumeration, as each enumerator returns from its own
    // case.
    return Error { "unknown migration probe", ErrorKind::internal };
}

// Copies every material into a table that allows `kinds` and puts it in the
// old table's place. Nothing may reference course_materials meanwhile: the
// tables that do are created after the last rebuild.
static std::string materials_rebuild(std::string const& table, std::string const& kinds)
{
    // SQLite cannot alter a CHECK constraint in place, hence the new table. The order matters:
    // copy before the drop, and drop before the rename, because the name must be free. The old
    // index goes with the old table, so it is created again last. `table` and `kinds` are spliced
    // in as SQL, so they must be fixed text with quotes included. A row whose kind is not in
    // `kinds` fails the copy and so the whole step.
    return "CREATE TABLE " + table + " (\n"
        "    id TEXT PRIMARY KEY,\n"
        "    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,\n"
        "    title TEXT NOT NULL,\n"
        "    kind TEXT NOT NULL DEFAULT 'note' CHECK (kind IN (" + kinds + ")),\n"
        "    content TEXT NOT NULL,\n"
        "    created_at TEXT NOT NULL\n"
        ");\n"
        "INSERT INTO " + table + " (id, course_id, title, kind, content, created_at)\n"
        "    SELECT id, course_id, title, kind, content, created_at FROM course_materials;\n"
        "DROP TABLE course_materials;\n"
        "ALTER TABLE " + table + " RENAME TO course_materials;\n"
        "CREATE INDEX IF NOT EXISTS idx_materials_course ON course_materials(course_id);\n";
}

// Schools came after courses and users: everything that has none goes to
// the earliest school, which is made when there is no school at all.
static Result<Done> give_everything_a_school(Connection& conn)
{
    // Runs right after the batch that adds `courses.school_id` and creates `school_members`, in
    // the same transaction. If anything here fails, the column and the table go too, and the next
    // start tries the whole step again.
    HV_TRY(auto count, conn.query_row("SELECT COUNT(*) FROM schools"));
    std::string school_id;
    // With no school, one is made and its id kept for the updates below. With two schools created
    // in 2021 and 2023, no school is made and the one from 2021 takes everything.
    if (!count || count->integer(0) == 0) {
        school_id = new_uuid();
        HV_CHECK(conn.execute("INSERT INTO schools (id, name, code, created_at) VALUES (?1, ?2, ?3, ?4)",
            { school_id, "Main Campus", "MAIN", now_rfc3339() }));
    } else {
        // Times are compared as text, which follows time order as long as they are all written in
        // the same format and offset.
        HV_TRY(auto earliest, conn.query_row("SELECT id FROM schools ORDER BY created_at ASC LIMIT 1"));
        school_id = earliest ? earliest->text(0) : std::string();
    }
    // Only courses without a school are touched; one that already has a school keeps it.
    HV_CHECK(conn.execute("UPDATE courses SET school_id = ?1 WHERE school_id IS NULL", { school_id }));
    // The ids are collected before the first insert, so no read statement is still being stepped
    // while the loop writes.
    HV_TRY(auto users, conn.query("SELECT id FROM users"));
    // Taken once, so that all the memberships made here carry the same time.
    auto joined_at = now_rfc3339();
    for (auto const& user : users) {
        // A pair of school and user that is already there is skipped by the UNIQUE constraint and
        // does not fail the step. With three users and an empty table, three rows are added, each
        // with an id of its own.
        HV_CHECK(conn.execute(
            "INSERT OR IGNORE INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, ?4)",
            { new_uuid(), school_id, user.text(0), joined_at }));
    }
    return Done {};
}

// The copy into the rebuilt table runs without enforcement (see run_step);
// this refuses what an enforced copy would have refused.
static Result<Done> check_materials_references(Connection& conn)
{
    // The check reads the stored rows whether or not enforcement is on, and gives a row for each
    // broken reference. It looks at the references course_materials makes, not at those other
    // tables make to it. The name is right for each rebuild, since the new table has been renamed
    // by then.
    HV_TRY(auto row, conn.query_row("SELECT COUNT(*) FROM pragma_foreign_key_check('course_materials')"));
    // A material whose course_id names no course gives a count of 1 and so an error. The
    // transaction is still open at this point, so the old table comes back unchanged.
    if (row && row->integer(0) > 0)
        return Error { "FOREIGN KEY constraint failed", ErrorKind::internal };
    return Done {};
}

// Gives the steps in the order they must run, built at the first call and kept for the life of the
// program. Later steps rest on earlier ones: `external_group_id` is added to a table that the
// outbound messages step creates, and tools are given to a school that the school step has made
// sure exists. A new step therefore belongs at the end.
static std::vector<Step> const& steps()
{
    // ADD COLUMN has no IF NOT EXISTS form, so a batch that uses it fails if its column is already
    // there; the probe and the transaction keep that from happening after an interrupted run. The
    // second materials list must keep 'textbook': without it the definition probe would find its
    // change missing again at the next start, and the first rebuild would run with its shorter
    // list of kinds.
    static std::vector<Step> const all = {
        { { ProbeKind::column, "quiz_questions", "correct_text" },
            "ALTER TABLE quiz_questions ADD COLUMN correct_text TEXT;" },
        { { ProbeKind::column, "quiz_attempts", "review_status" },
            R"sql(
ALTER TABLE quiz_attempts ADD COLUMN review_status TEXT NOT NULL DEFAULT 'complete';
ALTER TABLE quiz_attempts ADD COLUMN feedback TEXT;
ALTER TABLE assignment_submissions ADD COLUMN file_name TEXT;
ALTER TABLE assignment_submissions ADD COLUMN file_data TEXT;
)sql" },
        { { ProbeKind::table, "assignment_rubrics" },
            R"sql(
CREATE TABLE IF NOT EXISTS assignment_rubrics (
    assignment_id TEXT PRIMARY KEY REFERENCES assignments(id) ON DELETE CASCADE,
    criteria_json TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
ALTER TABLE grades ADD COLUMN rubric_scores_json TEXT;
)sql" },
        { { ProbeKind::column, "users", "phone" },
            R"sql(
ALTER TABLE users ADD COLUMN phone TEXT;
CREATE TABLE IF NOT EXISTS whatsapp_groups (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'students' CHECK (kind IN ('students', 'teachers', 'custom')),
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS whatsapp_group_members (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES whatsapp_groups(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    UNIQUE (group_id, user_id)
);
)sql" },
        { { ProbeKind::table, "whatsapp_outbound_messages" },
            R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_group_links (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL UNIQUE REFERENCES whatsapp_groups(id) ON DELETE CASCADE,
    invite_link TEXT NOT NULL,
    external_name TEXT,
    linked_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS whatsapp_consent (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    opted_in INTEGER NOT NULL DEFAULT 0,
    opted_in_at TEXT,
    source TEXT
);
CREATE TABLE IF NOT EXISTS whatsapp_outbound_messages (
    id TEXT PRIMARY KEY,
    group_id TEXT REFERENCES whatsapp_groups(id) ON DELETE SET NULL,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    kind TEXT NOT NULL,
    ref_id TEXT,
    phone TEXT NOT NULL,
    body TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    wa_message_id TEXT,
    error TEXT,
    created_at TEXT NOT NULL,
    sent_at TEXT,
    delivered_at TEXT,
    read_at TEXT
);
)sql" },
        { { ProbeKind::table, "email_log" },
            R"sql(
CREATE TABLE IF NOT EXISTS email_log (
    id TEXT PRIMARY KEY,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    kind TEXT NOT NULL,
    status TEXT NOT NULL,
    error TEXT,
    created_at TEXT NOT NULL
);
)sql" },
        { { ProbeKind::table, "whatsapp_inbound_messages" },
            R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_inbound_messages (
    id TEXT PRIMARY KEY,
    wa_message_id TEXT NOT NULL UNIQUE,
    from_phone TEXT NOT NULL,
    from_user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    from_user_name TEXT,
    body TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    routed_topic_id TEXT REFERENCES forum_topics(id) ON DELETE SET NULL,
    routed_post_id TEXT REFERENCES forum_posts(id) ON DELETE SET NULL,
    received_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_whatsapp_inbound_status ON whatsapp_inbound_messages(status);
CREATE INDEX IF NOT EXISTS idx_whatsapp_inbound_received ON whatsapp_inbound_messages(received_at);
)sql" },
        { { ProbeKind::table, "whatsapp_scheduled_broadcasts" },
            R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_scheduled_broadcasts (
    id TEXT PRIMARY KEY,
    group_id TEXT NOT NULL REFERENCES whatsapp_groups(id) ON DELETE CASCADE,
    broadcast_kind TEXT NOT NULL,
    kind TEXT,
    assignment_id TEXT,
    announcement_id TEXT,
    custom_message TEXT,
    scheduled_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    sent_at TEXT,
    result_sent INTEGER,
    result_failed INTEGER,
    result_skipped INTEGER,
    error TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_whatsapp_scheduled_due ON whatsapp_scheduled_broadcasts(status, scheduled_at);
)sql" },
        { { ProbeKind::table, "whatsapp_consent_log" },
            R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_consent_log (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    opted_in INTEGER NOT NULL,
    source TEXT NOT NULL,
    note TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_whatsapp_consent_log_user ON whatsapp_consent_log(user_id, created_at);
)sql" },
        { { ProbeKind::table, "school_members" },
            R"sql(
ALTER TABLE courses ADD COLUMN school_id TEXT REFERENCES schools(id);
CREATE TABLE IF NOT EXISTS school_members (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    UNIQUE (school_id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_courses_school ON courses(school_id);
CREATE INDEX IF NOT EXISTS idx_school_members_school ON school_members(school_id);
CREATE INDEX IF NOT EXISTS idx_school_members_user ON school_members(user_id);
)sql",
            give_everything_a_school },
        { { ProbeKind::table, "push_devices" },
            R"sql(
CREATE TABLE IF NOT EXISTS push_devices (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    platform TEXT NOT NULL CHECK (platform IN ('fcm', 'apns')),
    token TEXT NOT NULL,
    device_name TEXT,
    created_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    UNIQUE (platform, token)
);
CREATE TABLE IF NOT EXISTS push_log (
    id TEXT PRIMARY KEY,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    platform TEXT NOT NULL,
    token TEXT NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('sent', 'failed')),
    provider_response TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_push_devices_user ON push_devices(user_id);
CREATE INDEX IF NOT EXISTS idx_push_log_created ON push_log(created_at DESC);
)sql" },
        { { ProbeKind::column, "whatsapp_group_links", "external_group_id" },
            R"sql(
ALTER TABLE whatsapp_group_links ADD COLUMN external_group_id TEXT;
ALTER TABLE whatsapp_group_links ADD COLUMN native_status TEXT NOT NULL DEFAULT 'manual';
ALTER TABLE whatsapp_group_links ADD COLUMN creation_error TEXT;
ALTER TABLE whatsapp_group_links ADD COLUMN join_approval_mode TEXT DEFAULT 'auto_approve';
CREATE INDEX IF NOT EXISTS idx_whatsapp_group_links_external ON whatsapp_group_links(external_group_id);
)sql" },
        { { ProbeKind::table, "cashbook_entries" },
            R"sql(
CREATE TABLE IF NOT EXISTS cashbook_entries (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    direction TEXT NOT NULL,
    category TEXT NOT NULL,
    amount REAL NOT NULL,
    currency TEXT NOT NULL DEFAULT 'USD',
    description TEXT,
    user_id TEXT REFERENCES users(id) ON DELETE SET NULL,
    course_id TEXT REFERENCES courses(id) ON DELETE SET NULL,
    payment_method TEXT NOT NULL DEFAULT 'cash',
    reference TEXT,
    entry_date TEXT NOT NULL,
    created_by TEXT REFERENCES users(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_school ON cashbook_entries(school_id);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_date ON cashbook_entries(entry_date);
CREATE INDEX IF NOT EXISTS idx_cashbook_entries_user ON cashbook_entries(user_id);
)sql" },
        { { ProbeKind::table, "whatsapp_group_participant_events" },
            R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_group_participant_events (
    id TEXT PRIMARY KEY,
    group_id TEXT REFERENCES whatsapp_groups(id) ON DELETE SET NULL,
    external_group_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    direction TEXT,
    wa_id TEXT,
    reason TEXT,
    join_request_id TEXT,
    received_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wa_gpe_group ON whatsapp_group_participant_events(group_id);
CREATE INDEX IF NOT EXISTS idx_wa_gpe_external ON whatsapp_group_participant_events(external_group_id);
CREATE INDEX IF NOT EXISTS idx_wa_gpe_received ON whatsapp_group_participant_events(received_at);
ALTER TABLE whatsapp_group_links ADD COLUMN cached_participants_json TEXT;
ALTER TABLE whatsapp_group_links ADD COLUMN roster_synced_at TEXT;
)sql" },
        { { ProbeKind::table, "whatsapp_group_settings_events" },
            R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_group_settings_events (
    id TEXT PRIMARY KEY,
    group_id TEXT REFERENCES whatsapp_groups(id) ON DELETE SET NULL,
    external_group_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    setting_kind TEXT,
    setting_value TEXT,
    update_successful INTEGER,
    error_summary TEXT,
    received_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wa_gse_group ON whatsapp_group_settings_events(group_id);
CREATE INDEX IF NOT EXISTS idx_wa_gse_external ON whatsapp_group_settings_events(external_group_id);
CREATE INDEX IF NOT EXISTS idx_wa_gse_received ON whatsapp_group_settings_events(received_at);
ALTER TABLE whatsapp_group_links ADD COLUMN group_description TEXT;
ALTER TABLE whatsapp_group_links ADD COLUMN settings_updated_at TEXT;
)sql" },
        { { ProbeKind::table, "whatsapp_message_status_events" },
            R"sql(
ALTER TABLE whatsapp_outbound_messages ADD COLUMN broadcast_batch_id TEXT;
CREATE INDEX IF NOT EXISTS idx_wa_outbound_batch ON whatsapp_outbound_messages(broadcast_batch_id);
CREATE TABLE IF NOT EXISTS whatsapp_message_status_events (
    id TEXT PRIMARY KEY,
    outbound_id TEXT REFERENCES whatsapp_outbound_messages(id) ON DELETE SET NULL,
    wa_message_id TEXT NOT NULL,
    group_id TEXT REFERENCES whatsapp_groups(id) ON DELETE SET NULL,
    status TEXT NOT NULL,
    event_at TEXT NOT NULL,
    received_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wa_mse_wa_id ON whatsapp_message_status_events(wa_message_id);
CREATE INDEX IF NOT EXISTS idx_wa_mse_group ON whatsapp_message_status_events(group_id);
CREATE INDEX IF NOT EXISTS idx_wa_mse_received ON whatsapp_message_status_events(received_at);
)sql" },
        { { ProbeKind::definition, "course_materials", "'textbook'" },
            materials_rebuild("course_materials_v22", "'note', 'link', 'file', 'textbook'"),
            nullptr, true },
        { { ProbeKind::table, "note_capture_sessions" },
            materials_rebuild("course_materials_v23",
                "'note', 'link', 'file', 'textbook', 'speak_note', 'handwriting'")
                + R"sql(
CREATE TABLE IF NOT EXISTS note_capture_sessions (
    id TEXT PRIMARY KEY,
    course_id TEXT NOT NULL REFERENCES courses(id) ON DELETE CASCADE,
    created_by TEXT NOT NULL REFERENCES users(id),
    title TEXT NOT NULL,
    ink_json TEXT NOT NULL DEFAULT '[]',
    preview_data_url TEXT,
    status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'attached', 'expired')),
    material_id TEXT REFERENCES course_materials(id) ON DELETE SET NULL,
    expires_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_capture_course ON note_capture_sessions(course_id);
CREATE TABLE IF NOT EXISTS material_lab_completions (
    id TEXT PRIMARY KEY,
    material_id TEXT NOT NULL REFERENCES course_materials(id) ON DELETE CASCADE,
    student_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    completed_at TEXT NOT NULL,
    UNIQUE(material_id, student_id)
);
CREATE INDEX IF NOT EXISTS idx_lab_complete_material ON material_lab_completions(material_id);
)sql",
            nullptr, true },
        // Tools were one list for the whole installation; each now belongs
        // to a school, and those made before go to the earliest one, as the
        // courses did.
        { { ProbeKind::column, "lti_tools", "school_id" },
            R"sql(
ALTER TABLE lti_tools ADD COLUMN school_id TEXT;
UPDATE lti_tools SET school_id = (SELECT id FROM schools ORDER BY created_at ASC LIMIT 1) WHERE school_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_lti_tools_school ON lti_tools(school_id);
)sql" },
        // Delivery statuses find their message by the service's id, and
        // would otherwise read the whole log for each one.
        { { ProbeKind::index, "whatsapp_outbound_messages", "idx_wa_outbound_wa_message_id" },
            R"sql(
CREATE INDEX IF NOT EXISTS idx_wa_outbound_wa_message_id ON whatsapp_outbound_messages(wa_message_id);
)sql" },
        // The webhook bodies already applied, by digest, so that the
        // service's redelivery of one stores nothing twice.
        { { ProbeKind::table, "whatsapp_webhook_deliveries" },
            R"sql(
CREATE TABLE IF NOT EXISTS whatsapp_webhook_deliveries (
    body_sha256 TEXT PRIMARY KEY,
    received_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_wa_webhook_deliveries_received ON whatsapp_webhook_deliveries(received_at);
)sql" },
        // The course lists count each course's active pupils from the index
        // alone, without reading every enrolment's row for its status.
        { { ProbeKind::index, "enrollments", "idx_enrollments_course_status" },
            R"sql(
CREATE INDEX IF NOT EXISTS idx_enrollments_course_status ON enrollments(course_id, status);
)sql" },
        // A course's announcements, and the general ones, newest first from
        // the index and no further than the list goes: a course with many
        // thousands would otherwise be sorted whole for each list.
        { { ProbeKind::index, "announcements", "idx_announcements_course_created" },
            R"sql(
CREATE INDEX IF NOT EXISTS idx_announcements_course_created ON announcements(course_id, created_at);
)sql" },
        // The same for the list of every course.
        { { ProbeKind::index, "announcements", "idx_announcements_created" },
            R"sql(
CREATE INDEX IF NOT EXISTS idx_announcements_created ON announcements(created_at);
)sql" },
    };
    // The list is never changed once built, so the reference stays valid for the whole program.
    return all;
}

// Makes one step's change and must be called inside a transaction, as `run_step` does. Each error
// returned from here makes `in_transaction` roll back all that the step had done so far.
static Result<Done> apply(Connection& conn, Step const& step)
{
    // Probed again inside the transaction: another copy of the program
    // opening the same file may have made the change in the meantime.
    HV_TRY(bool missing, change_missing(conn, step.missing));
    // Success with nothing written; the caller's transaction then commits without a change. The
    // answer cannot go stale, because `in_transaction` took the write lock before the probe ran.
    if (!missing)
        return Done {};
    // Comes before `then`, which uses the columns and tables the batch makes.
    HV_CHECK(conn.exec_batch(step.batch));
    if (step.then)
        HV_CHECK(step.then(conn));
    // Last, so that it sees the rows as they will be committed, and still early enough for an
    // error to undo the rebuild.
    if (step.rebuilds_materials)
        HV_CHECK(check_materials_references(conn));
    return Done {};
}

// Decides whether a step runs and under which foreign key setting. The connection must have no
// transaction open: this begins its own, and SQLite does not nest them.
static Result<Done> run_step(Connection& conn, Step const& step)
{
    // This first probe spares a file that is already up to date from taking the write lock once
    // for each step. It may be out of date by the time the lock is held, so it only rules steps
    // out; `apply` decides for good.
    HV_TRY(bool missing, change_missing(conn, step.missing));
    if (!missing)
        return Done {};
    // The usual path: the connection's foreign key setting stays as it is, and the step commits or
    // rolls back as one.
    if (!step.rebuilds_materials)
        return in_transaction(conn, [&] { return apply(conn, step); });

    // Dropping a table with enforcement on deletes its rows first, firing the
    // ON DELETE actions of whatever references them. Enforcement can only be
    // switched outside a transaction, so it goes off around the whole step.
    HV_TRY(auto enforced, conn.query_row("PRAGMA foreign_keys"));
    // Remembered so that a connection that came with enforcement off is not handed back with it
    // on.
    bool was_on = enforced && enforced->integer(0) != 0;
    HV_CHECK(conn.exec_batch("PRAGMA foreign_keys = OFF"));
    auto done = in_transaction(conn, [&] { return apply(conn, step); });
    if (was_on) {
        auto restored = conn.exec_batch("PRAGMA foreign_keys = ON");
        // The step's own error goes first. Only after a step that worked is the outcome of
        // switching enforcement back on returned; a failure there is then reported although the
        // rebuild is already committed.
        if (done.ok())
            return restored;
    }
    return done;
}

// Brings the file up to date by running the steps in order, and may be called at each start: on a
// current file it only runs the probes. The caller must not have a transaction open.
Result<Done> run_migrations(Connection& conn)
{
    // Each step commits on its own. If the fifth fails, the first four stay in the file, the later
    // ones are not tried, and the next run passes over those four by their probes and takes up the
    // fifth again.
    for (auto const& step : steps())
        HV_CHECK(run_step(conn, step));
    return Done {};
}

} // namespace hv::db
