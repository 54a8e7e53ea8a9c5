// Addresses as text: which the system will link to, and percent decoding.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// What a web address may hold after its scheme.
enum class WebAddressBytes {
    any,       // as the user typed it, blanks included
    printable, // no blank and no control byte anywhere
};

// An "http://" or "https://" address (the scheme in any letter case) with
// something after the scheme. The only addresses the system links, frames or
// hands to a browser, so that a "javascript:" or "file:" text never becomes
// one. `printable` is for an address used as it is where a blank or a line
// break would end it or change what it names.
bool is_web_address(std::string_view text, WebAddressBytes bytes = WebAddressBytes::any);

// "%" with two hexadecimal digits becomes that byte; a "%" without them
// stays as it is. With `plus_is_space` (form-encoded text) "+" is a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

} // namespace hv
