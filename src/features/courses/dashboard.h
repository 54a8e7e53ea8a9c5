// The dashboard's five counts of one school.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <cstdint>
#include <string>

namespace hv::json {
class Writer;
}

namespace hv {

struct DashboardStats {
    std::int64_t user_count = 0;       // memberships of the school, any role
    std::int64_t course_count = 0;
    std::int64_t student_count = 0;    // members whose role is "student", not enrolments
    std::int64_t assignment_count = 0; // of the school's courses
    std::int64_t active_sessions = 0;  // class sessions of the school's courses that are live
};
void write_json(json::Writer&, DashboardStats const&);

// The caller holds the Database lock; no check of who asks.
Result<DashboardStats> load_dashboard_stats(db::ReadConnection&, std::string const& school_id);

// The counts of the caller's school; the caller holds the Database lock and
// has checked the role (every role whose dashboard shows them: pupils have
// their own). The desktop command answers "Not authenticated", "Access
// denied", then the refusals of `resolve_active_school`.
Result<DashboardStats> get_dashboard_stats(db::ReadConnection&, Caller const&);

class CommandTable;
void register_dashboard_commands(CommandTable&);

} // namespace hv
