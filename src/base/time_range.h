// The range of times a TimePoint holds (nanoseconds since 1970 in 64 bits:
// 1677-09-21T00:12:43.145224192Z to 2262-04-11T23:47:16.854775807Z), and
// moving a time without leaving it. `parse_rfc3339` refuses a time outside
// the range, so each caller answers it with its own invalid-time text.
#pragma once

#include "base/clock.h"

#include <chrono>

namespace hv {

// `t` moved by `by`, held at the first or last time a TimePoint holds rather
// than wrapped past it: for a due time worked out from a stored one.
TimePoint shift_time(TimePoint t, std::chrono::nanoseconds by);

} // namespace hv
