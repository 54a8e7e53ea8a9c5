// Who is calling: the signed-in user of the desktop session, the school a
// call works in, and the role checks every face shares.
#include "app/caller.h"

#include "app/app_state.h"
#include "db/database.h"
#include "json/json.h"

namespace hv {

// The role a row stores; the schema admits only the four names.
static Result<Role> stored_role(std::string const& name)
{
    // An unknown name becomes an internal error here, so no caller goes on with a made-up role.
    auto role = role_named(name);
    if (!role)
        return Error { "Unknown role: " + name, ErrorKind::internal };
    return *role;
}

void write_json(json::Writer& w, Role role) { w.string(role_name(role)); }

void write_json(json::Writer& w, User const& u)
{
    w.begin_object();
    json::field(w, "id", u.id);
    json::field(w, "email", u.email);
    json::field(w, "name", u.name);
    json::field(w, "role", u.role);
    json::field(w, "phone", u.phone);
    json::field(w, "created_at", u.created_at);
    w.end_object();
}

Result<User> user_of_row(db::Row const& r)
{
    // The role is parsed first, so a row with an unknown one yields no partly filled user. Only
    // column 4, the phone, may be null.
    HV_TRY(auto role, stored_role(r.text(3)));
    return User { r.text(0), r.text(1), r.text(2), role, r.opt_text(4), r.text(5) };
}

// An empty list matches nobody.
bool has_role(User const& user, std::initializer_list<Role> roles)
{
    for (auto role : roles) {
        if (user.role == role)
            return true;
    }
    return false;
}

Result<std::optional<AccountStamp>> read_account_stamp(db::ReadConnection& conn, std::string const& user_id)
{
    // Role and hash come from one query, so the two values belong to the same state of the row.
    HV_TRY(auto row, conn.query_row("SELECT role, password_hash FROM users WHERE id = ?1", { user_id }));
    // A missing account is a success with an empty value, which keeps it apart from a failed read.
    if (!row)
        return std::optional<AccountStamp> {};
    HV_TRY(auto role, stored_role(row->text(0)));
    return std::optional<AccountStamp> { AccountStamp { role, row->text(1) } };
}

Result<User> current_user(AppState& app)
{
    // The user is copied out while the guard is held, so the result stays valid after another call
    // clears the slot.
    HV_TRY(auto session, app.session.lock());
    if (!*session)
        return Error { "Not authenticated", ErrorKind::denied };
    return (*session)->user;
}

Result<Done> end_outdated_session(AppState& app)
{
    // The session is copied and its lock released before the database is read, because the
    // Database lock must be taken first whenever both are held.
    std::optional<DesktopSession> signed_in;
    {
        // A poisoned slot is left to the command, which says so.
        auto session = app.session.lock();
        if (!session.ok() || !*session.value())
            return Done {};
        signed_in = *session.value();
    }
    // The inner block also gives the reader back before the session lock is taken again below.
    std::optional<AccountStamp> stamp;
    {
        // A database that cannot be read is left to the command too: what
        // it checks without the database it still answers, and nothing it
        // does reaches the stored data.
        auto reader = app.db.read();
        if (!reader.ok())
            return Done {};
        HV_TRY(stamp, read_account_stamp(reader.value().conn(), signed_in->user.id));
    }
    // An empty stamp, meaning the account is gone, falls through to the ending below. So does a
    // user signed in as a teacher whose row now says student, even with the same hash.
    if (stamp && stamp->role == signed_in->user.role && stamp->password_hash == signed_in->password_hash)
        return Done {};
    {
        auto session = app.session.lock();
        if (!session.ok())
            return Done {};
        // Only the session that was read: never one signed in meanwhile.
        auto& slot = *session.value();
        // The slot was unlocked during the read, so it is compared again. If the same user has
        // signed in with a new password meanwhile, the hashes differ and that session stays.
        if (!slot || slot->user.id != signed_in->user.id || slot->password_hash != signed_in->password_hash)
            return Done {};
        slot.reset();
    }
    // Without this, `resolve_active_school` would go on answering with the ended session's school,
    // since it looks at the stored school before the user.
    set_active_school_id(app, std::nullopt);
    return Done {};
}

Result<User> require_role(AppState& app, std::initializer_list<Role> roles, char const* denied)
{
    // The session is checked before the role, so with nobody signed in the answer is "Not
    // authenticated" and not the `denied` text.
    HV_TRY(auto user, current_user(app));
    if (!has_role(user, roles))
        return Error { denied, ErrorKind::denied };
    return user;
}

Result<User> require_student_session(AppState& app)
{
    // The slot is read directly rather than through `current_user`, whose refusal has another
    // wording.
    HV_TRY(auto session, app.session.lock());
    if (!*session)
        return Error { "Not logged in", ErrorKind::denied };
    User user = (*session)->user;
    if (user.role != Role::student)
        return Error { "Student access only", ErrorKind::denied };
    return user;
}

Result<User> require_whole_database_access(AppState& app) { return require_role(app, { Role::admin }); }

void set_active_school_id(AppState& app, std::optional<std::string> school_id)
{
    auto slot = app.active_school_id.lock();
    if (!slot.ok())
        return;
    *slot.value() = std::move(school_id);
}

Result<std::string> first_school_of_user(db::ReadConnection& conn, std::string const& user_id)
{
    // The join supplies the name to sort by and drops memberships whose school row is missing.
    // NOCASE puts "alpha" before "Beta"; a plain byte comparison would put "Beta" first.
    HV_TRY(auto row, conn.query_row("SELECT sm.school_id FROM school_members sm\n"
                                    "JOIN schools s ON s.id = sm.school_id\n"
                                    "WHERE sm.user_id = ?1\n"
                                    "ORDER BY s.name COLLATE NOCASE ASC\n"
                                    "LIMIT 1",
                         { user_id }));
    if (!row)
        return Error { "No school membership found for this user", ErrorKind::denied };
    return row->text(0);
}

Result<std::string> resolve_active_school(AppState& app, db::Connection& conn)
{
    // A stored school is returned without a look at the session or the memberships. The guard ends
    // with this `if`, so the store below can lock the same slot again.
    if (auto slot = app.active_school_id.lock(); slot.ok() && *slot.value())
        return **slot.value();
    HV_TRY(auto user, current_user(app));
    HV_TRY(auto school_id, first_school_of_user(conn, user.id));
    set_active_school_id(app, school_id);
    return school_id;
}

Result<Done> check_caller_is_in_a_school(AppState& app)
{
    // A poisoned slot passes just as an empty one does.
    auto session = app.session.lock();
    if (!session.ok() || !*session.value())
        return Done {};
    // The id is copied before the unlock, and the unlock comes before the reader is opened, to
    // keep the Database lock first in order.
    auto user_id = (*session.value())->user.id;
    session.value().unlock();
    // A school chosen at sign-in or since: the account is in one.
    if (auto slot = app.active_school_id.lock(); slot.ok() && *slot.value())
        return Done {};
    HV_TRY(auto reader, app.db.read());
    HV_TRY(auto school_id, first_school_of_user(reader.conn(), user_id));
    // The school found is stored, so later calls stop at the slot check above without reading the
    // database.
    set_active_school_id(app, std::move(school_id));
    return Done {};
}

Result<Caller> desktop_caller(AppState& app, db::Connection& conn, User user)
{
    HV_TRY(auto school_id, resolve_active_school(app, conn));
    return Caller { std::move(user), std::move(school_id) };
}

Result<Caller> portal_caller(db::ReadConnection& conn, User user)
{
    // With no AppState at hand, this neither reads nor changes the desktop's active school.
    HV_TRY(auto school_id, first_school_of_user(conn, user.id));
    return Caller { std::move(user), std::move(school_id) };
}

} // namespace hv
