// The tenancy context of the desktop session: the schools of the signed-in
// user and the one the session works in.
#include "features/schools/tenancy.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "json/json.h"

namespace hv {

// Tells the desktop session which schools its user belongs to and which one it works in, and lets
// the user switch. Both commands resolve the user first, then take the Database lock, settle on
// one school id and pass it to build_tenancy_context, which reads the reply afresh on the locked
// connection. Reading and switching therefore answer with the same shape.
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

// Takes the active school as given: set_active_school checks the membership before it calls this.
// The school's name is read on its own, so an id without a row in schools ends in not_found before
// the list is built.
Result<TenancyContext> build_tenancy_context(db::Connection& conn, User const& user, std::string const& active_school_id)
{
    auto name = conn.query_row("SELECT name FROM schools WHERE id = ?1", { active_school_id });
    if (!name.ok())
        return name.failure();
    if (!name.value())
        return Error { "Active school not found", ErrorKind::not_found };
    TenancyContext context;
    context.active_school_id = active_school_id;
    context.active_school_name = name.value()->text(0);
    // The join gives a row per membership of this user, while the counts are subqueries over the
    // whole school. A user in one school of 30 members gets one row saying 30, not 30 rows. A
    // school without courses still appears, with 0.
    HV_TRY(auto rows, conn.query("SELECT s.id, s.name, s.code,\n"
                                 "(SELECT COUNT(*) FROM school_members sm2 WHERE sm2.school_id = s.id) AS member_count,\n"
                                 "(SELECT COUNT(*) FROM courses c WHERE c.school_id = s.id) AS course_count\n"
                                 "FROM schools s\n"
                                 "JOIN school_members sm ON sm.school_id = s.id\n"
                                 "WHERE sm.user_id = ?1\n"
                                 "ORDER BY s.name COLLATE NOCASE",
                          { user.id }));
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
    HV_TRY(bool member, is_school_member(db.conn(), user.id, school_id));
    if (!member)
        return Error { "You do not have access to this school", ErrorKind::denied };
    // Comes after the membership check, so a refused switch leaves the session in the school it
    // had.
    set_active_school_id(app, school_id);
    return build_tenancy_context(db.conn(), user, school_id);
}

void register_tenancy_commands(CommandTable& t)
{
    t.add("get_tenancy_context", get_tenancy_context);
    t.add("set_active_school", set_active_school, arg<std::string>("schoolId"));
}

} // namespace hv
