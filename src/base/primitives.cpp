// Row identifiers, the clock, passwords, trimming and the byte-level text helpers.
#include "base/primitives.h"

#include <crypt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace hv {

std::string new_uuid()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

TimePoint now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

static constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
static constexpr std::int64_t seconds_per_day = 86400;

std::string format_rfc3339(TimePoint t)
{
    using namespace std::chrono;
    // Split into whole seconds before days: a day boundary near either end
    // of the range lies outside what nanoseconds in 64 bits can hold.
    auto count = t.time_since_epoch().count();
    auto secs = count / nanoseconds_per_second;
    auto nanos = count % nanoseconds_per_second;
    if (nanos < 0) {
        nanos += nanoseconds_per_second;
        --secs;
    }
    auto day_count = secs / seconds_per_day;
    auto second_of_day = secs % seconds_per_day;
    if (second_of_day < 0) {
        second_of_day += seconds_per_day;
        --day_count;
    }
    year_month_day ymd { sys_days { days { day_count } } };
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(second_of_day / 3600),
        static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60));
    std::string out(buf, n);
    if (nanos != 0) {
        char frac[32];
        if (nanos % 1000000 == 0)
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0)
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
        else
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    out += "+00:00";
    return out;
}

std::string now_rfc3339() { return format_rfc3339(now()); }

static bool read_digits(std::string_view s, std::size_t& pos, std::size_t count, int& out)
{
    if (pos + count > s.size())
        return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
}

static bool expect(std::string_view s, std::size_t& pos, char c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

// The one reader of RFC 3339 text, for every time the system stores or is
// sent. Every time a TimePoint holds is read exactly (digits of a fraction
// past the ninth are dropped); a time outside that range (time_range.h) is
// none, like any text that is no time.
std::optional<TimePoint> parse_rfc3339(std::string_view s)
{
    using namespace std::chrono;
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!read_digits(s, pos, 4, y) || !expect(s, pos, '-') || !read_digits(s, pos, 2, mo) || !expect(s, pos, '-')
        || !read_digits(s, pos, 2, d))
        return std::nullopt;
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' '))
        return std::nullopt;
    ++pos;
    if (!read_digits(s, pos, 2, h) || !expect(s, pos, ':') || !read_digits(s, pos, 2, mi) || !expect(s, pos, ':')
        || !read_digits(s, pos, 2, sec))
        return std::nullopt;
    year_month_day ymd { year { y }, month { static_cast<unsigned>(mo) }, day { static_cast<unsigned>(d) } };
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60)
        return std::nullopt;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (digits < 9)
                nanos = nanos * 10 + (s[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0)
            return std::nullopt;
        for (std::size_t i = digits; i < 9; ++i)
            nanos *= 10;
    }
    int offset_minutes = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!read_digits(s, pos, 2, oh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    // Counted in seconds first, then checked against the range of the type
    // (nanoseconds since 1970 in 64 bits: late 1677 to early 2262), so that a
    // time outside it is refused instead of wrapped into another.
    std::int64_t secs = std::int64_t(sys_days { ymd }.time_since_epoch().count()) * seconds_per_day + h * 3600
        + mi * 60 + sec - std::int64_t(offset_minutes) * 60;
    // The earliest times have whole seconds just before the range and a
    // fraction that brings them back into it.
    if (secs < 0 && nanos > 0) {
        ++secs;
        nanos -= nanoseconds_per_second;
    }
    std::int64_t whole = 0;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(secs, nanoseconds_per_second, &whole) || __builtin_add_overflow(whole, nanos, &total))
        return std::nullopt;
    return TimePoint(nanoseconds { total });
}

Result<Done> check_password_length(std::string_view password)
{
    if (password.size() < 6)
        return Error { "Password must be at least 6 characters" };
    return Done {};
}

Result<std::string> hash_password(std::string_view password)
{
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt {};
    if (!crypt_gensalt_rn("$2b$", 12, nullptr, 0, salt.data(), static_cast<int>(salt.size())))
        return Error { "failed to generate a password salt" };
    // bcrypt reads at most 72 bytes; cutting here also keeps a NUL inside a
    // longer password from mattering differently than it would to bcrypt.
    std::string key(password.substr(0, 72));
    crypt_data data {};
    char* out = crypt_rn(key.c_str(), salt.data(), &data, sizeof data);
    if (!out || out[0] == '*')
        return Error { "failed to hash the password" };
    return std::string(out);
}

bool verify_password(std::string_view password, std::string const& stored_hash)
{
    if (stored_hash.size() != 60 || stored_hash.rfind("$2", 0) != 0)
        return false;
    std::string key(password.substr(0, 72));
    crypt_data data {};
    char* out = crypt_rn(key.c_str(), stored_hash.c_str(), &data, sizeof data);
    if (!out || out[0] == '*')
        return false;
    // Compare without stopping at the first difference.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < stored_hash.size(); ++i)
        diff |= static_cast<unsigned char>(out[i] ^ stored_hash[i]);
    return diff == 0 && std::strlen(out) == stored_hash.size();
}

// Length of the UTF-8 White_Space character at the start of `s`, or 0.
static std::size_t space_at_start(std::string_view s)
{
    if (s.empty())
        return 0;
    auto b = static_cast<unsigned char>(s[0]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0d))
        return 1;
    auto is = [&](std::initializer_list<unsigned char> bytes) {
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
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        auto tail = s.substr(s.size() - len);
        if (space_at_start(tail) == len)
            return len;
    }
    return 0;
}

std::string_view trim(std::string_view text)
{
    while (auto n = space_at_start(text))
        text.remove_prefix(n);
    while (auto n = space_at_end(text))
        text.remove_suffix(n);
    return text;
}

std::string format_fixed(double value, int decimals)
{
    // 400 bytes hold the widest double in fixed notation.
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

static char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool ascii_iequals(std::string_view a, std::string_view b)
{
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

std::string lower_unicode(std::string_view text)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string upper_unicode(std::string_view text)
{
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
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
                i += 2;
                continue;
            }
        }
        out += plus_is_space && c == '+' ? ' ' : c;
    }
    return out;
}

} // namespace hv
