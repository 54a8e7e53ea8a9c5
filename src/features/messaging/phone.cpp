// Phone numbers for messaging.
#include "features/messaging/phone.h"

#include "features/settings/settings.h"

#include <cstdint>

namespace hv {

// Reduces typed phone numbers to ASCII digits and builds the international form and the comparison
// key from them. Normalising also looks at the original text, because a leading plus sign is lost
// once only digits remain. Matching ignores the country code setting and compares the last ten
// digits alone.
std::string digits_only(std::string_view text)
{
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    return digits;
}

// The code point that starts at `pos` and its length in bytes; a byte that
// starts no well-formed sequence reads as itself with length 1.
static std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t pos)
{
    auto b = static_cast<unsigned char>(s[pos]);
    // The high bits of the first byte give the length, as in UTF-8; 0 marks a byte that cannot
    // start a sequence.
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (length <= 1 || pos + length > s.size())
        return { b, 1 };
    // The shift keeps the payload bits of the first byte: for two bytes 0x7F >> 2 is 0x1F. The
    // bytes C2 A0 thus give 2, then (2 << 6) | 0x20 = 0xA0, a no-break space.
    std::uint32_t cp = b & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto next = static_cast<unsigned char>(s[pos + i]);
        if ((next & 0xC0) != 0x80)
            return { b, 1 };
        cp = (cp << 6) | (next & 0x3F);
    }
    return { cp, length };
}

static bool is_unicode_space(std::uint32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

static bool starts_with_plus(std::string_view phone)
{
    std::size_t pos = 0;
    while (pos < phone.size()) {
        auto [cp, length] = code_point_at(phone, pos);
        // The first character that is not white space decides; a plus sign further on does not
        // count.
        if (!is_unicode_space(cp))
            return phone[pos] == '+';
        pos += length;
    }
    return false;
}

std::optional<std::string> normalize_phone(std::string_view phone, std::string_view country_code)
{
    auto digits = digits_only(phone);
    if (digits.size() < 7)
        return std::nullopt;
    if (digits.size() < 10 || starts_with_plus(phone) || country_code == "0")
        return digits;
    return std::string(country_code) + digits;
}

std::string phone_match_key(std::string_view phone)
{
    auto digits = digits_only(phone);
    // Drops digits from the front: "440123456789" has 12, so two go and "0123456789" remains.
    if (digits.size() > 10)
        digits.erase(0, digits.size() - 10);
    return digits;
}

bool phones_match(std::string_view a, std::string_view b)
{
    auto key = phone_match_key(a);
    return !key.empty() && key == phone_match_key(b);
}

std::string load_country_code(db::Connection& conn)
{
    return read_stored_setting(conn, "whatsapp_country_code").value_or("1");
}

} // namespace hv
