// ASCII letter case and hex digits.
#include "base/ascii.h"

#include <algorithm>

namespace hv {

// Folds only the bytes A to Z, without asking the locale, so the bytes of a multi-byte UTF-8
// character pass through unchanged; both comparisons and ascii_lower share this fold, and the
// prefix test leaves the comparing to ascii_iequals.
static char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool ascii_iequals(std::string_view a, std::string_view b)
{
    // Sizes first: std::equal reads as many bytes of b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_byte(x) == lower_byte(y); });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = lower_byte(c);
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace hv
