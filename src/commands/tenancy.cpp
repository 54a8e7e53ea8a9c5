// The active school and tenancy context of the desktop session.
#include "commands/tenancy.h"

#include "json/json.h"
#include "lib/command_registry.h"
#include "lib/command_table.h"

namespace hv {

// Keeps track of which school the signed-in user is working in and answers with that school and
// the list of those the user belongs to. The session says who the user is, the database which
// schools are theirs, and a slot in AppState remembers the choice between commands. Both commands
// find the user first, then lock the database, then settle the school and build the answer from
// it. The helpers that take a connection rely on their caller to hold the database.
void write_json(json::Writer& w, SchoolSummary const& s)
{
    w.begin_object();
    json::field(w, "id", s.id);
    json::field(w, "name", s.name);
    json::field(w, "code", s.code);
    json::field(w, "member_count", s.member_count);
    json::field(w, "course_count", s.course_count);
    w.end_object();
}

void write_json(json::Writer& w, TenancyContext const& c)
{
    w.begin_object();
    json::field(w, "active_school_id", c.active_school_id);
    json::field(w, "active_school_name", c.active_school_name);
    json::field(w, "schools", c.schools);
    json::field(w, "is_org_admin", c.is_org_admin);
    w.end_object();
}

// The user is copied out and the session's lock ends with this call, so callers work on a snapshot
// and don't hold the session while they wait for the database.
Result<User> current_user(AppState& app)
{
    HV_TRY(auto session, app.session.lock());
    if (!*session)
        return Error { "Not authenticated" };
    return **session;
}

// One matching role is enough, compared letter for letter; an empty list refuses everyone. Without
// a session the error is "Not authenticated", not `denied`.
Result<User> require_role(AppState& app, std::initializer_list<std::string_view> roles, char const* denied)
{
    HV_TRY(auto user, current_user(app));
    for (auto role : roles) {
        if (user.role == role)
            return user;
    }
    return Error { denied };
}

// An empty value clears the choice, and the next resolve_active_school picks one afresh. When the
// slot can't be locked the old choice stays and the caller isn't told.
void set_active_school_id(AppState& app, std::optional<std::string> school_id)
{
    auto slot = app.active_school_id.lock();
    if (!slot.ok())
        return;
    *slot.value() = std::move(school_id);
}

Result<std::string> first_school_of_user(db::Connection& conn, std::string const& user_id)
{
    // The join passes over memberships whose school row is gone. NOCASE makes the default the
    // first name as people sort it: "alpha" comes before "Beta", which plain byte order would
    // reverse.
    auto row = conn.query_row("SELECT sm.school_id FROM school_members sm\n"
                              "JOIN schools s ON s.id = sm.school_id\n"
                              "WHERE sm.user_id = ?1\n"
                              "ORDER BY s.name COLLATE NOCASE ASC\n"
                              "LIMIT 1",
        { user_id });
    // A failed query and a user without schools get the same answer.
    if (!row.ok() || !row.value())
        return Error { "No school membership found for this user" };
    return row.value()->text(0);
}

Result<bool> count_school_membership(db::Connection& conn, std::string const& user_id, std::string const& school_id)
{
    HV_TRY(auto row, conn.query_row("SELECT COUNT(*) FROM school_members WHERE user_id = ?1 AND school_id = ?2",
                         { user_id, school_id }));
    return row && row->integer(0) > 0;
}

Result<std::string> resolve_active_school(AppState& app, db::Connection& conn)
{
    // A remembered school wins over the default. The slot's lock lasts only for this `if`, so it
    // is free again when set_active_school_id takes it below.
    if (auto slot = app.active_school_id.lock(); slot.ok() && *slot.value())
        return **slot.value();
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto school_id, first_school_of_user(conn, user.id));
    // Remembered so that later commands stay with this school even if a new membership would sort
    // before it.
    set_active_school_id(app, school_id);
    return school_id;
}

Result<TenancyContext> build_tenancy_context(db::Connection& conn, User const& user, std::string const& active_school_id)
{
    auto name = conn.query_row("SELECT name FROM schools WHERE id = ?1", { active_school_id });
    if (!name.ok() || !name.value())
        return Error { "Active school not found" };
    TenancyContext context;
    context.active_school_id = active_school_id;
    context.active_school_name = name.value()->text(0);
    // Each count has its own subquery: joining members and courses together would multiply them, 3
    // members and 4 courses counting as 12. The outer join only picks the user's schools, so
    // member_count still covers everyone in them.
    HV_TRY(auto rows, conn.query("SELECT s.id, s.name, s.code,\n"
                                 "(SELECT COUNT(*) FROM school_members sm2 WHERE sm2.school_id = s.id) AS member_count,\n"
                                 "(SELECT COUNT(*) FROM courses c WHERE c.school_id = s.id) AS course_count\n"
                                 "FROM schools s\n"
                                 "JOIN school_members sm ON sm.school_id = s.id\n"
                                 "WHERE sm.user_id = ?1\n"
                                 "ORDER BY s.name COLLATE NOCASE",
                          { user.id }));
    // Columns are read by position, so the select list and this initializer have to change
    // together.
    for (auto const& r : rows)
        context.schools.push_back({ r.text(0), r.text(1), r.text(2), r.integer(3), r.integer(4) });
    context.is_org_admin = is_org_admin(user);
    return context;
}

Result<TenancyContext> get_tenancy_context(AppState& app)
{
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto school_id, resolve_active_school(app, db.conn()));
    return build_tenancy_context(db.conn(), user, school_id);
}

Result<TenancyContext> set_active_school(AppState& app, std::string const& school_id)
{
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto db, app.db.lock());
    // Checked before the slot is written, so a refused school leaves the earlier choice in place.
    HV_TRY(bool member, count_school_membership(db.conn(), user.id, school_id));
    if (!member)
        return Error { "You do not have access to this school" };
    set_active_school_id(app, school_id);
    return build_tenancy_context(db.conn(), user, school_id);
}

} // namespace hv

namespace hv {

void register_tenancy_commands(CommandTable& t)
{
    t.add("get_tenancy_context", get_tenancy_context);
    // "schoolId" is the name under which the argument is looked up, so it has to match what the
    // caller of the command sends.
    t.add("set_active_school", set_active_school, arg<std::string>("schoolId"));
}

} // namespace hv
