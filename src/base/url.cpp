// Which texts are web addresses the system will link to, and percent decoding.
#include "base/url.h"

#include "base/ascii.h"

#include <algorithm>

namespace hv {

bool is_web_address(std::string_view text, WebAddressBytes bytes)
{
    std::size_t const scheme = ascii_istarts_with(text, "http://") ? 7 : ascii_istarts_with(text, "https://") ? 8 : 0;
    if (scheme == 0 || text.size() == scheme)
        return false;
    if (bytes == WebAddressBytes::any)
        return true;
    return std::none_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b == ' ' || is_control_byte(b);
    });
}

std::string percent_decode(std::string_view text, bool plus_is_space)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_digit_value(text[i + 1]);
            int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // With the loop's own step this passes all three bytes, so nothing is decoded
                // twice: "%2541" gives "%41", and "%2B" stays "+" even with `plus_is_space`.
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

} // namespace hv
