// Input records of course materials and note capture. Each is read by the one record reader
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

struct CreateMaterialInput {
    std::string course_id;
    std::string title;
    std::string kind;
    std::string content;
};
RecordFields const& record_fields(std::type_identity<CreateMaterialInput>);

struct CreateCaptureSessionInput {
    std::string course_id;
    std::string title;
};
RecordFields const& record_fields(std::type_identity<CreateCaptureSessionInput>);

struct UpdateCaptureInkInput {
    std::string session_id;
    std::string ink_json;
    std::optional<std::string> preview_data_url;
};
RecordFields const& record_fields(std::type_identity<UpdateCaptureInkInput>);

} // namespace hv
