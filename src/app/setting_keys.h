// Who may read and who may write each settings key, and which keys hold
// secrets: the one table that the general settings commands, every
// feature's own settings commands and the settings page (through
// `list_setting_keys`) follow.
//
//     HV_CHECK(require_setting_access(app, SettingUse::write, { "smtp_host", "smtp_port" }));
//     if (may_use_setting(user.role, SettingUse::read, "sync_token")) ...
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <initializer_list>
#include <span>
#include <string_view>

namespace hv::json {
class Writer;
}

namespace hv {

struct AppState;

// The roles a key is open to, from the widest to the narrowest.
enum class SettingRoles : unsigned char {
    // Every role; the commands that own such keys answer before sign-in too.
    everyone,
    // Administrators and teachers, the roles of the settings page.
    staff,
    admin,
};

enum class SettingUse : unsigned char { read, write };

struct SettingKeyRule {
    // The whole key, or, for a family, the beginning that its keys share.
    std::string_view key;
    bool family = false;
    SettingRoles read = SettingRoles::staff;
    SettingRoles write = SettingRoles::staff;
    // Never answered: the settings commands show `secret_mask` in its place,
    // and the owners' views only whether one is stored.
    bool secret = false;
    // The refusal for a signed-in role outside the key's roles.
    std::string_view denied = "Access denied";
};
// {"key", "family", "read": [roles], "write": [roles], "secret"}.
void write_json(json::Writer&, SettingKeyRule const&);

// Every row of the table. The last is the family of every key (""): the
// rule of the keys that no command of their own owns.
std::span<SettingKeyRule const> setting_key_rules();

// The rule of `key`: its own row, else the longest family it begins with.
SettingKeyRule const& setting_key_rule(std::string_view key);

bool is_secret_setting_key(std::string_view key);

// Whether `role` may read or write `key`.
bool may_use_setting(Role role, SettingUse, std::string_view key);

// The signed-in user, when their role may use every key of `keys`: "Not
// authenticated" when nobody is signed in, else the first refused key's
// refusal. A key open to everyone still needs somebody signed in here.
Result<User> require_setting_access(AppState&, SettingUse, std::span<std::string_view const> keys);

// The same check for the commands that also answer before sign-in: keys
// open to everyone need nobody signed in.
Result<Done> check_setting_access(AppState&, SettingUse, std::span<std::string_view const> keys);

inline Result<User> require_setting_access(AppState& app, SettingUse use, std::initializer_list<std::string_view> keys)
{
    return require_setting_access(app, use, std::span(keys.begin(), keys.size()));
}
inline Result<Done> check_setting_access(AppState& app, SettingUse use, std::initializer_list<std::string_view> keys)
{
    return check_setting_access(app, use, std::span(keys.begin(), keys.size()));
}

// What the settings commands answer in place of a stored secret; also the
// settings page's mark for "a secret is stored, leave it as it is".
inline constexpr char const* secret_mask = "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2"
                                           "\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2\xe2\x80\xa2";

} // namespace hv
