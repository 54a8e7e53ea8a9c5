// Contact groups and their members.
#include "features/messaging/groups.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "db/database.h"
#include "json/json.h"

namespace hv {

// Keeps contact groups and their members in the database and serves the desktop commands on them.
// A command takes the Database lock, gets its caller from messaging_staff_caller and runs the
// matching function on the same connection, so the role is tested before a group is read.
// Functions that list, change or delete by group id first ask find_contact_group, whose join to
// courses ties the group to the caller's school; their later statements on the group filter by its
// id alone and rely on that check. A sync rebuilds the members from the course, while adding or
// removing one person works for a group of any kind.
void write_json(json::Writer& w, WhatsAppGroup const& g)
{
    w.begin_object();
    json::field(w, "id", g.id);
    json::field(w, "course_id", g.course_id);
    json::field(w, "course_title", g.course_title);
    json::field(w, "name", g.name);
    json::field(w, "kind", g.kind);
    json::field(w, "member_count", g.member_count);
    json::field(w, "created_at", g.created_at);
    json::field(w, "invite_link", g.invite_link);
    json::field(w, "external_name", g.external_name);
    json::field(w, "external_group_id", g.external_group_id);
    json::field(w, "native_status", g.native_status);
    json::field(w, "creation_error", g.creation_error);
    json::field(w, "group_description", g.group_description);
    w.end_object();
}

void write_json(json::Writer& w, WhatsAppGroupMember const& m)
{
    w.begin_object();
    json::field(w, "user_id", m.user_id);
    json::field(w, "name", m.name);
    json::field(w, "phone", m.phone);
    json::field(w, "role", m.role);
    json::field(w, "opted_in", m.opted_in);
    w.end_object();
}

// The answer has two levels: an error means the read failed, an empty optional means the school
// has no such group. HV_TRY deals only with the first, so each caller must test the optional
// before using it or changing rows.
Result<std::optional<ContactGroupRef>> find_contact_group(db::Connection& conn, Caller const& caller,
    std::string const& group_id)
{
    HV_TRY(auto row, conn.query_row("SELECT g.course_id, g.kind FROM whatsapp_groups g\n"
                                    "JOIN courses c ON c.id = g.course_id\n"
                                    "WHERE g.id = ?1 AND c.school_id = ?2",
                         { group_id, caller.school_id }));
    if (!row)
        return std::optional<ContactGroupRef> {};
    return std::optional<ContactGroupRef>(ContactGroupRef { row->text(0), row->text(1) });
}

Result<std::vector<WhatsAppGroup>> list_whatsapp_groups(db::Connection& conn, Caller const& caller,
    std::optional<std::string> const& course_id)
{
    // Columns are read by position, so this list, the indexes in the loop and the field order of
    // WhatsAppGroup must change together; most are text, and a swap would compile. The count is a
    // subquery so that a group without members still gives a row, with 0. The LEFT JOIN keeps a
    // group without a link, whose columns 7 to 12 are then null.
    std::string sql = "SELECT g.id, g.course_id, c.title, g.name, g.kind,\n"
                      "(SELECT COUNT(*) FROM whatsapp_group_members m WHERE m.group_id = g.id),\n"
                      "g.created_at, l.invite_link, l.external_name, l.external_group_id, l.native_status,\n"
                      "l.creation_error, l.group_description\n"
                      "FROM whatsapp_groups g\n"
                      "JOIN courses c ON c.id = g.course_id\n"
                      "LEFT JOIN whatsapp_group_links l ON l.group_id = g.id\n"
                      "WHERE c.school_id = ?1";
    db::Params params { caller.school_id };
    // ?2 exists only in this branch, so its value is pushed only here. The school condition stays
    // in both branches: a course id of another school gives an empty list, not an error.
    if (course_id) {
        sql += " AND g.course_id = ?2\nORDER BY g.name COLLATE NOCASE";
        params.push_back(*course_id);
    } else {
        sql += "\nORDER BY c.title COLLATE NOCASE, g.name COLLATE NOCASE";
    }
    HV_TRY(auto rows, conn.query(sql, params));
    std::vector<WhatsAppGroup> groups;
    groups.reserve(rows.size());
    for (auto const& r : rows) {
        groups.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5), r.text(6),
            r.opt_text(7), r.opt_text(8), r.opt_text(9), r.opt_text(10), r.opt_text(11), r.opt_text(12) });
    }
    return groups;
}

