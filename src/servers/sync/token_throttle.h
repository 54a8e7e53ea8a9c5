// Slows down guessing of the sync token. Each failed check from one address
// waits before it is answered, twice as long as the one before, up to a
// ceiling; the answer itself is the same as without the wait. A check that
// passes forgets the address's failures, and so does a quiet spell.
//
// Addresses are counted per host for IPv4 and per /64 network for IPv6 (one
// machine commonly holds a whole /64). The table holds at most
// `max_addresses` entries: past that, entries whose failures are forgotten
// go first, then the one that failed longest ago.
//
// The wait is a sleep of the answering thread, taken with no lock held, so
// other requests go on; the server has no way yet to answer later without
// holding a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hv {

struct TokenThrottleOptions {
    std::chrono::milliseconds first_delay { 250 };
    std::chrono::milliseconds max_delay { 8000 };
    // Failures older than this no longer count.
    std::chrono::seconds forget_after { 15 * 60 };
    std::size_t max_addresses = 4096;
};

class TokenThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Delay = std::chrono::milliseconds;
    using Options = TokenThrottleOptions;

    // Tests hand in their own clock and a sleep that only records; empty ones
    // are the steady clock and a sleep of the calling thread.
    explicit TokenThrottle(Options options = {}, std::function<Clock::time_point()> now = {},
        std::function<void(Delay)> sleep = {});

    // Counts a failed check from `address` and waits for its delay.
    void failed(std::string_view address);
    // A passing check: the address starts afresh.
    void passed(std::string_view address);

    // The delay that `failed` waits; counts the failure without waiting.
    Delay record_failure(std::string_view address);
    std::size_t tracked_addresses() const;

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point last_failure;
    };
    void make_room(Clock::time_point now);

    Options m_options;
    std::function<Clock::time_point()> m_now;
    std::function<void(Delay)> m_sleep;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

// The key an address is counted under: IPv4 (also when mapped into IPv6) as
// is, IPv6 as its /64 network; text that is no address stays as it is.
std::string throttle_key(std::string_view address);

} // namespace hv
