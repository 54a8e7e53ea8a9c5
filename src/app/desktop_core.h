// The frame of a desktop command over a shared core: the role check, the
// Database lock, the caller in the active school, then the core on the open
// connection.
//     static Result<std::vector<Course>> list_courses_command(AppState& app)
//     {
//         return run_desktop_core(app, { Role::admin, Role::teacher }, list_courses);
//     }
#pragma once

#include "app/app_state.h"
#include "app/caller.h"
#include "base/result.h"

#include <functional>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>

namespace hv {

// Runs `core(conn, caller)` holding the Database lock, for `user` (whom a
// role check has let through) in the active school; the refusals of
// `desktop_caller` come back without running it.
template<class Core>
auto in_active_school(AppState& app, User user, Core&& core)
    -> std::invoke_result_t<Core, db::Connection&, Caller const&>
{
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    return std::invoke(core, db.conn(), caller);
}

// Runs `core(conn, caller, inputs...)` for the signed-in user when their role
// is one of `roles`, with the refusals of `require_role` first.
template<class Core, class... Inputs>
auto run_desktop_core(AppState& app, std::initializer_list<Role> roles, Core&& core, Inputs&&... inputs)
    -> std::invoke_result_t<Core, db::Connection&, Caller const&, Inputs...>
{
    HV_TRY(auto user, require_role(app, roles));
    return in_active_school(app, std::move(user), [&](db::Connection& conn, Caller const& caller) {
        return std::invoke(core, conn, caller, std::forward<Inputs>(inputs)...);
    });
}

} // namespace hv
