// Schools and their members, managed by organisation administrators.
#pragma once

#include "app/caller.h"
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

// The cores of every face; the caller holds the Database lock and has
// checked that `admin` is an organisation administrator. They name their
// school themselves, so they need the administrator and not a school: an
// administrator acts only on schools they are a member of ("You do not have
// access to this school").
Result<School> create_school(db::Connection&, User const& admin, CreateSchoolInput const&);
Result<School> update_school(db::Connection&, User const& admin, UpdateSchoolInput const&);
Result<SchoolMember> add_school_member(db::Connection&, User const& admin, AddSchoolMemberInput const&);
Result<std::vector<SchoolMember>> list_school_members(db::Connection&, User const& admin, std::string const& school_id);
Result<Done> remove_school_member(db::Connection&, User const& admin, std::string const& membership_id);

class CommandTable;
void register_school_commands(CommandTable&);

} // namespace hv
