// Slows down guessing of a secret that a request presents (the sync token,
// the class hub's PIN, a portal password), and never refuses the right one
// because of others' failures.
//
// Every failed check is answered only after a wait; the answer itself is the
// same as without it. The wait doubles with each failure counted against a
// key (the client's address, and for a password also the account), from the
// first delay up to a ceiling. While failures pour in from everywhere at
// once, every wait is at least the crowd's, which climbs the same way with
// the failures of all keys together, up to a higher ceiling. A check that
// passes forgets its keys' failures, and so does a quiet spell. The wait is
// the server's (`http::Response::delay`): a refusal waiting out its delay
// holds a connection and a timer, never a thread, and the server's caps on
// connections bound how many there are.
//
// The right secret is looked at, and passes at once, from any address that
// has not failed lately, whatever else waits. An address that has (it is
// under suspicion) has its check made while it has fewer refusals waiting
// than its share of `max_waiting` (the fair share, http/fair_share.h, among
// the addresses with refusals waiting, itself included; at least one), and
// fewer than `max_waiting_per_address` where that is set; past that its
// request is busy: answered 429 without the secret being looked at, after
// the wait its next failure would have, so that the answer tells nothing of
// the guess and comes no sooner than a refusal. Without that bound a flood
// that sends its guesses side by side, or leaves without waiting for the
// answers, would have each guess checked as fast as it can send them; with
// it, a flood makes busy only the addresses that send it. An address where
// a check passed lately (a classroom behind one address, where one pupil
// mistypes) has all of `max_waiting` for its own refusals; so does one with
// fewer than `few_failures` failures lately.
//
//     if (!throttle.admits(address))
//         return http::Response::empty(429).delayed_by(throttle.busy_wait(address));
//     if (!right(request))
//         return http::Response::empty(401).delayed_by(throttle.failed(address));
//     throttle.passed(address);
//
// Addresses are counted per host for IPv4 and per /64 network for IPv6 (one
// machine commonly holds a whole /64). The table holds at most
// `max_addresses` keys (a whole IPv4 /16, in a few MiB). A key that must go
// to make room hands its failures on: a key that is not in the table starts
// from the most failures of the keys that went (until they would have been
// forgotten), so forgetting an address never restarts its wait. Keys under
// suspicion go last; one that went has no refusals waiting, so it has
// its share again, as a new address has.
#pragma once

#include <chrono>
#include <cstddef>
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
    // How long an address stays under suspicion after its last failure, for
    // each failure counted (at most `forget_after`): a pupil who mistyped
    // once is trusted again in a minute, an address that keeps guessing
    // stays under suspicion for as long as its failures count.
    std::chrono::seconds suspect_for { 60 };
    // How long an address whose check passed keeps a share of its own:
    // meanwhile only its own waiting refusals (`max_waiting` of them) make it
    // busy, not everyone's.
    std::chrono::seconds trust_for { 60 * 60 };
    // An address with fewer failures lately than this has a share of its
    // own too. Above 1 for a secret typed by people who share an address: in
    // a class behind one address where a pupil mistypes a few times before
    // anyone got in, the others' right PIN is still looked at whatever
    // floods the hub. Each of those failures counts and waits all the same,
    // so a guessing address has this many looked at before the bound of
    // everyone's applies.
    unsigned few_failures = 1;
    std::size_t max_addresses = 65536;
    // Refusals that may wait out their delays at once, shared by the
    // addresses under suspicion, before one is busy; and from that one
    // address (0: no bound of its own).
    std::size_t max_waiting = 16;
    std::size_t max_waiting_per_address = 0;
    // The crowd's wait: the first delay once this many failures have come
    // from everywhere lately, doubling with each doubling of them. Each
    // failure counts for half as much after every half-life.
    std::size_t crowd_step = 8;
    std::chrono::seconds crowd_half_life { 5 * 60 };
    std::chrono::milliseconds crowd_max_delay { 16000 };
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

    // Whether the secret a request from `address` presents may be looked at
    // now: always for an address that has not failed lately; for one that
    // has, while the bounds on waiting refusals allow. With an account (a
    // password), the address and that account are judged together, so that
    // a classmate's account from an address is not held back by another
    // account's failures from it.
    bool admits(std::string_view address, std::string_view account = {});
    // Counts a failed check from `address` (and against `account`, and the
    // two together, when given); the wait its refusal is to be answered
    // after, during which it counts as waiting.
    Delay failed(std::string_view address, std::string_view account = {});
    // A passing check: the address, the account and the two together start
    // afresh, and the address is trusted for a while.
    void passed(std::string_view address, std::string_view account = {});
    // The wait of a request that was not admitted: what a failure from the
    // address would wait now. Nothing is counted.
    Delay busy_wait(std::string_view address);

    std::size_t tracked_keys() const;
    // Refusals that are waiting out their delays now.
    std::size_t waiting();

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point last_failure;
        // When the key's waiting refusals are due, earliest first.
        std::vector<Clock::time_point> due;
        // An address's entry with refusals waiting, counted among the
        // addresses that share `max_waiting`.
        bool sharing = false;
        // Until when a check that passed lets the address count only its own.
        Clock::time_point trusted_until;
    };
    using Entries = std::unordered_map<std::string, Entry>;
    // Every waiting refusal: when it is due, and its address's key.
    using Due = std::pair<Clock::time_point, std::string>;
    using DueTimes = std::priority_queue<Due, std::vector<Due>, std::greater<>>;

    Delay ladder(unsigned failures, Delay ceiling) const;
    Delay crowd_delay(Clock::time_point now) const;
    unsigned floor(Clock::time_point now) const;
    bool suspect(Entries::iterator entry, Clock::time_point now);
    void forget_past(Entry& entry, Clock::time_point now);
    void forget(Entries::iterator entry);
    Entry& counted(std::string key, Clock::time_point now);
    void make_room(Clock::time_point now);
    void drop_past(Clock::time_point now);

    Options m_options;
    std::function<Clock::time_point()> m_now;
    std::function<Delay(Delay)> m_wait;
    mutable std::mutex m_mutex;
    Entries m_entries;
    // Every waiting refusal's due time, whoever's entry it was, and the
    // addresses with refusals waiting.
    DueTimes m_due;
    std::size_t m_sharing = 0;
    // The most failures of a key that had to go, and when the last went.
    unsigned m_floor = 0;
    Clock::time_point m_floor_at;
    // The crowd's failures, decayed to the moment of the last one.
    double m_crowd = 0;
    Clock::time_point m_crowd_at;
};

// The key an address is counted under: IPv4 (also when mapped into IPv6) as
// is, IPv6 as its /64 network; text that is no address stays as it is.
std::string throttle_key(std::string_view address);

} // namespace hv
