// Trimming and fixed-point numbers.
#include "base/text.h"

#include <cstdio>
#include <initializer_list>

namespace hv {

// Recognizes blanks by their UTF-8 bytes, strips them from both ends of a view, and prints doubles
// with fixed decimals. White_space_length looks only at the front of its text, so trimming the end
// hands it short tails instead. The trimmed view still points into the caller's bytes and lasts no
// longer than they do.
std::size_t white_space_length(std::string_view s)
{
    if (s.empty())
        return 0;
    auto b = static_cast<unsigned char>(s[0]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0d))
        return 1;
    auto is = [&](std::initializer_list<unsigned char> bytes) {
        // A character cut short by the end of the text counts as none, and no byte past the end is
        // read.
        if (s.size() < bytes.size())
            return false;
        std::size_t i = 0;
        for (auto x : bytes)
            if (static_cast<unsigned char>(s[i++]) != x)
                return false;
        return true;
    };
    if (is({ 0xc2, 0x85 }) || is({ 0xc2, 0xa0 }))
        return 2;
    if (is({ 0xe1, 0x9a, 0x80 }) || is({ 0xe2, 0x80, 0xa8 }) || is({ 0xe2, 0x80, 0xa9 }) || is({ 0xe2, 0x80, 0xaf })
        || is({ 0xe2, 0x81, 0x9f }) || is({ 0xe3, 0x80, 0x80 }))
        return 3;
    if (s.size() >= 3 && b == 0xe2 && static_cast<unsigned char>(s[1]) == 0x80) {
        auto c = static_cast<unsigned char>(s[2]);
        if (c >= 0x80 && c <= 0x8a) // U+2000..U+200A
            return 3;
    }
    return 0;
}

// Length of the UTF-8 White_Space character at the end of `s`, or 0.
static std::size_t space_at_end(std::string_view s)
{
    // The blank must fill the whole tail: after "a", the bytes E2 80 83 give 0 for lengths 1 and
    // 2, which start on a continuation byte, and match at 3.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        auto tail = s.substr(s.size() - len);
        if (white_space_length(tail) == len)
            return len;
    }
    return 0;
}

std::string_view trim(std::string_view text)
{
    while (auto n = white_space_length(text))
        text.remove_prefix(n);
    while (auto n = space_at_end(text))
        text.remove_suffix(n);
    return text;
}

std::string format_fixed(double value, int decimals)
{
    // 400 bytes hold the widest double in fixed notation.
    char text[400];
    // Output stops at 399 characters: the longest whole part with its sign takes 310, which leaves
    // room for the point and 88 decimals.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace hv
