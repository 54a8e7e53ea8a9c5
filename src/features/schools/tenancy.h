// The tenancy context of the desktop session: the signed-in user's schools
// and the one the session works in.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

class CommandTable;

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

// The caller holds the Database lock.
Result<TenancyContext> build_tenancy_context(db::Connection&, User const&, std::string const& active_school_id);

Result<TenancyContext> get_tenancy_context(AppState&);
Result<TenancyContext> set_active_school(AppState&, std::string const& school_id);

void register_tenancy_commands(CommandTable&);

} // namespace hv
