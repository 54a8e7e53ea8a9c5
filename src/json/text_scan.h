// Word-at-a-time byte tests shared by the JSON reader and writer.
#pragma once

#include <cstdint>
#include <cstring>

namespace hv::json::detail {

inline constexpr std::uint64_t ones = 0x0101010101010101ull;
inline constexpr std::uint64_t high_bits = 0x8080808080808080ull;

inline std::uint64_t load8(char const* p)
{
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The bytes a JSON string cannot hold as they are: the double quote, the
// backslash and everything below 0x20.
inline bool is_string_special(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

// Whether any of the eight bytes of `w` is such a byte. Each term is the
// classic "has a zero byte" test, exact as a yes or no.
inline bool has_string_special(std::uint64_t w)
{
    std::uint64_t quote = w ^ (ones * '"');
    std::uint64_t backslash = w ^ (ones * '\\');
    std::uint64_t hits = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)
        | ((w - ones * 0x20) & ~w);
    return (hits & high_bits) != 0;
}

} // namespace hv::json::detail
