// The names of the roles.
#include "base/role.h"

namespace hv {

std::string_view role_name(Role role)
{
    switch (role) {
    case Role::admin:
        return "admin";
    case Role::teacher:
        return "teacher";
    case Role::student:
        return "student";
    case Role::parent:
        return "parent";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "";
}

std::optional<Role> role_named(std::string_view name)
{
    // Searches through `role_name`, so a role left out of `every_role` is never found; case
    // counts: "Admin" gives none.
    for (auto role : every_role) {
        if (role_name(role) == name)
            return role;
    }
    return std::nullopt;
}

} // namespace hv
