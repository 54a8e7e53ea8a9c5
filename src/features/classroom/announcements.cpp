// Announcements: their cores and their desktop commands.
#include "features/classroom/announcements.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/classroom/records.h"
#include "json/json.h"

namespace hv {

// Stores, lists and deletes announcements, where one without a course id is general and one with
// it belongs to that course. The desktop commands at the end admit administrators and teachers and
// pass to the cores, which apply the school rules. A school's list can be returned as records or
// streamed as JSON row by row; both take their statement from the same builder, so they select the
// same rows. Deletion asks for a verdict first and removes the row only when nothing denies it.
void write_json(json::Writer& w, Announcement const& a)
{
    w.begin_object();
    json::field(w, "id", a.id);
    json::field(w, "course_id", a.course_id);
    json::field(w, "title", a.title);
    json::field(w, "body", a.body);
    json::field(w, "author_id", a.author_id);
    json::field(w, "created_at", a.created_at);
    w.end_object();
}

// Stores the announcement without any access check, so the caller must settle first whether the
// author may post to the course; `create_announcement` does so. The returned record is built
// before the insert and holds exactly the values that were bound.
Result<Announcement> insert_announcement(db::Connection& conn, CreateAnnouncementInput const& input,
    std::optional<std::string> const& author_id)
{
    // Trimming comes before the test, so a title of three spaces is refused as empty. The body is
    // trimmed too, but may end up empty.
    auto title = std::string(trim(input.title));
    if (title.empty())
        return Error { "Title is required", ErrorKind::refused };
    auto created_at = now_rfc3339();
    Announcement a { new_uuid(), input.course_id, std::move(title), std::string(trim(input.body)), author_id,
        std::move(created_at) };
    HV_CHECK(conn.execute("INSERT INTO announcements (id, course_id, title, body, author_id, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        { a.id, db::value_of(a.course_id), a.title, a.body, db::value_of(a.author_id), a.created_at }));
    return a;
}

// Columns are read by position, so each statement passed in must select id, course_id, title,
// body, author_id and created_at in that order. Only the course and the author may be null.
static Result<std::vector<Announcement>> read_announcements(db::ReadConnection& conn, std::string const& sql,
    db::Params const& params)
{
    HV_TRY(auto rows, conn.query(sql, params));
    std::vector<Announcement> list;
    list.reserve(rows.size());
    for (auto const& r : rows)
        list.push_back({ r.text(0), r.opt_text(1), r.text(2), r.text(3), r.opt_text(4), r.text(5) });
    return list;
}

// A course's list is its own announcements and the general ones, each read
// newest first through the index on (course_id, created_at) and merged, so
// that no more rows are read than the list shows. (One condition with an OR
// would read every row of both and sort them.)
static constexpr char const* general_announcements
    = "UNION ALL\n"
      "SELECT id, course_id, title, body, author_id, created_at FROM announcements WHERE course_id IS NULL\n"
      "ORDER BY created_at DESC LIMIT 100";

// Takes no caller and applies no school condition, so access has to be settled before the call.
// Without a course it lists the newest 100 announcements of whatever course, general ones
// included.
Result<std::vector<Announcement>> query_course_announcements(db::ReadConnection& conn,
    std::optional<std::string> const& course_id)
{
    if (!course_id) {
        return read_announcements(conn,
            "SELECT id, course_id, title, body, author_id, created_at FROM announcements "
            "ORDER BY created_at DESC LIMIT 100",
            {});
    }
    // The ORDER BY and LIMIT at the end of the shared text apply to the whole union, not to its
    // second half. With 60 announcements of the course and 70 general ones, the newest 100 of the
    // 130 come back.
    return read_announcements(conn,
        std::string("SELECT id, course_id, title, body, author_id, created_at FROM announcements WHERE course_id = ?1\n")
            + general_announcements,
        { *course_id });
}

Result<Announcement> create_announcement(db::Connection& conn, Caller const& caller,
    CreateAnnouncementInput const& input)
{
    // Only a course needs the check; a general announcement has no school to compare. It must come
    // before the insert, so that a refusal leaves nothing stored.
    if (input.course_id)
        HV_CHECK(check_course_in_school(conn, caller, *input.course_id));
    return insert_announcement(conn, input, caller.user.id);
}

namespace {

// The statement of the school's list, and its parameters.
struct ListQuery {
    std::string sql;
    db::Params params;
};

// Builds the one statement behind both forms of the school's list. Its column order is a contract
// with `read_announcements` and `write_school_announcements`, which both read by position.
ListQuery school_announcements_query(Caller const& caller, std::optional<std::string> const& course_id)
{
    // General announcements carry no school and are everyone's; a course's
    // are listed only when the course is in the caller's school.
    if (course_id) {
        // For a course of another school the EXISTS fails and the first half of the union is
        // empty, so the caller gets the general announcements and no error.
        return { std::string("SELECT id, course_id, title, body, author_id, created_at FROM announcements\n"
                             "WHERE course_id = ?1 AND EXISTS (SELECT 1 FROM courses WHERE id = ?1 AND school_id = ?2)\n")
                     + general_announcements,
            { *course_id, caller.school_id } };
    }
    // Newest first through the index on created_at, as far as the list goes.
    return { "SELECT a.id, a.course_id, a.title, a.body, a.author_id, a.created_at FROM announcements a\n"
             "LEFT JOIN courses c ON c.id = a.course_id\n"
             "WHERE a.course_id IS NULL OR c.school_id = ?1\n"
             "ORDER BY a.created_at DESC LIMIT 100",
        { caller.school_id } };
}

// Keeps a null column apart from an empty text: the first is written as JSON null, the second as
// "".
void optional_text(json::Writer& w, db::RowCursor const& r, int i)
{
    if (r.is_null(i))
        w.null();
    else
        w.string(r.text(i));
}

} // namespace

Result<std::vector<Announcement>> list_school_announcements(db::Connection& conn, Caller const& caller,
    std::optional<std::string> const& course_id)
{
    auto query = school_announcements_query(caller, course_id);
    return read_announcements(conn, query.sql, query.params);
}

// Writes the list without collecting it in memory first. The writer is offered to `send` after
// each row, and an error from the statement or from `send` ends the function before the array is
// closed, so output already handed on is then incomplete.
Result<Done> write_school_announcements(db::ReadConnection& conn, Caller const& caller,
    std::optional<std::string> const& course_id, json::Writer& w, json::PieceSink const& send)
{
    auto query = school_announcements_query(caller, course_id);
    w.begin_array();
    // Each row as `write_json` writes an `Announcement`, straight from the
    // statement.
    HV_CHECK(conn.each_row(query.sql, query.params, [&](db::RowCursor const& r) -> Result<Done> {
        // Keys and their order repeat those of `write_json` by hand; a field added there has to be
        // added here and to the statements as well.
        w.begin_object();
        w.key("id").string(r.text(0));
        w.key("course_id");
        optional_text(w, r, 1);
        w.key("title").string(r.text(2));
        w.key("body").string(r.text(3));
        w.key("author_id");
        optional_text(w, r, 4);
        w.key("created_at").string(r.text(5));
        w.end_object();
        return json::hand_on(w, send);
    }));
    w.end_array();
    // The last call passes true, unlike those in the loop, and is needed even for an empty list,
    // whose brackets no row has handed on.
    return json::hand_on(w, send, true);
}

Result<Done> delete_announcement(db::Connection& conn, Caller const& caller, std::string const& id)
{
    HV_TRY(auto verdict, announcement_deletion(conn, caller, id));
    // A missing announcement counts as deleted, so repeating a deletion succeeds.
    if (verdict.denial == AnnouncementDenial::no_announcement)
        return Done {};
    // One of another school's courses is answered like a missing one.
    if (verdict.denial == AnnouncementDenial::course
        && (verdict.course == CourseDenial::other_school || verdict.course == CourseDenial::no_course))
        return Done {};
    // This must stay below the two cases above, which are denials as well and would otherwise be
    // answered with an error. What is left, such as a denial within the caller's own school, is
    // reported openly.
    if (verdict.denial)
        return Error { "Access denied", ErrorKind::denied };
    return remove_announcement(conn, id);
}

// Deletes by id alone, with no check of its own; `delete_announcement` obtains the verdict first.
// An id that matches no row still gives success.
Result<Done> remove_announcement(db::Connection& conn, std::string const& id)
{
    HV_CHECK(conn.execute("DELETE FROM announcements WHERE id = ?1", { id }));
    return Done {};
}

// The announcements page is for administrators and teachers.
static Result<std::vector<Announcement>> list_announcements_command(AppState& app,
    std::optional<std::string> const& course_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_school_announcements, course_id);
}

static Result<Announcement> create_announcement_command(AppState& app, CreateAnnouncementInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, create_announcement, input);
}

static Result<Done> delete_announcement_command(AppState& app, std::string const& id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, delete_announcement, id);
}

// The texts here are the command and argument names that callers must send, so renaming a C++
// function is harmless but changing a text is not. `courseId` is optional, and leaving it empty
// lists the whole school.
void register_announcement_commands(CommandTable& t)
{
    t.add("list_announcements", list_announcements_command, arg<std::optional<std::string>>("courseId"));
    t.add("create_announcement", create_announcement_command, arg<CreateAnnouncementInput>("input"));
    t.add("delete_announcement", delete_announcement_command, arg<std::string>("id"));
}

} // namespace hv
