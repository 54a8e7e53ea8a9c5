// What an account may do. The database, JSON and the pages keep a role by
// its name; everything between them holds the enum.
#pragma once

#include <optional>
#include <string_view>

namespace hv {

enum class Role {
    admin,
    teacher,
    student,
    parent,
};
inline constexpr Role every_role[] = { Role::admin, Role::teacher, Role::student, Role::parent };

// "admin", "teacher", "student" or "parent".
std::string_view role_name(Role);
// The role of that name; none for any other text.
std::optional<Role> role_named(std::string_view name);

} // namespace hv
