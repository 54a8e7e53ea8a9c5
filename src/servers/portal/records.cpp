// The descriptors of the portal's own bodies.
#include "servers/portal/records.h"

#include "records/record_reader.h"

namespace hv {

RecordSpec const& record_spec(std::type_identity<LoginBody>)
{
    static RecordSpec const spec { "LoginBody", {
        field<&LoginBody::email>("email"),
        field<&LoginBody::password>("password"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<SaveAdminSettingsInput>)
{
    static RecordSpec const spec { "SaveAdminSettingsInput", {
        field<&SaveAdminSettingsInput::public_base_url>("public_base_url"),
        field<&SaveAdminSettingsInput::public_hub_path>("public_hub_path"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<AnnouncementIdBody>)
{
    static RecordSpec const spec { "AnnouncementIdBody", {
        field<&AnnouncementIdBody::id>("id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<MaterialIdBody>)
{
    static RecordSpec const spec { "MaterialIdBody", {
        field<&MaterialIdBody::material_id>("material_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<LabCompleteBody>)
{
    static RecordSpec const spec { "LabCompleteBody", {
        field<&LabCompleteBody::material_id>("material_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<OptionalTitleBody>)
{
    static RecordSpec const spec { "OptionalTitleBody", {
        field<&OptionalTitleBody::title>("title"),
    } };
    return spec;
}

} // namespace hv
