// The growing waits of failed checks, the crowd's wait, what a forgotten
// address hands on, and the bound on checks of addresses under suspicion,
// on a clock the test turns.
#include "servers/token_throttle.h"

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

std::string address(int i) { return "198.51." + std::to_string(i / 250) + "." + std::to_string(i % 250); }

} // namespace

TEST(TokenThrottle, EachFailureFromOneAddressWaitsTwiceAsLongUpToTheCeiling)
{
    Turned t;
    auto throttle = t.make();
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

TEST(TokenThrottle, AnAccountCountsItsFailuresFromEveryAddress)
{
    Turned t;
    auto throttle = t.make();
    // Each guess from a new address, all at one account: the account's own
    // count sets the wait. The right password from anywhere starts it afresh.
    std::vector<Delay> waited;
    for (int i = 0; i < 5; ++i)
        waited.push_back(throttle.failed(address(i), "ada@example.org"));
    std::vector<Delay> expected { 250ms, 500ms, 1000ms, 2000ms, 4000ms };
    EXPECT_EQ(waited, expected);
    EXPECT_EQ(throttle.failed(address(9), "bob@example.org"), 250ms);
    throttle.passed(address(10), "ada@example.org");
    EXPECT_EQ(throttle.failed(address(11), "ada@example.org"), 250ms);
}

TEST(TokenThrottle, FailuresFromEverywhereRaiseEveryWait)
{
    Turned t;
    auto throttle = t.make();
    // One failure from each of many addresses: each address's own count is
    // one, but the crowd's wait doubles with each doubling of them.
    struct Case {
        int failures;
        Delay wait;
    };
    Case const cases[] = { { 7, 250ms }, { 16, 500ms }, { 32, 1000ms }, { 128, 4000ms }, { 1024, 16000ms }, { 4000, 16000ms } };
    int sent = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.failures);
        Delay last {};
        while (sent < c.failures)
            last = throttle.failed(address(sent++));
        EXPECT_EQ(last, c.wait);
    }
    // The crowd calms down: each failure counts half after five minutes.
    t.now += 1h;
    EXPECT_EQ(throttle.failed("203.0.113.1"), 250ms);
}

TEST(TokenThrottle, AnAddressThatHadToGoHandsOnItsFailures)
{
    Turned t;
    auto throttle = t.make({ .max_addresses = 3 });
    // Three addresses fail five times each; the table holds only them.
    for (int i = 0; i < 3; ++i) {
        for (int n = 0; n < 5; ++n)
            throttle.failed(address(i));
        t.now += 2min;
    }
    // A new address pushes out the oldest, and it and every address after
    // start from the five failures of the one that went, not from the first
    // wait. The table stays within its bound.
    EXPECT_EQ(throttle.failed(address(3)), 8000ms);
    EXPECT_EQ(throttle.tracked_keys(), 3u);
    for (int i = 4; i < 100; ++i) {
        t.now += 1s;
        EXPECT_GE(throttle.failed(address(i)), 8000ms);
        EXPECT_LE(throttle.tracked_keys(), 3u);
    }
    // Once the keys that went would have been forgotten, so is what they
    // handed on.
    t.now += 16min;
    EXPECT_EQ(throttle.failed(address(500)), 250ms);
}

