// Text as people type and read it: trimming, fixed-point numbers, and the
// hash of a map looked up by text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hv {

// Removes leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text);
// The length in bytes of the Unicode White_Space character (UTF-8) that
// `text` begins with; 0 when it begins with none.
std::size_t white_space_length(std::string_view text);

// Fixed notation with `decimals` digits after the point (none and no point
// for 0), rounded to the nearest: the numbers of the system's messages
// ("Score cannot exceed 3.0", "(67%)").
std::string format_fixed(double value, int decimals);

// The hash of a map keyed by `std::string` that is looked up by any text
// (with `std::equal_to<>`), so that a lookup makes no string of its own.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};

} // namespace hv
