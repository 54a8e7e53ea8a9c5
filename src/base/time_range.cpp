// Moving a time within the range of the clock type.
#include "base/time_range.h"
#include "base/clock.h"

#include <cstdint>

namespace hv {

TimePoint shift_time(TimePoint t, std::chrono::nanoseconds by)
{
    std::int64_t moved = 0;
    if (__builtin_add_overflow(t.time_since_epoch().count(), by.count(), &moved))
        return by.count() > 0 ? TimePoint::max() : TimePoint::min();
    return TimePoint(std::chrono::nanoseconds { moved });
}

} // namespace hv
