// Input records of interface preferences. Each is read by the one record reader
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

struct UiPreferences {
    std::string school_name;
    std::string theme;
    std::string font_scale;
    std::string accent_color;
    std::string locale;
};
RecordFields const& record_fields(std::type_identity<UiPreferences>);

} // namespace hv
