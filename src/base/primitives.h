// Small shared helpers: row identifiers, the UTC clock in the system's time
// text, bcrypt passwords, Unicode white-space trimming, ASCII letter case,
// control bytes, UTF-8 checks and repair, percent decoding, and the hash of
// a map looked up by text.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

// A random UUID version 4: 36 characters, lower case, hyphenated.
std::string new_uuid();

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC: "2026-12-15T04:06:11+00:00", with a fraction of 3, 6 or 9
// digits (the fewest that hold it exactly) only when it is not zero, and the
// offset always written "+00:00", never "Z".
std::string format_rfc3339(TimePoint t);
std::string now_rfc3339();
TimePoint now();

// Where a core reads the time, so that a test can set it; `now` unless a
// test says otherwise.
using Clock = std::function<TimePoint()>;

// Reads RFC 3339 text with any offset ("Z", "+02:00", "-05:30") and any
// fraction length; none when the text is not such a time.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// The one rule every password keeps, wherever it comes from: at least 6
// bytes ("Password must be at least 6 characters").
Result<Done> check_password_length(std::string_view password);

// bcrypt version 2b, cost 12. Only the first 72 bytes of a password count.
// Slow by design (a quarter of a second): never call it holding a lock.
Result<std::string> hash_password(std::string_view password);
// False for a wrong password and for a stored value that is not bcrypt text.
bool verify_password(std::string_view password, std::string const& stored_hash);

// Removes leading and trailing Unicode White_Space characters.
std::string_view trim(std::string_view text);

// Fixed notation with `decimals` digits after the point (none and no point
// for 0), rounded to the nearest: the numbers of the system's messages
// ("Score cannot exceed 3.0", "(67%)").
std::string format_fixed(double value, int decimals);

// Equal when the bytes are, ASCII letters compared without regard to case
// (the way protocol names, header names and file extensions compare).
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
// ASCII letters in lower case; every other byte as it is.
std::string ascii_lower(std::string_view text);

// The C0 controls and DEL, which no header, file name or one-line text may
// carry as they are.
constexpr bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Each maximal ill-formed subsequence replaced by one U+FFFD, as the
// Unicode Standard recommends and the URL and Encoding Standards decode.
std::string replace_invalid_utf8(std::string_view bytes);
// The full Unicode lower-case mapping of UTF-8 text ("İ" becomes "i̇", not
// only A to Z); bytes that are not UTF-8 become U+FFFD.
std::string lower_unicode(std::string_view text);
// The full Unicode upper-case mapping, likewise ("straße" becomes "STRASSE").
std::string upper_unicode(std::string_view text);

// The value of one hexadecimal digit of either case, or -1.
int hex_digit_value(char c);

// "%" with two hexadecimal digits becomes that byte; a "%" without them
// stays as it is. With `plus_is_space` (form-encoded text) "+" is a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// The hash of a map keyed by `std::string` that is looked up by any text
// (with `std::equal_to<>`), so that a lookup makes no string of its own.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
};

} // namespace hv