Result<WhatsAppGroup> create_whatsapp_group(db::Connection& conn, Caller const& caller,
    CreateWhatsAppGroupInput const& input)
{
    if (input.kind != "students" && input.kind != "teachers" && input.kind != "custom")
        return Error { "Invalid group kind", ErrorKind::refused };
    // This lookup is what keeps a group out of another school's course, as the INSERT does not
    // test the school. It also supplies the title for the returned group, which the table does not
    // store.
    HV_TRY(auto course, find_course_in_school(conn, caller, input.course_id));
    // member_count and the link fields keep their defaults, 0 and none, which is what a new group
    // has. With the id and time made here, the result matches the row without reading it back.
    WhatsAppGroup group;
    group.id = new_uuid();
    group.course_id = input.course_id;
    group.course_title = std::move(course.title);
    group.name = input.name;
    group.kind = input.kind;
    group.created_at = now_rfc3339();
    HV_CHECK(conn.execute("INSERT INTO whatsapp_groups (id, course_id, name, kind, created_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5)",
        { group.id, group.course_id, group.name, group.kind, group.created_at }));
    return group;
}

Result<Done> delete_whatsapp_group(db::Connection& conn, Caller const& caller, std::string const& group_id)
{
    HV_TRY(auto group, find_contact_group(conn, caller, group_id));
    // An unknown group counts as already deleted, so repeating the command succeeds. The return
    // also protects other schools, since the DELETE names only the group id.
    if (!group)
        return Done {};
    HV_CHECK(conn.execute("DELETE FROM whatsapp_groups WHERE id = ?1", { group_id }));
    return Done {};
}

Result<std::vector<WhatsAppGroupMember>> list_whatsapp_group_members(db::Connection& conn, Caller const& caller,
    std::string const& group_id)
{
    HV_TRY(auto group, find_contact_group(conn, caller, group_id));
    if (!group)
        return std::vector<WhatsAppGroupMember> {};
    // A member without a consent row is kept by the LEFT JOIN, and COALESCE turns the missing
    // value into 0, so no record reads as not opted in.
    HV_TRY(auto rows, conn.query("SELECT u.id, u.name, u.phone, u.role, COALESCE(c.opted_in, 0)\n"
                                 "FROM whatsapp_group_members m\n"
                                 "JOIN users u ON u.id = m.user_id\n"
                                 "LEFT JOIN whatsapp_consent c ON c.user_id = u.id\n"
                                 "WHERE m.group_id = ?1\n"
                                 "ORDER BY u.name COLLATE NOCASE",
                          { group_id }));
    std::vector<WhatsAppGroupMember> members;
    members.reserve(rows.size());
    for (auto const& r : rows)
        members.push_back({ r.text(0), r.text(1), r.opt_text(2), r.text(3), r.integer(4) != 0 });
    return members;
}

Result<Done> add_whatsapp_group_member(db::Connection& conn, Caller const& caller, std::string const& group_id,
    std::string const& user_id)
{
    HV_TRY(auto group, find_contact_group(conn, caller, group_id));
    // An error here, where removal answers with success: the caller must learn that nobody was
    // added.
    if (!group)
        return Error { missing_reference, ErrorKind::refused };
    // The insert would accept a user of another school, as its columns say nothing about schools;
    // this check has to come first.
    HV_CHECK(check_user_in_school(conn, caller, user_id, missing_reference));
    // OR IGNORE makes a second add of the same person succeed without a change; the new uuid is
    // then simply unused. In SQLite it does not cover foreign key failures, which would still be
    // reported.
    HV_CHECK(conn.execute("INSERT OR IGNORE INTO whatsapp_group_members (id, group_id, user_id) VALUES (?1, ?2, ?3)",
        { new_uuid(), group_id, user_id }));
    return Done {};
}

Result<Done> remove_whatsapp_group_member(db::Connection& conn, Caller const& caller, std::string const& group_id,
    std::string const& user_id)
{
    HV_TRY(auto group, find_contact_group(conn, caller, group_id));
    // An unknown group and a person who is not a member both end in success, as in either case the
    // person is not in the list afterwards.
    if (!group)
        return Done {};
    HV_CHECK(conn.execute("DELETE FROM whatsapp_group_members WHERE group_id = ?1 AND user_id = ?2",
        { group_id, user_id }));
    return Done {};
}

// The ids of the members a sync puts in a group of `kind`.
static Result<std::vector<std::string>> members_by_kind(db::Connection& conn, Caller const& caller,
    ContactGroupRef const& group)
{
    std::vector<std::string> ids;
    // Any kind other than "students" takes the teacher path below. That holds because creation
    // admits three kinds and the sync turns "custom" away before it calls this.
    if (group.kind == "students") {
        HV_TRY(auto roster, course_roster(conn, group.course_id));
        for (auto& pupil : roster)
            ids.push_back(std::move(pupil.id));
        return ids;
    }
    // A failed read is the sync's failure: falling back would put every
    // teacher of the school into a group meant for one.
    HV_TRY(auto teacher, conn.query_row("SELECT teacher_id FROM courses WHERE id = ?1 AND teacher_id IS NOT NULL",
                             { group.course_id }));
    // The query's IS NOT NULL makes a course without a teacher come back as no row, so text(0) is
    // not read from a null. A course with a teacher gives a list of exactly one id.
    if (teacher) {
        ids.push_back(teacher->text(0));
        return ids;
    }
    // Without a course teacher, the school's teachers; never another school's.
    HV_TRY(auto rows, conn.query("SELECT u.id FROM users u\n"
                                 "JOIN school_members sm ON sm.user_id = u.id\n"
                                 "WHERE u.role = 'teacher' AND sm.school_id = ?1",
                          { caller.school_id }));
    for (auto const& r : rows)
        ids.push_back(r.text(0));
    return ids;
}

