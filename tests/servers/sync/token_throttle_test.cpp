// The growing wait of failed checks and the bound on refusals waiting at
// once, on a clock the test turns.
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

    TokenThrottle make(TokenThrottle::Options options = {})
    {
        return TokenThrottle(options, [this] { return now; });
    }
};

} // namespace

TEST(TokenThrottle, EachFailureFromOneAddressWaitsTwiceAsLongUpToTheCeiling)
{
    Turned t;
    auto throttle = t.make({ .max_waiting_per_address = 100 });
    std::vector<Delay> waited;
    for (int i = 0; i < 8; ++i)
        waited.push_back(throttle.failed("192.0.2.7"));
    std::vector<Delay> expected { 250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms, 8000ms };
    EXPECT_EQ(waited, expected);

    // Another address has its own count; a passing check starts afresh.
    EXPECT_EQ(throttle.failed("192.0.2.8"), 250ms);
    throttle.passed("192.0.2.7");
    EXPECT_EQ(throttle.failed("192.0.2.7"), 250ms);

    // A quiet spell forgets the failures.
    EXPECT_EQ(throttle.failed("192.0.2.7"), 500ms);
    t.now += 15min;
    EXPECT_EQ(throttle.failed("192.0.2.7"), 250ms);
}

TEST(TokenThrottle, RefusalsWaitingAtOnceAreBoundedPerAddressAndOverall)
{
    Turned t;
    auto throttle = t.make({ .max_waiting_per_address = 2, .max_waiting = 3 });
    // Two refusals of one address wait (250 and 500 ms); a third check is
    // not admitted until the first is due, while another address still is.
    EXPECT_TRUE(throttle.admits("192.0.2.1"));
    throttle.failed("192.0.2.1");
    throttle.failed("192.0.2.1");
    EXPECT_FALSE(throttle.admits("192.0.2.1"));
    EXPECT_TRUE(throttle.admits("192.0.2.2"));
    t.now += 250ms;
    EXPECT_TRUE(throttle.admits("192.0.2.1"));
    EXPECT_EQ(throttle.waiting(), 1u);

    // Three waiting from anywhere fill the overall bound, a passing check
    // does not empty it (its refusals still wait), and time does.
    throttle.failed("192.0.2.2");
    throttle.failed("192.0.2.3");
    EXPECT_EQ(throttle.waiting(), 3u);
    EXPECT_FALSE(throttle.admits("198.51.100.9"));
    throttle.passed("192.0.2.3");
    EXPECT_FALSE(throttle.admits("198.51.100.9"));
    t.now += 250ms;
    EXPECT_TRUE(throttle.admits("198.51.100.9"));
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
    EXPECT_EQ(throttle.failed("2001:db8:1:2::20"), 500ms);
    EXPECT_EQ(throttle.tracked_addresses(), 1u);
}

TEST(TokenThrottle, TheTableStaysWithinItsBoundDroppingTheOldestFirst)
{
    Turned t;
    auto throttle = t.make({ .max_addresses = 3 });
    for (int i = 0; i < 3; ++i) {
        throttle.failed("198.51.100." + std::to_string(i));
        throttle.failed("198.51.100." + std::to_string(i));
        t.now += 1s;
    }
    for (int i = 10; i < 200; ++i) {
        throttle.failed("203.0.113." + std::to_string(i % 250));
        EXPECT_LE(throttle.tracked_addresses(), 3u);
    }
    // The oldest went first: the newest address still has its count.
    throttle.failed("203.0.113.199");
    EXPECT_EQ(throttle.failed("203.0.113.199"), 1000ms);
}
