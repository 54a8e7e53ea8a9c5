// Input records of accounts. Each is read by the one record reader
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

struct LoginInput {
    std::string email;
    std::string password;
};
RecordFields const& record_fields(std::type_identity<LoginInput>);

struct CreateUserInput {
    std::string email;
    std::string name;
    std::string role;
    std::string password;
};
RecordFields const& record_fields(std::type_identity<CreateUserInput>);

struct UpdateUserPhoneInput {
    std::string user_id;
    std::optional<std::string> phone;
};
RecordFields const& record_fields(std::type_identity<UpdateUserPhoneInput>);

struct SetUserPasswordInput {
    std::string user_id;
    std::string new_password;
    // Asked when users change their own password; may be left out otherwise.
    std::optional<std::string> current_password;
};
RecordFields const& record_fields(std::type_identity<SetUserPasswordInput>);

} // namespace hv
