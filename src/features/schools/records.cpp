// The descriptors of the input records of schools and their members.
#include "features/schools/records.h"

#include "records/record_reader.h"

namespace hv {

// Each overload is chosen by the input type in its type_identity argument and returns a descriptor
// that ties incoming field names to struct members. The descriptor is a local static, built on the
// first call and shared by later ones, so the returned reference stays valid until the program
// ends.
RecordFields const& record_fields(std::type_identity<CreateSchoolInput>)
{
    static RecordFields const spec { "CreateSchoolInput", {
        field<&CreateSchoolInput::name>("name"),
        field<&CreateSchoolInput::code>("code"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<UpdateSchoolInput>)
{
    static RecordFields const spec { "UpdateSchoolInput", {
        field<&UpdateSchoolInput::id>("id"),
        field<&UpdateSchoolInput::name>("name"),
        field<&UpdateSchoolInput::code>("code"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<AddSchoolMemberInput>)
{
    static RecordFields const spec { "AddSchoolMemberInput", {
        field<&AddSchoolMemberInput::school_id>("school_id"),
        field<&AddSchoolMemberInput::user_email>("user_email"),
    } };
    return spec;
}

} // namespace hv
