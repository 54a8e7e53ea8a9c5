// The UTC clock and the system's time text (RFC 3339).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 in UTC: "2026-12-15T04:06:11+00:00", with a fraction of 3, 6 or 9
// digits (the fewest that hold it exactly) only when it is not zero, and the
// offset always written "+00:00", never "Z".
std::string format_rfc3339(TimePoint t);
std::string now_rfc3339();
TimePoint now();

// Where a core reads the time, so that a test can set it; `now` unless a
// test says otherwise.
using Clock = std::function<TimePoint()>;

// Where lifetimes and waits are measured: a monotonic clock, which tests
// turn.
using ElapsedTime = std::chrono::steady_clock::time_point;
using ElapsedClock = std::function<ElapsedTime()>;

// Reads RFC 3339 text with any offset ("Z", "+02:00", "-05:30") and any
// fraction length; none when the text is not such a time.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

} // namespace hv
