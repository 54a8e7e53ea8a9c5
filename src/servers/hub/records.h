// Input records of the class hub. Each is read by the one record reader
// (records/record_reader.h), which holds the forms and the refusal texts; a
// field marked "may be left out" keeps its empty value when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv {

class RecordSpec;

struct StartHubInput {
    std::string course_id;
    std::optional<std::string> title;
    std::optional<bool> enable_video;
};
RecordSpec const& record_spec(std::type_identity<StartHubInput>);

} // namespace hv
