// Input records of schools and their members. Each is read by the one record reader
// (records/record_reader.h), which holds the forms and the refusal texts; a
// field marked "may be left out" keeps its empty value when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv {

class RecordFields;

struct CreateSchoolInput {
    std::string name;
    std::string code;
};
RecordFields const& record_fields(std::type_identity<CreateSchoolInput>);

struct UpdateSchoolInput {
    std::string id;
    std::string name;
    std::string code;
};
RecordFields const& record_fields(std::type_identity<UpdateSchoolInput>);

struct AddSchoolMemberInput {
    std::string school_id;
    std::string user_email;
};
RecordFields const& record_fields(std::type_identity<AddSchoolMemberInput>);

} // namespace hv
