// Accounts and sign-in.
#include "features/accounts/accounts.h"

#include "app/access.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/password.h"
#include "base/text.h"
#include "base/uuid.h"
#include "features/accounts/records.h"
#include "json/json.h"

namespace hv {

Result<std::optional<User>> get_session(AppState& app)
{
    HV_TRY(auto session, app.session.lock());
    if (!*session)
        return std::optional<User> {};
    return std::optional<User>((*session)->user);
}

// Unknown e-mails are checked against this hash, so a refusal costs the same
// bcrypt work whether or not the account exists.
static std::string const& dummy_hash()
{
    static std::string const hash = [] {
        auto made = hash_password(new_uuid());
        return made.ok() ? made.value() : std::string();
    }();
    return hash;
}

void prepare_sign_in() { (void)dummy_hash(); }

Result<std::optional<SignInAccount>> find_sign_in_account(db::Connection& conn, std::string_view email)
{
    HV_TRY(auto row, conn.query_row("SELECT id, email, name, role, phone, created_at, password_hash FROM users WHERE email = ?1",
        { std::string(trim(email)) }));
    if (!row)
        return std::optional<SignInAccount> {};
    // An account whose stored role is none of ours cannot sign in.
    auto user = user_of_row(*row);
    if (!user.ok())
        return std::optional<SignInAccount> {};
    return std::optional(SignInAccount { std::move(user).value(), row->text(6) });
}

Result<User> check_sign_in(std::optional<SignInAccount> account, std::string_view password)
{
    bool verified = verify_password(password, account ? account->password_hash : dummy_hash());
    if (!account || !verified)
        return Error { "Invalid email or password", ErrorKind::refused };
    return std::move(account->user);
}

Result<User> login(AppState& app, LoginInput const& input)
{
    std::optional<SignInAccount> account;
    {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(account, find_sign_in_account(db.conn(), input.email));
    }
    // bcrypt runs without the Database lock: a quarter of a second per
    // sign-in must not stall every other command and request.
    auto hash = account ? account->password_hash : std::string();
    HV_TRY(auto found, check_sign_in(std::move(account), input.password));

    HV_TRY(auto db, app.db.lock());
    {
        HV_TRY(auto session, app.session.lock());
        *session = DesktopSession { found, std::move(hash) };
    }
    // An account without a school (as the OneRoster import makes them) is
    // signed in all the same, with no active school: every command that works
    // in a school then refuses, until an administrator adds it to one.
    auto school = first_school_of_user(db.conn(), found.id);
    set_active_school_id(app, school.ok() ? std::optional<std::string>(school.value()) : std::nullopt);
    return found;
}

Result<Done> logout(AppState& app)
{
    {
        HV_TRY(auto session, app.session.lock());
        *session = std::nullopt;
    }
    set_active_school_id(app, std::nullopt);
    return Done {};
}

Result<std::vector<User>> list_school_users(db::ReadConnection& conn, std::string const& school_id)
{
    HV_TRY(auto rows, conn.query("SELECT u.id, u.email, u.name, u.role, u.phone, u.created_at\n"
                                 "FROM users u\n"
                                 "JOIN school_members sm ON sm.user_id = u.id\n"
                                 "WHERE sm.school_id = ?1\n"
                                 "ORDER BY u.name COLLATE NOCASE",
                          { school_id }));
    std::vector<User> users;
    users.reserve(rows.size());
    for (auto const& r : rows) {
        HV_TRY(auto user, user_of_row(r));
        users.push_back(std::move(user));
    }
    return users;
}

Result<std::vector<User>> list_users(db::ReadConnection& conn, Caller const& caller)
{
    return list_school_users(conn, caller.school_id);
}

// The users, courses and groups pages list accounts.
static Result<std::vector<User>> list_users_command(AppState& app)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_users);
}

// The role the input names: "Invalid role" for any other text.
static Result<Role> input_role(CreateUserInput const& input)
{
    auto role = role_named(input.role);
    if (!role)
        return Error { "Invalid role", ErrorKind::refused };
    return *role;
}

Result<std::string> hash_new_password(CreateUserInput const& input)
{
    HV_CHECK(input_role(input));
    HV_CHECK(check_password_length(input.password));
    return hash_password(input.password);
}

