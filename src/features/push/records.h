// Input records of push notifications. Each is read by the one record reader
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

struct SavePushSettingsInput {
    bool enabled = false;
    std::string fcm_project_id;
    std::optional<std::string> fcm_service_account_json;
    std::string apns_key_id;
    std::string apns_team_id;
    std::string apns_bundle_id;
    std::optional<std::string> apns_private_key;
    bool apns_use_sandbox = false;
};
RecordFields const& record_fields(std::type_identity<SavePushSettingsInput>);

struct RegisterPushDeviceInput {
    std::string platform;
    std::string token;
    std::optional<std::string> device_name;
};
RecordFields const& record_fields(std::type_identity<RegisterPushDeviceInput>);

struct SendPushInput {
    std::string user_id;
    std::string title;
    std::string body;
};
RecordFields const& record_fields(std::type_identity<SendPushInput>);

struct TestPushInput {
    std::string platform;
    std::string token;
    std::string title;
    std::string body;
};
RecordFields const& record_fields(std::type_identity<TestPushInput>);

} // namespace hv
