// Schools and their members, managed by organisation administrators.
#pragma once

#include "app/app_state.h"
#include "base/result.h"

#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct CreateSchoolInput;
struct UpdateSchoolInput;
struct AddSchoolMemberInput;

struct School {
    std::string id;
    std::string name;
    std::string code;
    std::string created_at;
};

struct SchoolMember {
    std::string id;
    std::string school_id;
    std::string user_id;
    std::string user_name;
    std::string user_email;
    std::string user_role;
    std::string created_at;
};

void write_json(json::Writer&, School const&);
void write_json(json::Writer&, SchoolMember const&);

// Trimmed, then upper-cased by the full Unicode case mapping ("straße" -> "STRASSE").
std::string normalize_school_code(std::string_view code);

Result<School> create_school(AppState&, CreateSchoolInput const&);
Result<School> update_school(AppState&, UpdateSchoolInput const&);
Result<SchoolMember> add_school_member(AppState&, AddSchoolMemberInput const&);
Result<std::vector<SchoolMember>> list_school_members(AppState&, std::string const& school_id);
Result<Done> remove_school_member(AppState&, std::string const& membership_id);

class CommandTable;
void register_school_commands(CommandTable&);

} // namespace hv
