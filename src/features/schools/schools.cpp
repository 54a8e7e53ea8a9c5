// Schools and school members.
#include "features/schools/schools.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "features/schools/records.h"
#include "json/json.h"

namespace hv {

// Manages schools and their memberships and exposes them as commands. A command checks for the
// admin role, then locks the database, then calls the function that does the work on the
// connection. Apart from creating a school, those functions also require the admin to be a member
// of the school concerned, so the role alone gives no access to it. Creating a school makes the
// admin its first member, and removal keeps at least one member in place.
void write_json(json::Writer& w, School const& s)
{
    w.begin_object();
    json::field(w, "id", s.id);
    json::field(w, "name", s.name);
    json::field(w, "code", s.code);
    json::field(w, "created_at", s.created_at);
    w.end_object();
}

void write_json(json::Writer& w, SchoolMember const& m)
{
    w.begin_object();
    json::field(w, "id", m.id);
    json::field(w, "school_id", m.school_id);
    json::field(w, "user_id", m.user_id);
    json::field(w, "user_name", m.user_name);
    json::field(w, "user_email", m.user_email);
    json::field(w, "user_role", m.user_role);
    json::field(w, "created_at", m.created_at);
    w.end_object();
}

// Gives codes one spelling before they are stored: " ab-1 " becomes "AB-1". A lookup by code has
// to normalize its input in the same way to match.
std::string normalize_school_code(std::string_view code) { return upper_unicode(trim(code)); }

// Turns the yes or no of is_school_member into a denied error, so callers can stop with HV_CHECK.
// A failed query is passed on as its own error, not as a denial.
static Result<Done> require_membership(db::Connection& conn, User const& user, std::string const& school_id)
{
    HV_TRY(bool member, is_school_member(conn, user.id, school_id));
    if (!member)
        return Error { "You do not have access to this school", ErrorKind::denied };
    return Done {};
}

struct NameAndCode {
    std::string name;
    std::string code;
};

// Shared by create and update so both store the same form. The empty test comes after trimming, so
// a name or code of spaces alone is refused too.
static Result<NameAndCode> normalized(std::string const& name, std::string const& code)
{
    NameAndCode out { std::string(trim(name)), normalize_school_code(code) };
    if (out.name.empty() || out.code.empty())
        return Error { "Name and code are required", ErrorKind::refused };
    return out;
}

Result<School> create_school(db::Connection& conn, User const& admin, CreateSchoolInput const& input)
{
    HV_TRY(auto nc, normalized(input.name, input.code));
    // The id and time are fixed before the transaction, so the inserted row, the first membership
    // and the returned value agree.
    School school { new_uuid(), nc.name, nc.code, now_rfc3339() };
    // One transaction: a school never stays behind without its first member.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(conn.execute("INSERT INTO schools (id, name, code, created_at) VALUES (?1, ?2, ?3, ?4)",
            { school.id, school.name, school.code, school.created_at }));
        HV_CHECK(conn.execute("INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, ?4)",
            { new_uuid(), school.id, admin.id, school.created_at }));
        return Done {};
    }));
    return school;
}

// Returns the row as read back after the update, because created_at is not part of the input. An
// UPDATE that matches no row is not an error in SQL, so a school that does not exist shows up only
// as the empty read.
Result<School> update_school(db::Connection& conn, User const& admin, UpdateSchoolInput const& input)
{
    HV_TRY(auto nc, normalized(input.name, input.code));
    HV_CHECK(require_membership(conn, admin, input.id));
    HV_CHECK(conn.execute("UPDATE schools SET name = ?1, code = ?2 WHERE id = ?3", { nc.name, nc.code, input.id }));
    HV_TRY(auto row, conn.query_row("SELECT id, name, code, created_at FROM schools WHERE id = ?1", { input.id }));
    if (!row)
        return Error { "Active school not found", ErrorKind::not_found };
    return School { row->text(0), row->text(1), row->text(2), row->text(3) };
}

// Adding someone who is already a member succeeds and returns the existing membership's id. The
// user is found by email, trimmed but otherwise compared as given.
Result<SchoolMember> add_school_member(db::Connection& conn, User const& admin, AddSchoolMemberInput const& input)
{
    HV_CHECK(require_membership(conn, admin, input.school_id));
    std::string email(trim(input.user_email));
    auto found = conn.query_row("SELECT id, name, email, role FROM users WHERE email = ?1", { email });
    if (!found.ok())
        return found.failure();
    if (!found.value())
        return Error { "User not found", ErrorKind::not_found };
    auto const& user = *found.value();
    // The id stays empty until it is known which row holds the membership.
    SchoolMember member { "", input.school_id, user.text(0), user.text(1), user.text(2), user.text(3), now_rfc3339() };
    HV_CHECK(conn.execute("INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, ?4)\n"
                          "ON CONFLICT(school_id, user_id) DO NOTHING",
        { new_uuid(), member.school_id, member.user_id, member.created_at }));
    // The id generated for the insert can't be returned directly: on a conflict nothing was
    // inserted and the stored row keeps its earlier id.
    HV_TRY(auto stored, conn.query_row("SELECT id FROM school_members WHERE school_id = ?1 AND user_id = ?2",
                            { member.school_id, member.user_id }));
    if (!stored)
        return Error { "Membership not found", ErrorKind::not_found };
    member.id = stored->text(0);
    return member;
}

