// The descriptors of the input records of accounts.
#include "features/accounts/records.h"

#include "records/record_reader.h"

namespace hv {

// Ties each input record of accounts to the field names it is read by, each name paired with a
// pointer to the member it fills. The std::type_identity argument carries no data and only picks
// the overload, so a descriptor can be had before a record exists.
RecordFields const& record_fields(std::type_identity<LoginInput>)
{
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid; C++ makes this first initialisation safe across threads.
    static RecordFields const spec { "LoginInput", {
        field<&LoginInput::email>("email"),
        field<&LoginInput::password>("password"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateUserInput>)
{
    static RecordFields const spec { "CreateUserInput", {
        field<&CreateUserInput::email>("email"),
        field<&CreateUserInput::name>("name"),
        field<&CreateUserInput::role>("role"),
        field<&CreateUserInput::password>("password"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<UpdateUserPhoneInput>)
{
    static RecordFields const spec { "UpdateUserPhoneInput", {
        field<&UpdateUserPhoneInput::user_id>("user_id"),
        field<&UpdateUserPhoneInput::phone>("phone"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SetUserPasswordInput>)
{
    static RecordFields const spec { "SetUserPasswordInput", {
        field<&SetUserPasswordInput::user_id>("user_id"),
        field<&SetUserPasswordInput::new_password>("new_password"),
        field<&SetUserPasswordInput::current_password>("current_password"),
    } };
    return spec;
}

} // namespace hv
