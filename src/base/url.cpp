// Which texts are web addresses the system will link to.
#include "base/url.h"

#include "base/primitives.h"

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

} // namespace hv