TEST(TokenThrottle, AnAddressThatHasNotFailedLatelyIsAlwaysAdmitted)
{
    Turned t;
    auto throttle = t.make({ .suspect_for = 60s, .max_waiting = 2 });
    // Two refusals wait, and the bound is reached.
    throttle.failed("192.0.2.1");
    throttle.failed("192.0.2.2");
    EXPECT_EQ(throttle.waiting(), 2u);
    struct Case {
        char const* why;
        char const* address;
        bool admitted;
    };
    Case const cases[] = {
        { "an address that never failed", "192.0.2.9", true },
        { "an address with a refusal waiting", "192.0.2.1", false },
        { "the same host written as mapped IPv4", "::ffff:192.0.2.2", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(throttle.admits(c.address), c.admitted);
    }
    // A busy answer waits what the address's next failure would wait.
    EXPECT_EQ(throttle.busy_wait("192.0.2.1"), 500ms);

    // Once the refusals are due the bound is free again. Another address
    // under suspicion with none of its own waiting still has its share: the
    // refusals of others make busy only the addresses they come from. The
    // addresses stay under suspicion a minute after their last failure, then
    // are admitted whatever waits.
    t.now += 250ms;
    EXPECT_TRUE(throttle.admits("192.0.2.1"));
    throttle.failed("192.0.2.1");
    throttle.failed("192.0.2.3");
    EXPECT_TRUE(throttle.admits("192.0.2.2"));
    throttle.failed("192.0.2.2");
    EXPECT_FALSE(throttle.admits("192.0.2.2"));
    t.now += 61s;
    throttle.failed("192.0.2.4");
    throttle.failed("192.0.2.5");
    EXPECT_TRUE(throttle.admits("192.0.2.2"));
    // A passing check lifts the suspicion at once.
    EXPECT_FALSE(throttle.admits("192.0.2.5"));
    throttle.passed("192.0.2.5");
    EXPECT_TRUE(throttle.admits("192.0.2.5"));
}

TEST(TokenThrottle, AnAddressWhereACheckPassedCountsOnlyItsOwnRefusals)
{
    Turned t;
    auto throttle = t.make({ .trust_for = 3600s, .max_waiting = 2 });
    // A class behind one address: one pupil got in, then one mistyped,
    // while two refusals of a flood elsewhere fill the bound.
    throttle.passed("192.0.2.50");
    throttle.failed("192.0.2.50");
    throttle.failed("198.51.100.1");
    throttle.failed("198.51.100.2");
    EXPECT_FALSE(throttle.admits("198.51.100.1"));
    EXPECT_TRUE(throttle.admits("192.0.2.50"));
    // Its own two waiting fill its share.
    throttle.failed("192.0.2.50");
    EXPECT_FALSE(throttle.admits("192.0.2.50"));
    // The trust runs out after an hour; suspicion after a minute.
    t.now += 30min;
    throttle.failed("192.0.2.50");
    throttle.failed("198.51.100.3");
    EXPECT_TRUE(throttle.admits("192.0.2.50"));
    t.now += 40min;
    throttle.failed("192.0.2.50");
    throttle.failed("198.51.100.4");
    EXPECT_FALSE(throttle.admits("192.0.2.50"));
}

TEST(TokenThrottle, AnAddressWithFewFailuresCountsOnlyItsOwnRefusals)
{
    Turned t;
    auto throttle = t.make({ .few_failures = 3, .max_waiting = 2 });
    // A flood elsewhere fills the bound.
    throttle.failed("198.51.100.1");
    throttle.failed("198.51.100.2");
    // A class behind one address, nobody in yet: two mistakes, both waiting,
    // and its checks are still made.
    throttle.failed("192.0.2.50");
    EXPECT_TRUE(throttle.admits("192.0.2.50"));
    throttle.failed("192.0.2.50");
    EXPECT_FALSE(throttle.admits("192.0.2.50")) << "its own two fill its share";
    t.now += 250ms;
    throttle.failed("198.51.100.1");
    throttle.failed("198.51.100.2");
    EXPECT_TRUE(throttle.admits("192.0.2.50"));
    // The third failure makes it an address under suspicion like any other:
    // of the bound it has its share, one of the two, with three addresses
    // waiting.
    throttle.failed("192.0.2.50");
    EXPECT_FALSE(throttle.admits("192.0.2.50"));
    // The failures wait as they would anyway.
    EXPECT_EQ(throttle.failed("192.0.2.60"), 250ms);
}

TEST(TokenThrottle, OneAddressMayHaveABoundOfItsOwn)
{
    Turned t;
    auto throttle = t.make({ .max_waiting = 100, .max_waiting_per_address = 2 });
    throttle.failed("192.0.2.1");
    EXPECT_TRUE(throttle.admits("192.0.2.1"));
    throttle.failed("192.0.2.1");
    EXPECT_FALSE(throttle.admits("192.0.2.1"));
    EXPECT_TRUE(throttle.admits("192.0.2.2"));
    t.now += 250ms;
    EXPECT_TRUE(throttle.admits("192.0.2.1"));
}

TEST(TokenThrottle, EveryAddressUnderSuspicionHasItsShareOfTheBound)
{
    Turned t;
    auto throttle = t.make({ .max_addresses = 4, .max_waiting = 4 });
    // One address alone may have all four waiting.
    for (int i = 0; i < 3; ++i)
        throttle.failed(address(0));
    EXPECT_TRUE(throttle.admits(address(0)));
    throttle.failed(address(0));
    EXPECT_FALSE(throttle.admits(address(0)));
    // A second is not busy for the first's refusals: each has two now.
    throttle.failed(address(1));
    EXPECT_TRUE(throttle.admits(address(1)));
    EXPECT_FALSE(throttle.admits(address(0)));
    throttle.failed(address(1));
    EXPECT_FALSE(throttle.admits(address(1)));
    // More addresses than the table holds fail at once: one has to go, with
    // its waiting refusals, and has its share again as a new address has,
    // one of the four with five waiting, no more.
    for (int i = 2; i < 5; ++i)
        throttle.failed(address(i));
    EXPECT_EQ(throttle.tracked_keys(), 4u);
    EXPECT_TRUE(throttle.admits("203.0.113.77"));
    throttle.failed("203.0.113.77");
    EXPECT_FALSE(throttle.admits("203.0.113.77"));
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
    EXPECT_EQ(throttle.tracked_keys(), 1u);
}

TEST(TokenThrottle, OneAccountsFailuresHoldBackNoOtherAccountFromTheSameAddress)
{
    Turned t;
    auto throttle = t.make({ .max_waiting = 16, .max_waiting_per_address = 4 });
    // One pupil behind a shared address keeps guessing at their account.
    for (int i = 0; i < 4; ++i)
        throttle.failed("192.0.2.50", "eve@example.org");
    struct Case {
        char const* why;
        char const* address;
        char const* account;
        bool admitted;
    };
    Case const cases[] = {
        { "the pupil's account, from there", "192.0.2.50", "eve@example.org", false },
        { "a classmate's account, from there", "192.0.2.50", "ada@example.org", true },
        { "the pupil's account, from elsewhere", "198.51.100.7", "eve@example.org", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(throttle.admits(c.address, c.account), c.admitted);
    }
    // The address's own count still sets the wait of a classmate's mistake.
    EXPECT_EQ(throttle.failed("192.0.2.50", "ada@example.org"), 4000ms);
    // A right password clears the pair.
    throttle.passed("192.0.2.50", "eve@example.org");
    EXPECT_TRUE(throttle.admits("192.0.2.50", "eve@example.org"));
}
