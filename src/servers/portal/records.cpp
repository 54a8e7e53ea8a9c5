// The descriptors of the portal's own bodies.
#include "servers/portal/records.h"

#include "records/record_reader.h"

namespace hv {

// Pairs the members of each request body with the names they have in the request. The
// `std::type_identity` argument carries no data: it lets a caller pick a table by type, with no
// body at hand. Each table is built on the first call, once even when threads call together, and
// the reference stays good until the program ends.
RecordFields const& record_fields(std::type_identity<LoginBody>)
{
    static RecordFields const spec { "LoginBody", {
        field<&LoginBody::email>("email"),
        field<&LoginBody::password>("password"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveAdminSettingsInput>)
{
    static RecordFields const spec { "SaveAdminSettingsInput", {
        field<&SaveAdminSettingsInput::public_base_url>("public_base_url"),
        field<&SaveAdminSettingsInput::public_hub_path>("public_hub_path"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<AnnouncementIdBody>)
{
    static RecordFields const spec { "AnnouncementIdBody", {
        field<&AnnouncementIdBody::id>("id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<MaterialIdBody>)
{
    static RecordFields const spec { "MaterialIdBody", {
        field<&MaterialIdBody::material_id>("material_id"),
    } };
    return spec;
}

// The same one field as `MaterialIdBody`, but a type of its own, so its table carries its own
// name.
RecordFields const& record_fields(std::type_identity<LabCompleteBody>)
{
    static RecordFields const spec { "LabCompleteBody", {
        field<&LabCompleteBody::material_id>("material_id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<OptionalTitleBody>)
{
    static RecordFields const spec { "OptionalTitleBody", {
        field<&OptionalTitleBody::title>("title"),
    } };
    return spec;
}

} // namespace hv
