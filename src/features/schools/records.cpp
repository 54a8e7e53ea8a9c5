// The descriptors of the input records of schools and their members.
#include "features/schools/records.h"

#include "records/record_reader.h"

namespace hv {

RecordSpec const& record_spec(std::type_identity<CreateSchoolInput>)
{
    static RecordSpec const spec { "CreateSchoolInput", {
        field<&CreateSchoolInput::name>("name"),
        field<&CreateSchoolInput::code>("code"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<UpdateSchoolInput>)
{
    static RecordSpec const spec { "UpdateSchoolInput", {
        field<&UpdateSchoolInput::id>("id"),
        field<&UpdateSchoolInput::name>("name"),
        field<&UpdateSchoolInput::code>("code"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<AddSchoolMemberInput>)
{
    static RecordSpec const spec { "AddSchoolMemberInput", {
        field<&AddSchoolMemberInput::school_id>("school_id"),
        field<&AddSchoolMemberInput::user_email>("user_email"),
    } };
    return spec;
}

} // namespace hv
