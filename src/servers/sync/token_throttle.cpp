// The growing wait of failed checks of a secret, and the bound on the
// refusals waiting at once.
#include "servers/sync/token_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace hv {

// Keeps a failure count and the due times of waiting refusals for each address key, and turns the
// count into a doubling wait. A caller asks admits first, then reports the outcome through failed
// or passed. A nonzero wait is recorded both in the address's entry and in a queue shared by all
// addresses, and admits holds each against its own limit. Past due times are dropped when a later
// call looks, so no timer runs. One mutex guards both the table and the queue.
TokenThrottle::TokenThrottle(Options options, std::function<Clock::time_point()> now, std::function<Delay(Delay)> wait)
    : m_options(options)
    , m_now(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now))
    , m_wait(wait ? std::move(wait) : [](Delay d) { return d; })
{
}

// Expects m_mutex to be held. The earliest time is on top, so the loop can stop at the first one
// still ahead.
void TokenThrottle::drop_past(Clock::time_point now)
{
    while (!m_due.empty() && m_due.top() <= now)
        m_due.pop();
}

bool TokenThrottle::admits(std::string_view address)
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    drop_past(now);
    if (m_due.size() >= m_options.max_waiting)
        return false;
    auto found = m_entries.find(throttle_key(address));
    if (found == m_entries.end())
        return true;
    auto& due = found->second.due;
    while (!due.empty() && due.front() <= now)
        due.pop_front();
    return due.size() < m_options.max_waiting_per_address;
}

void TokenThrottle::passed(std::string_view address)
{
    std::lock_guard lock(m_mutex);
    // Due times already in m_due stay, so this address's waiting refusals still count towards
    // max_waiting.
    m_entries.erase(throttle_key(address));
}

TokenThrottle::Delay TokenThrottle::failed(std::string_view address)
{
    auto now = m_now();
    auto key = throttle_key(address);
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(key);
    if (found != m_entries.end() && now - found->second.last_failure >= m_options.forget_after) {
        m_entries.erase(found);
        found = m_entries.end();
    }
    if (found == m_entries.end()) {
        // Must come before the insert: a fresh entry's last_failure is not set yet, so it could
        // itself be taken for the oldest.
        make_room(now);
        found = m_entries.emplace(std::move(key), Entry {}).first;
    }
    auto& entry = found->second;
    entry.failures = std::min(entry.failures + 1, 64u);
    entry.last_failure = now;
    // Doubling from the first delay, stopping at the ceiling.
    auto delay = m_options.first_delay;
    // With the default options the third failure doubles twice, to 1000 ms, and the sixth reaches
    // 8000 ms. The last doubling can overshoot other ceilings, hence the min below.
    for (unsigned i = 1; i < entry.failures && delay < m_options.max_delay; ++i)
        delay *= 2;
    auto wait = m_wait(std::min(delay, m_options.max_delay));
    if (wait.count() > 0) {
        // Later failures of one address never fall due before earlier ones.
        entry.due.push_back(std::max(now + wait, entry.due.empty() ? now : entry.due.back()));
        m_due.push(now + wait);
    }
    return wait;
}

std::size_t TokenThrottle::waiting()
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    drop_past(now);
    return m_due.size();
}

std::size_t TokenThrottle::tracked_addresses() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void TokenThrottle::make_room(Clock::time_point now)
{
    if (m_entries.size() < m_options.max_addresses)
        return;
    std::erase_if(m_entries, [&](auto const& e) { return now - e.second.last_failure >= m_options.forget_after; });
    // The empty check matters when max_addresses is 0: there would be no oldest entry to erase.
    if (m_entries.size() < m_options.max_addresses || m_entries.empty())
        return;
    auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
        [](auto const& a, auto const& b) { return a.second.last_failure < b.second.last_failure; });
    m_entries.erase(oldest);
}

std::string throttle_key(std::string_view address)
{
    std::string text(address);
    std::array<unsigned char, 16> bytes {};
    // Plain IPv4 text fails to parse as IPv6 and so leaves here unchanged.
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return text;
    static constexpr std::array<unsigned char, 12> v4_mapped { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::equal(v4_mapped.begin(), v4_mapped.end(), bytes.begin())) {
        char v4[INET_ADDRSTRLEN] {};
        inet_ntop(AF_INET, bytes.data() + 12, v4, sizeof v4);
        return v4;
    }
    // Clearing the last 8 bytes gives all hosts of one /64 the same key.
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    char v6[INET6_ADDRSTRLEN] {};
    inet_ntop(AF_INET6, bytes.data(), v6, sizeof v6);
    return std::string(v6) + "/64";
}

} // namespace hv