Result<User> create_user_record(db::Connection& conn, std::string const& school_id, CreateUserInput const& input,
    std::string const& password_hash)
{
    HV_TRY(auto role, input_role(input));
    HV_CHECK(check_password_length(input.password));
    User user { new_uuid(), input.email, input.name, role, std::nullopt, now_rfc3339() };
    // One transaction: an account never stays behind without its school.
    HV_CHECK(db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(conn.execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at)\n"
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            { user.id, user.email, user.name, std::string(role_name(user.role)), password_hash, user.created_at,
                user.created_at }));
        HV_CHECK(conn.execute("INSERT INTO school_members (id, school_id, user_id, created_at) VALUES (?1, ?2, ?3, ?4)",
            { new_uuid(), school_id, user.id, user.created_at }));
        return Done {};
    }));
    return user;
}

Result<User> create_user_record(db::Connection& conn, std::string const& school_id, CreateUserInput const& input)
{
    HV_TRY(auto hash, hash_new_password(input));
    return create_user_record(conn, school_id, input, hash);
}

Result<User> create_user(AppState& app, CreateUserInput const& input)
{
    HV_CHECK(require_role(app, { Role::admin }, "Org admin access required"));
    // Check and hash before taking the lock: bcrypt is not database work.
    HV_TRY(auto hash, hash_new_password(input));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto school_id, resolve_active_school(app, db.conn()));
    return create_user_record(db.conn(), school_id, input, hash);
}

Result<Done> update_user_phone(AppState& app, UpdateUserPhoneInput const& input)
{
    HV_TRY(auto caller, current_user(app));
    HV_TRY(auto db, app.db.lock());
    if (caller.id != input.user_id) {
        // Somebody else's number: only an administrator of the same school.
        if (!is_org_admin(caller))
            return Error { "Access denied", ErrorKind::denied };
        HV_TRY(auto school_id, resolve_active_school(app, db.conn()));
        HV_TRY(bool member, is_school_member(db.conn(), input.user_id, school_id));
        if (!member)
            return Error { "Access denied", ErrorKind::denied };
    }
    std::optional<std::string> phone;
    if (input.phone && !trim(*input.phone).empty())
        phone = input.phone;
    HV_CHECK(db->execute("UPDATE users SET phone = ?1, updated_at = ?2 WHERE id = ?3",
        { db::value_of(phone), now_rfc3339(), input.user_id }));
    return Done {};
}

Result<Done> set_user_password(AppState& app, SetUserPasswordInput const& input)
{
    HV_TRY(auto caller, current_user(app));
    bool const own = caller.id == input.user_id;
    if (!own && !is_org_admin(caller))
        return Error { "Access denied", ErrorKind::denied };
    HV_CHECK(check_password_length(input.new_password));
    if (own && !input.current_password)
        return Error { "Current password is required", ErrorKind::refused };

    // The account is looked up under the lock; both bcrypt steps run outside it.
    std::string stored_hash;
    {
        HV_TRY(auto db, app.db.lock());
        if (!own) {
            HV_TRY(auto school_id, resolve_active_school(app, db.conn()));
            HV_TRY(bool member, is_school_member(db.conn(), input.user_id, school_id));
            if (!member)
                return Error { "User not found", ErrorKind::not_found };
        }
        HV_TRY(auto row, db->query_row("SELECT password_hash FROM users WHERE id = ?1", { input.user_id }));
        if (!row)
            return Error { "User not found", ErrorKind::not_found };
        stored_hash = row->text(0);
    }
    if (own && !verify_password(*input.current_password, stored_hash))
        return Error { "Current password is incorrect", ErrorKind::refused };
    HV_TRY(auto new_hash, hash_password(input.new_password));

    HV_TRY(auto db, app.db.lock());
    // Only over the hash that was checked: a change that landed meanwhile is
    // not overwritten by a password given against the older one.
    HV_TRY(auto changed,
        db->execute("UPDATE users SET password_hash = ?1, updated_at = ?2 WHERE id = ?3 AND password_hash = ?4",
            { new_hash, now_rfc3339(), input.user_id, stored_hash }));
    if (changed == 0)
        return Error { "The password was changed meanwhile; try again", ErrorKind::conflict };
    // A new password ends the account's sessions in every other program;
    // this one, which gave it, goes on with it.
    if (own) {
        auto session = app.session.lock();
        if (session.ok() && *session.value() && (*session.value())->user.id == input.user_id)
            (*session.value())->password_hash = new_hash;
    }
    return Done {};
}

} // namespace hv

namespace hv {

void register_auth_commands(CommandTable& t)
{
    t.add("login", login, arg<LoginInput>("input"));
    t.add("logout", logout);
    t.add("get_session", get_session);
    t.add("list_users", list_users_command);
    t.add("create_user", create_user, arg<CreateUserInput>("input"));
    t.add("update_user_phone", update_user_phone, arg<UpdateUserPhoneInput>("input"));
    t.add("set_user_password", set_user_password, arg<SetUserPasswordInput>("input"));
}

} // namespace hv
