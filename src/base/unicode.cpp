// UTF-8 by hand; case mapping through ICU, the one file that sees it.
#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

namespace hv {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 with
// `bad` set to the length of its longest valid beginning (at least 1), which
// one U+FFFD stands for.
static std::size_t utf8_sequence(unsigned char const* s, std::size_t left, std::size_t& bad)
{
    unsigned char lead = s[0];
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= left || s[i] < low || s[i] > high) {
            bad = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

bool is_valid_utf8(std::string_view bytes)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    auto const* s = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, the common case, are passed over eight bytes at a time.
        if (bytes.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if (!(word & high_bits)) {
                i += 8;
                continue;
            }
        }
        std::size_t bad = 0;
        std::size_t length = utf8_sequence(s + i, bytes.size() - i, bad);
        if (!length)
            return false;
        i += length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 8);
    auto const* s = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t length = utf8_sequence(s + i, bytes.size() - i, bad);
        if (length) {
            out.append(bytes.data() + i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

// ICU's full case mapping in the root locale, UTF-8 in and out.
static std::string map_case(std::string_view text, bool upper)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (upper)
        unicode.toUpper(icu::Locale::getRoot());
    else
        unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string lower_unicode(std::string_view text) { return map_case(text, false); }

std::string upper_unicode(std::string_view text) { return map_case(text, true); }

} // namespace hv
