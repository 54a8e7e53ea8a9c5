// The descriptors of the input records of push notifications.
#include "features/push/records.h"

#include "records/record_reader.h"

namespace hv {

// Ties the JSON names of each push input to the struct members that receive them, for use by the
// record reader. The `std::type_identity` parameter carries no data; it only lets overload
// resolution pick the descriptor for a type. Each descriptor is a function-local static, built on
// the first call and shared afterwards, so the returned reference stays valid after the call.
RecordFields const& record_fields(std::type_identity<SavePushSettingsInput>)
{
    static RecordFields const spec { "SavePushSettingsInput", {
        field<&SavePushSettingsInput::enabled>("enabled"),
        field<&SavePushSettingsInput::fcm_project_id>("fcm_project_id"),
        field<&SavePushSettingsInput::fcm_service_account_json>("fcm_service_account_json"),
        field<&SavePushSettingsInput::apns_key_id>("apns_key_id"),
        field<&SavePushSettingsInput::apns_team_id>("apns_team_id"),
        field<&SavePushSettingsInput::apns_bundle_id>("apns_bundle_id"),
        field<&SavePushSettingsInput::apns_private_key>("apns_private_key"),
        field<&SavePushSettingsInput::apns_use_sandbox>("apns_use_sandbox"),
    } };
    return spec;
}

// Carries no user id, since the command takes the owner from the session.
RecordFields const& record_fields(std::type_identity<RegisterPushDeviceInput>)
{
    static RecordFields const spec { "RegisterPushDeviceInput", {
        field<&RegisterPushDeviceInput::platform>("platform"),
        field<&RegisterPushDeviceInput::token>("token"),
        field<&RegisterPushDeviceInput::device_name>("device_name"),
    } };
    return spec;
}

// Names a user and no device; the command sends to every device that user has registered.
RecordFields const& record_fields(std::type_identity<SendPushInput>)
{
    static RecordFields const spec { "SendPushInput", {
        field<&SendPushInput::user_id>("user_id"),
        field<&SendPushInput::title>("title"),
        field<&SendPushInput::body>("body"),
    } };
    return spec;
}

// Names a platform and token instead of a user, so a test can reach a device that has no row.
RecordFields const& record_fields(std::type_identity<TestPushInput>)
{
    static RecordFields const spec { "TestPushInput", {
        field<&TestPushInput::platform>("platform"),
        field<&TestPushInput::token>("token"),
        field<&TestPushInput::title>("title"),
        field<&TestPushInput::body>("body"),
    } };
    return spec;
}

} // namespace hv
