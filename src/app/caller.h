// Who is calling: the signed-in account and the school the call works in.
// Every face finds its caller its own way (the desktop from its session slot
// and active school, the portal from its session cookie, the class hub from
// a pupil's join token) and hands the same record to the shared cores, so
// the school check lives in one place.
#pragma once

#include "base/result.h"
#include "base/role.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
class ReadConnection;
struct Row;
}

namespace hv {

struct AppState;

// A role as its name.
void write_json(json::Writer&, Role);

// A signed-in account, as the desktop session and the portal keep it. Never
// carries the password hash.
struct User {
    std::string id;
    std::string email;
    std::string name;
    Role role;
    std::optional<std::string> phone;
    std::string created_at;
};
// Keys in field order; "phone" is null when unset.
void write_json(json::Writer&, User const&);
// The user of a row whose columns are id, email, name, role, phone and
// created_at of `users`, in that order; a role the schema does not know
// fails as an internal error.
Result<User> user_of_row(db::Row const&);

struct Caller {
    User user;
    std::string school_id;
};

// The desktop's signed-in account: the user as at sign-in, and the password
// hash the sign-in was checked against, which a session must still find in
// the account's row to go on (see `end_outdated_session`).
struct DesktopSession {
    User user;
    std::string password_hash;
};

// What a session (the desktop's, the web portal's) must find unchanged in
// the account's row to go on: its role and its password hash, which every
// new password changes. Whatever changes them (a command, a route, an
// import, another program on the same data directory) ends such sessions.
// None when the account is gone.
struct AccountStamp {
    Role role;
    std::string password_hash;
};
Result<std::optional<AccountStamp>> read_account_stamp(db::ReadConnection&, std::string const& user_id);

bool has_role(User const&, std::initializer_list<Role> roles);
inline bool is_org_admin(User const& user) { return user.role == Role::admin; }

// The desktop face.
// A copy of the signed-in user; "Not authenticated" when nobody is.
Result<User> current_user(AppState&);

// Ends the desktop session (and clears the active school) when its account
// has changed since the sign-in: a new password, set here or by any other
// program on the same data directory, another role, or the account gone.
// The dispatcher asks before every command, so the next command of such a
// session runs with nobody signed in ("Not authenticated"). Fails only when
// the account cannot be read. The caller holds no Database lock.
Result<Done> end_outdated_session(AppState&);

// The signed-in user when their role is one of `roles`: "Not authenticated"
// when nobody is signed in, "Access denied" (or `denied`) for other roles.
Result<User> require_role(AppState&, std::initializer_list<Role> roles,
    char const* denied = "Access denied");

// The signed-in user when a pupil: "Not logged in", "Student access only".
// Takes and releases the session lock only.
Result<User> require_student_session(AppState&);

// For whatever reads, replaces or sends the whole database (export and
// import, peer push and pull, the automatic and cloud backups, the sync
// server): administrators only. "Not authenticated", "Access denied".
Result<User> require_whole_database_access(AppState&);

// Stores or clears the active school; a poisoned slot is skipped silently.
void set_active_school_id(AppState&, std::optional<std::string> school_id);

// The caller holds the Database lock for these.
// The user's first school by name: "No school membership found for this
// user" when they are in none.
Result<std::string> first_school_of_user(db::ReadConnection&, std::string const& user_id);
// The stored active school, else the signed-in user's first school by name
// (then stored): "Not authenticated", "No school membership found for this
// user".
Result<std::string> resolve_active_school(AppState&, db::Connection&);

// Whether the signed-in account, when there is one, belongs to a school:
// "No school membership found for this user" for an account in none (the
// OneRoster import makes such accounts), which acts for no school until an
// administrator adds it to one. Nobody signed in passes: the command itself
// decides. The caller holds no Database lock.
Result<Done> check_caller_is_in_a_school(AppState&);

// The desktop's caller: `user` (already checked by `require_role`) in the
// active school, with the refusals of `resolve_active_school`.
Result<Caller> desktop_caller(AppState&, db::Connection&, User user);
// The portal's caller: the user in their first school by name, whatever the
// desktop's active school is.
Result<Caller> portal_caller(db::ReadConnection&, User user);

} // namespace hv
