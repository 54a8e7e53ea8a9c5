// Bytes as protocols read them: ASCII letter case, control bytes, hex digits.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// Equal when the bytes are, ASCII letters compared without regard to case
// (the way protocol names, header names and file extensions compare).
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
// ASCII letters in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

// The C0 controls and DEL, which no header, file name or one-line text may
// carry as they are.
constexpr bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The value of one hexadecimal digit of either case, or -1.
int hex_digit_value(char c);

} // namespace hv
