// Word-at-a-time byte tests shared by the JSON reader and writer.
#pragma once

#include <bit>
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

// The high bit of each of the eight bytes of `w` that is such a byte, and
// perhaps of some bytes after the first one. Each term is the classic "has a
// zero byte" test: its borrow can mark a byte above a true hit, never below,
// so the lowest bit set (the first byte in memory) is always one.
inline std::uint64_t string_special_bits(std::uint64_t w)
{
    std::uint64_t quote = w ^ (ones * '"');
    std::uint64_t backslash = w ^ (ones * '\\');
    return (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w)) & high_bits;
}

// The end of the run of bytes from `p` that a JSON string holds as they
// are: the first special byte, or `end`. The high bits of the run's bytes
// are gathered into `high`.
inline char const* skip_plain(char const* p, char const* end, std::uint64_t& high)
{
    while (end - p >= 8) {
        auto word = load8(p);
        auto hits = string_special_bits(word);
        if (hits != 0 && std::endian::native == std::endian::little) {
            auto plain = static_cast<unsigned>(std::countr_zero(hits)) / 8;
            high |= word & ((std::uint64_t(1) << (8 * plain)) - 1);
            return p + plain;
        }
        if (hits != 0)
            break;
        high |= word;
        p += 8;
    }
    while (p != end && !is_string_special(static_cast<unsigned char>(*p))) {
        high |= static_cast<unsigned char>(*p);
        ++p;
    }
    return p;
}

} // namespace hv::json::detail
