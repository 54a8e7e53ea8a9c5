// Accounts and the sign-in of the desktop application.
#pragma once

#include "app/app_state.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

struct LoginInput;
struct CreateUserInput;
struct UpdateUserPhoneInput;
struct SetUserPasswordInput;

Result<std::optional<User>> get_session(AppState&);

// The sign-in of every face (the desktop and the portal), in two steps so
// that bcrypt runs with no lock held: the account is read under the
// Database lock, the password checked after it is released.
struct SignInAccount {
    User user;
    std::string password_hash;
};
// The account whose e-mail is exactly the trimmed `email`; none when no user
// has it or the read fails.
Result<std::optional<SignInAccount>> find_sign_in_account(db::Connection&, std::string_view email);
// The account's user when the password matches its hash; "Invalid email or
// password" otherwise, also for no account, which is checked against a
// dummy hash so that a refusal costs the same whether the e-mail exists.
Result<User> check_sign_in(std::optional<SignInAccount> account, std::string_view password);
// "Invalid email or password" for an unknown e-mail and a wrong password
// alike. The active school becomes the user's first school by name; a user
// who belongs to no school is signed in with none.
Result<User> login(AppState&, LoginInput const&);
// Makes the hash that sign-ins with an unknown e-mail are checked against, so
// that the first of them does not pay a second bcrypt. The programs call it
// at start-up, off the thread that serves.
void prepare_sign_in();
Result<Done> logout(AppState&);

// The members of the caller's school by name; the caller holds the Database
// lock and has checked the role (administrators and teachers).
Result<std::vector<User>> list_users(db::ReadConnection&, Caller const&);
Result<User> create_user(AppState&, CreateUserInput const&);
Result<Done> update_user_phone(AppState&, UpdateUserPhoneInput const&);
// Users change their own password after giving the current one ("Current
// password is incorrect"); an administrator sets the password of any account
// of the active school, another school's answering "User not found".
Result<Done> set_user_password(AppState&, SetUserPasswordInput const&);

// A new account and its membership of `school_id`, in one transaction. The
// password is hashed before anything is written; callers that hold the
// Database lock can hash first with `hash_new_password` and pass the hash.
Result<std::string> hash_new_password(CreateUserInput const&);
Result<User> create_user_record(db::Connection&, std::string const& school_id, CreateUserInput const&,
    std::string const& password_hash);
Result<User> create_user_record(db::Connection&, std::string const& school_id, CreateUserInput const&);
Result<std::vector<User>> list_school_users(db::ReadConnection&, std::string const& school_id);

class CommandTable;
void register_auth_commands(CommandTable&);

} // namespace hv
