// Bodies that only the web portal's routes take. Each is read by the one
// record reader (records/record_reader.h), which holds the forms and the
// refusal texts.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

namespace hv {

class RecordFields;

struct LoginBody {
    std::string email;
    std::string password;
};
RecordFields const& record_fields(std::type_identity<LoginBody>);

// Absent or null leaves a setting as it is.
struct SaveAdminSettingsInput {
    std::optional<std::string> public_base_url;
    std::optional<std::string> public_hub_path;
};
RecordFields const& record_fields(std::type_identity<SaveAdminSettingsInput>);

struct AnnouncementIdBody {
    std::string id;
};
RecordFields const& record_fields(std::type_identity<AnnouncementIdBody>);

struct MaterialIdBody {
    std::string material_id;
};
RecordFields const& record_fields(std::type_identity<MaterialIdBody>);

struct LabCompleteBody {
    std::string material_id;
};
RecordFields const& record_fields(std::type_identity<LabCompleteBody>);

// Absent, null or blank: the capture session's own title.
struct OptionalTitleBody {
    std::optional<std::string> title;
};
RecordFields const& record_fields(std::type_identity<OptionalTitleBody>);

} // namespace hv
