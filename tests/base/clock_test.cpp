// The system's time text, and times near the ends of the range.
#include "base/clock.h"
#include "base/time_range.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace hv;
using namespace std::chrono;

// Runs fixed tables of instants and texts through format_rfc3339 and parse_rfc3339, mostly in both
// directions, so one table checks writer and reader against each other. The later tests take the
// same functions and shift_time to the two ends of a signed 64-bit nanosecond count, where
// arithmetic would otherwise overflow.
TEST(Rfc3339, FormatsFractionOnlyWhenNeeded)
{
    struct Case { char const* why; TimePoint t; char const* text; };
    auto base = sys_days { year { 2026 } / 12 / 15 } + hours { 4 } + minutes { 6 } + seconds { 11 };
    // The fraction grows in groups of three digits: none, then three for 120 ms, six for 120001
    // us, nine below that. Steps of 100 ns therefore still print nine digits, with the trailing
    // zeros kept.
    Case const cases[] = {
        { "whole second", base, "2026-12-15T04:06:11+00:00" },
        { "milliseconds", base + milliseconds { 120 }, "2026-12-15T04:06:11.120+00:00" },
        { "microseconds", base + microseconds { 120001 }, "2026-12-15T04:06:11.120001+00:00" },
        { "100 ns steps", base + nanoseconds { 123456700 }, "2026-12-15T04:06:11.123456700+00:00" },
        { "nanoseconds", base + nanoseconds { 1 }, "2026-12-15T04:06:11.000000001+00:00" },
        { "epoch", TimePoint {}, "1970-01-01T00:00:00+00:00" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(format_rfc3339(c.t), c.text);
        auto back = parse_rfc3339(c.text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.t);
    }
    // The first 19 characters are the date and time up to the seconds, so the search covers just
    // the fraction and offset: UTC is written as +00:00, not Z.
    EXPECT_EQ(now_rfc3339().substr(19).find('Z'), std::string::npos);
}

TEST(Rfc3339, ParsesOffsetsAndRefusesOtherText)
{
    auto utc = parse_rfc3339("2026-03-01T10:00:00Z");
    ASSERT_TRUE(utc);
    // The offset is subtracted: 12:30 at +02:30 is 10:00 UTC, and 05:00 at -05:00 is 10:00 too.
    EXPECT_EQ(parse_rfc3339("2026-03-01T12:30:00+02:30"), utc);
    EXPECT_EQ(parse_rfc3339("2026-03-01T05:00:00-05:00"), utc);
    for (char const* bad : { "", "2026-03-01", "2026-02-30T10:00:00Z", "2026-03-01T10:00:00", "2026-03-01T10:00:00+0200",
             "2026-03-01T10:00:00Zjunk", "2026-03-01T25:00:00Z", "2026-03-01T10:00:00.Z" }) {
        EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
    }
}

// The ends of the range a TimePoint holds (nanoseconds since 1970 in 64
// bits), and times beyond them, which must be refused rather than wrapped.
TEST(Rfc3339, ReadsEveryTimeOfTheRangeExactlyAndRefusesTimesBeyondIt)
{
    struct Case {
        char const* text;
        std::optional<std::int64_t> nanoseconds; // since 1970; none: refused
    };
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // The lowest instant lies inside second 43, so 43 without a fraction is out of range while
    // 43.145224192 is in it; the range can be judged only once fraction and offset are counted in.
    // For example, 00:00:00+00:13 is 23:47:00 UTC, 16.854775807 s before max. A tenth fraction
    // digit is dropped, not rounded.
    Case const cases[] = {
        { "1677-09-21T00:12:43.145224192Z", min },
        { "1677-09-21T00:12:43.145224191Z", std::nullopt },
        { "1677-09-21T00:12:43Z", std::nullopt },
        { "1677-09-21T00:12:44Z", min + 854775808 },
        { "2262-04-11T23:47:16.854775807Z", max },
        { "2262-04-11T23:47:16.854775808Z", std::nullopt },
        { "2262-04-11T23:47:17Z", std::nullopt },
        // The offset carries a time back into the range, or out of it.
        { "2262-04-12T00:00:00+00:13", max - 16854775807 },
        { "2262-04-11T23:47:16.854775807-00:01", std::nullopt },
        { "1677-09-20T23:59:59-23:59", min + 85575854775808 },
        { "1677-09-21T00:12:43.145224192+00:01", std::nullopt },
        { "2999-06-30T12:00:00+01:00", std::nullopt },
        { "9999-12-31T23:59:59Z", std::nullopt },
        { "0001-01-01T00:00:00Z", std::nullopt },
        { "0000-01-01T00:00:00+23:59", std::nullopt },
        { "1970-01-01T23:59:00+23:59", 0 },
        { "1969-12-31T00:01:00-23:59", 0 },
        { "1970-01-01T00:00:00.1Z", 100000000 },
        { "1970-01-01T00:00:00.123456789Z", 123456789 },
        { "1970-01-01T00:00:00.1234567891Z", 123456789 },
        { "1969-12-31T23:59:59.999999999Z", -1 },
        { "2026-03-01T10:00:00+24:00", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = parse_rfc3339(c.text);
        ASSERT_EQ(read.has_value(), c.nanoseconds.has_value());
        // A refused row has no value to read or write back.
        if (!read)
            continue;
        EXPECT_EQ(read->time_since_epoch().count(), *c.nanoseconds);
        // What is read writes back as a time that reads the same.
        EXPECT_EQ(parse_rfc3339(format_rfc3339(*read)), read);
    }
    EXPECT_EQ(format_rfc3339(TimePoint::min()), "1677-09-21T00:12:43.145224192+00:00");
    EXPECT_EQ(format_rfc3339(TimePoint::max()), "2262-04-11T23:47:16.854775807+00:00");
    // A whole second before 1970 has a negative count but still prints without a fraction.
    EXPECT_EQ(format_rfc3339(TimePoint(seconds { -1 })), "1969-12-31T23:59:59+00:00");
}

TEST(ShiftTime, StopsAtTheEndsOfTheRange)
{
    auto day = duration_cast<nanoseconds>(hours { 24 });
    EXPECT_EQ(shift_time(TimePoint {}, day), TimePoint(day));
    EXPECT_EQ(shift_time(TimePoint(day), -day), TimePoint {});
    // From half a day before the end, a full day would overshoot by twelve hours; the result is
    // the end itself.
    EXPECT_EQ(shift_time(TimePoint::max() - day / 2, day), TimePoint::max());
    EXPECT_EQ(shift_time(TimePoint::min() + day / 2, -day), TimePoint::min());
}