Result<std::int64_t> sync_whatsapp_group_members(db::Connection& conn, Caller const& caller,
    std::string const& group_id)
{
    auto found = find_contact_group(conn, caller, group_id);
    if (!found.ok())
        return found.failure();
    if (!found.value())
        return Error { "Group not found", ErrorKind::not_found };
    // Refers into `found`, which lives until the function returns, so the lambda below can use it
    // by reference.
    auto const& group = *found.value();
    // Must come before the transaction: its DELETE would wipe a hand-picked list that nothing here
    // could rebuild.
    if (group.kind == "custom")
        return Error { "Custom groups must be managed manually", ErrorKind::refused };
    // One transaction: a failure part-way keeps the old list, not half a new one.
    return db::in_transaction(conn, [&]() -> Result<std::int64_t> {
        // Old rows go first because the inserts skip people already there: those who left the
        // course would stay and the others would not be counted. With old members A and B and new
        // ones B and C, the result is 2, not 1: it counts everyone put in, not the difference.
        HV_CHECK(conn.execute("DELETE FROM whatsapp_group_members WHERE group_id = ?1", { group_id }));
        HV_TRY(auto users, members_by_kind(conn, caller, group));
        std::int64_t added = 0;
        for (auto const& user_id : users) {
            HV_TRY(auto changed, conn.execute("INSERT OR IGNORE INTO whatsapp_group_members (id, group_id, user_id)\n"
                                              "VALUES (?1, ?2, ?3)",
                                     { new_uuid(), group_id, user_id }));
            // A row that OR IGNORE skipped changed nothing and adds 0, so an id that the list
            // holds twice is counted once.
            added += changed;
        }
        return added;
    });
}

// The desktop faces: contact groups are a teacher's or an administrator's.

Result<Caller> messaging_staff_caller(AppState& app, db::Connection& conn)
{
    // A failed role test returns here, before the school is resolved. As the commands call this
    // first, a person without the role gets the same answer whether or not the group exists.
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher }));
    return desktop_caller(app, conn, std::move(user));
}

static Result<std::vector<WhatsAppGroup>> list_groups_command(AppState& app, std::optional<std::string> const& course_id)
{
    // The lock is held until the function returns, so the role, the school and the data are read
    // under one lock. The other commands open with the same two steps, and the lock must come
    // first because the caller is resolved on its connection.
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return list_whatsapp_groups(db.conn(), caller, course_id);
}

static Result<WhatsAppGroup> create_group_command(AppState& app, CreateWhatsAppGroupInput const& input)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return create_whatsapp_group(db.conn(), caller, input);
}

static Result<Done> delete_group_command(AppState& app, std::string const& group_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return delete_whatsapp_group(db.conn(), caller, group_id);
}

static Result<std::vector<WhatsAppGroupMember>> list_members_command(AppState& app, std::string const& group_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return list_whatsapp_group_members(db.conn(), caller, group_id);
}

static Result<Done> add_member_command(AppState& app, std::string const& group_id, std::string const& user_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return add_whatsapp_group_member(db.conn(), caller, group_id, user_id);
}

static Result<Done> remove_member_command(AppState& app, std::string const& group_id, std::string const& user_id)
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return remove_whatsapp_group_member(db.conn(), caller, group_id, user_id);
}

static Result<std::int64_t> sync_members_command(AppState& app, std::string const& group_id)
{
    // The whole replacement runs under this one lock, so no other command that takes it sees the
    // list between the delete and the inserts.
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, messaging_staff_caller(app, db.conn()));
    return sync_whatsapp_group_members(db.conn(), caller, group_id);
}

// The arguments stand in the order of the handler's parameters after AppState. The group and user
// ids are both strings, so the compiler would not notice them swapped. courseId is optional;
// without it the groups of all the school's courses are listed.
void register_whatsapp_group_commands(CommandTable& t)
{
    t.add("list_whatsapp_groups", list_groups_command, arg<std::optional<std::string>>("courseId"));
    t.add("create_whatsapp_group", create_group_command, arg<CreateWhatsAppGroupInput>("input"));
    t.add("delete_whatsapp_group", delete_group_command, arg<std::string>("groupId"));
    t.add("list_whatsapp_group_members", list_members_command, arg<std::string>("groupId"));
    t.add("add_whatsapp_group_member", add_member_command, arg<std::string>("groupId"), arg<std::string>("userId"));
    t.add("remove_whatsapp_group_member", remove_member_command, arg<std::string>("groupId"), arg<std::string>("userId"));
    t.add("sync_whatsapp_group_members", sync_members_command, arg<std::string>("groupId"));
}

} // namespace hv
