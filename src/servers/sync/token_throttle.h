// Slows down guessing of a secret that a request presents (the sync token,
// the class hub's PIN). Each failed check from one address is answered only
// after a delay, twice as long as the one before, up to a ceiling; the
// answer itself is the same as without the wait. A check that passes
// forgets the address's failures, and so does a quiet spell.
//
// The wait is the server's (`http::Response::delay`): a refusal waiting out
// its delay holds no thread. How many may wait at once is bounded, for one
// address and for all together; past a bound a request is answered 429 at
// once, before its secret is looked at, so that the quick answer tells
// nothing about the guess and a flood of guesses costs the server little.
//
//     if (!throttle.admits(request.peer_address))
//         return http::Response::empty(429);
//     if (!right(request))
//         return http::Response::empty(401).delayed_by(throttle.failed(request.peer_address));
//     throttle.passed(request.peer_address);
//
// Addresses are counted per host for IPv4 and per /64 network for IPv6 (one
// machine commonly holds a whole /64). The table holds at most
// `max_addresses` entries: past that, entries whose failures are forgotten
// go first, then the one that failed longest ago.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace hv {

struct TokenThrottleOptions {
    std::chrono::milliseconds first_delay { 250 };
    std::chrono::milliseconds max_delay { 8000 };
    // Failures older than this no longer count.
    std::chrono::seconds forget_after { 15 * 60 };
    std::size_t max_addresses = 4096;
    // Refusals that may wait out their delays at once, from one address and
    // from all of them.
    std::size_t max_waiting_per_address = 4;
    std::size_t max_waiting = 1024;
};

class TokenThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Delay = std::chrono::milliseconds;
    using Options = TokenThrottleOptions;

    // Tests hand in their own clock, and a function that is told each delay
    // and gives the wait to use instead (so that a test need not sit through
    // it); empty ones are the steady clock and the delay itself.
    explicit TokenThrottle(Options options = {}, std::function<Clock::time_point()> now = {},
        std::function<Delay(Delay)> wait = {});

    // Whether a check from `address` may be made now. False while the
    // address, or all addresses together, have as many refusals waiting as
    // the bounds allow: answer 429 at once, without checking.
    bool admits(std::string_view address);
    // Counts a failed check from `address`; the wait its refusal is to be
    // answered after, during which it counts as waiting.
    Delay failed(std::string_view address);
    // A passing check: the address starts afresh.
    void passed(std::string_view address);

    std::size_t tracked_addresses() const;
    // Refusals that are waiting out their delays now.
    std::size_t waiting();

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point last_failure;
        // When the address's waiting refusals are due, earliest first.
        std::deque<Clock::time_point> due;
    };
    using DueTimes = std::priority_queue<Clock::time_point, std::vector<Clock::time_point>, std::greater<>>;

    void make_room(Clock::time_point now);
    void drop_past(Clock::time_point now);

    Options m_options;
    std::function<Clock::time_point()> m_now;
    std::function<Delay(Delay)> m_wait;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    // Every waiting refusal's due time, whoever's entry it was.
    DueTimes m_due;
};

// The key an address is counted under: IPv4 (also when mapped into IPv6) as
// is, IPv6 as its /64 network; text that is no address stays as it is.
std::string throttle_key(std::string_view address);

} // namespace hv
