// The clock and the one writer and reader of the system's time text.
#include "base/clock.h"

#include <cstdint>
#include <cstdio>

namespace hv {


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

} // namespace hv