Result<std::vector<SchoolMember>> list_school_members(db::Connection& conn, User const& admin,
    std::string const& school_id)
{
    HV_CHECK(require_membership(conn, admin, school_id));
    // The inner join leaves out memberships whose user row is gone. The columns are read by
    // position below, so their order must match the fields of SchoolMember.
    HV_TRY(auto rows, conn.query("SELECT sm.id, sm.school_id, sm.user_id, u.name, u.email, u.role, sm.created_at\n"
                                "FROM school_members sm\n"
                                "JOIN users u ON u.id = sm.user_id\n"
                                "WHERE sm.school_id = ?1\n"
                                "ORDER BY u.name COLLATE NOCASE",
                          { school_id }));
    std::vector<SchoolMember> members;
    members.reserve(rows.size());
    for (auto const& r : rows)
        members.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(6) });
    return members;
}

// The caller gives only a membership id, so the row is read first to learn which school it belongs
// to and whether the admin has access there. An unknown id is therefore reported before access is
// checked.
Result<Done> remove_school_member(db::Connection& conn, User const& admin, std::string const& membership_id)
{
    auto found = conn.query_row("SELECT school_id, user_id FROM school_members WHERE id = ?1", { membership_id });
    if (!found.ok())
        return found.failure();
    if (!found.value())
        return Error { "Membership not found", ErrorKind::not_found };
    auto school_id = found.value()->text(0);
    auto user_id = found.value()->text(1);
    HV_CHECK(require_membership(conn, admin, school_id));
    // Two members are the least from which one may be removed. This test precedes the one for
    // removing oneself, so a sole member who tries to leave gets the conflict error.
    HV_TRY(auto count, conn.query_row("SELECT COUNT(*) FROM school_members WHERE school_id = ?1", { school_id }));
    if (!count || count->integer(0) < 2)
        return Error { "Cannot remove the last member from a school", ErrorKind::conflict };
    if (user_id == admin.id)
        return Error { "Cannot remove yourself from the active school", ErrorKind::refused };
    HV_CHECK(conn.execute("DELETE FROM school_members WHERE id = ?1", { membership_id }));
    return Done {};
}

// The role check runs first, so a refused caller never waits for the database lock. The lock
// object lives to the end of the function and covers all statements of the call; the other
// commands follow the same order.
static Result<School> create_school_command(AppState& app, CreateSchoolInput const& input)
{
    HV_TRY(auto admin, require_role(app, { Role::admin }, "Org admin access required"));
    HV_TRY(auto db, app.db.lock());
    return create_school(db.conn(), admin, input);
}

static Result<School> update_school_command(AppState& app, UpdateSchoolInput const& input)
{
    HV_TRY(auto admin, require_role(app, { Role::admin }, "Org admin access required"));
    HV_TRY(auto db, app.db.lock());
    return update_school(db.conn(), admin, input);
}

static Result<SchoolMember> add_school_member_command(AppState& app, AddSchoolMemberInput const& input)
{
    HV_TRY(auto admin, require_role(app, { Role::admin }, "Org admin access required"));
    HV_TRY(auto db, app.db.lock());
    return add_school_member(db.conn(), admin, input);
}

static Result<std::vector<SchoolMember>> list_school_members_command(AppState& app, std::string const& school_id)
{
    HV_TRY(auto admin, require_role(app, { Role::admin }, "Org admin access required"));
    HV_TRY(auto db, app.db.lock());
    return list_school_members(db.conn(), admin, school_id);
}

static Result<Done> remove_school_member_command(AppState& app, std::string const& membership_id)
{
    HV_TRY(auto admin, require_role(app, { Role::admin }, "Org admin access required"));
    HV_TRY(auto db, app.db.lock());
    return remove_school_member(db.conn(), admin, membership_id);
}

// The names in quotes are what callers use: the command name and the key of its single argument.
// Record arguments come under "input", while the two plain ids have camel-case keys of their own.
void register_school_commands(CommandTable& t)
{
    t.add("create_school", create_school_command, arg<CreateSchoolInput>("input"));
    t.add("update_school", update_school_command, arg<UpdateSchoolInput>("input"));
    t.add("add_school_member", add_school_member_command, arg<AddSchoolMemberInput>("input"));
    t.add("list_school_members", list_school_members_command, arg<std::string>("schoolId"));
    t.add("remove_school_member", remove_school_member_command, arg<std::string>("membershipId"));
}

} // namespace hv
