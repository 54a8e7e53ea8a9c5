// The growing wait of failed sync-token checks, on a clock the test turns.
#include "servers/sync/token_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hv;
using namespace std::chrono_literals;
using Delay = TokenThrottle::Delay;

namespace {

struct Turned {
    TokenThrottle::Clock::time_point now {};
    std::vector<Delay> slept;

    TokenThrottle make(TokenThrottle::Options options = {})
    {
        return TokenThrottle(options, [this] { return now; }, [this](Delay d) { slept.push_back(d); });
    }
};

} // namespace

TEST(TokenThrottle, EachFailureFromOneAddressWaitsTwiceAsLongUpToTheCeiling)
{
    Turned t;
    auto throttle = t.make();
    for (int i = 0; i < 8; ++i)
        throttle.failed("192.0.2.7");
    std::vector<Delay> expected { 250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms, 8000ms };
    EXPECT_EQ(t.slept, expected);

    // Another address has its own count; a passing check starts afresh.
    EXPECT_EQ(throttle.record_failure("192.0.2.8"), 250ms);
    throttle.passed("192.0.2.7");
    EXPECT_EQ(throttle.record_failure("192.0.2.7"), 250ms);

    // A quiet spell forgets the failures.
    EXPECT_EQ(throttle.record_failure("192.0.2.7"), 500ms);
    t.now += 15min;
    EXPECT_EQ(throttle.record_failure("192.0.2.7"), 250ms);
}

TEST(TokenThrottle, OneIpv6NetworkCountsAsOneAddress)
{
    struct Case {
        char const* address;
        char const* key;
    };
    Case const cases[] = {
        { "192.0.2.7", "192.0.2.7" },
        { "::ffff:192.0.2.7", "192.0.2.7" },
        { "2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64" },
        { "2001:db8:1:2:bbbb:cccc:dddd:eeee", "2001:db8:1:2::/64" },
        { "::1", "::/64" },
        { "not an address", "not an address" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(throttle_key(c.address), c.key);
    }
    Turned t;
    auto throttle = t.make();
    throttle.failed("2001:db8:1:2::10");
    throttle.failed("2001:db8:1:2::20");
    EXPECT_EQ(t.slept.back(), 500ms);
    EXPECT_EQ(throttle.tracked_addresses(), 1u);
}

TEST(TokenThrottle, TheTableStaysWithinItsBoundDroppingTheOldestFirst)
{
    Turned t;
    auto throttle = t.make({ .max_addresses = 3 });
    for (int i = 0; i < 3; ++i) {
        throttle.record_failure("198.51.100." + std::to_string(i));
        throttle.record_failure("198.51.100." + std::to_string(i));
        t.now += 1s;
    }
    for (int i = 10; i < 200; ++i) {
        throttle.record_failure("203.0.113." + std::to_string(i % 250));
        EXPECT_LE(throttle.tracked_addresses(), 3u);
    }
    // The oldest went first: the newest address still has its count.
    throttle.record_failure("203.0.113.199");
    EXPECT_EQ(throttle.record_failure("203.0.113.199"), 1000ms);
}
