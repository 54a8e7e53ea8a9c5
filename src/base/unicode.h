// UTF-8 checks and repair, and Unicode case mapping.
#pragma once

#include <string>
#include <string_view>

namespace hv {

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

} // namespace hv
