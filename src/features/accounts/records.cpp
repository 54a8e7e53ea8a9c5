// The descriptors of the input records of accounts.
#include "features/accounts/records.h"

#include "records/record_reader.h"

namespace hv {

RecordSpec const& record_spec(std::type_identity<LoginInput>)
{
    static RecordSpec const spec { "LoginInput", {
        field<&LoginInput::email>("email"),
        field<&LoginInput::password>("password"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateUserInput>)
{
    static RecordSpec const spec { "CreateUserInput", {
        field<&CreateUserInput::email>("email"),
        field<&CreateUserInput::name>("name"),
        field<&CreateUserInput::role>("role"),
        field<&CreateUserInput::password>("password"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<UpdateUserPhoneInput>)
{
    static RecordSpec const spec { "UpdateUserPhoneInput", {
        field<&UpdateUserPhoneInput::user_id>("user_id"),
        field<&UpdateUserPhoneInput::phone>("phone"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<SetUserPasswordInput>)
{
    static RecordSpec const spec { "SetUserPasswordInput", {
        field<&SetUserPasswordInput::user_id>("user_id"),
        field<&SetUserPasswordInput::new_password>("new_password"),
        field<&SetUserPasswordInput::current_password>("current_password"),
    } };
    return spec;
}

} // namespace hv
