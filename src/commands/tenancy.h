// The signed-in user, the active school of the desktop session, and the
// access checks that commands share.
#pragma once

#include "lib/app_state.h"
#include "lib/result.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct SchoolSummary {
    std::string id;
    std::string name;
    std::string code;
    std::int64_t member_count = 0;
    std::int64_t course_count = 0;
};

struct TenancyContext {
    std::string active_school_id;
    std::string active_school_name;
    std::vector<SchoolSummary> schools;
    bool is_org_admin = false;
};

void write_json(json::Writer&, SchoolSummary const&);
void write_json(json::Writer&, TenancyContext const&);

// A copy of the signed-in user; "Not authenticated" when nobody is.
Result<User> current_user(AppState&);

// The signed-in user when their role is one of `roles`: "Not authenticated"
// when nobody is signed in, "Access denied" (or `denied`) for other roles.
Result<User> require_role(AppState&, std::initializer_list<std::string_view> roles,
    char const* denied = "Access denied");

inline bool is_org_admin(User const& user) { return user.role == "admin"; }

// Stores or clears the active school; a poisoned slot is skipped silently.
void set_active_school_id(AppState&, std::optional<std::string> school_id);

// The caller holds the Database lock for these.
Result<std::string> first_school_of_user(db::Connection&, std::string const& user_id);
Result<bool> count_school_membership(db::Connection&, std::string const& user_id, std::string const& school_id);
Result<std::string> resolve_active_school(AppState&, db::Connection&);
Result<TenancyContext> build_tenancy_context(db::Connection&, User const&, std::string const& active_school_id);

Result<TenancyContext> get_tenancy_context(AppState&);
Result<TenancyContext> set_active_school(AppState&, std::string const& school_id);

} // namespace hv
