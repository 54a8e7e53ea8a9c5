// The growing wait of failed sync-token checks.
#include "servers/sync/token_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <thread>

namespace hv {

TokenThrottle::TokenThrottle(Options options, std::function<Clock::time_point()> now, std::function<void(Delay)> sleep)
    : m_options(options)
    , m_now(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now))
    , m_sleep(sleep ? std::move(sleep) : [](Delay d) { std::this_thread::sleep_for(d); })
{
}

void TokenThrottle::failed(std::string_view address)
{
    // The lock is let go before the wait: one slow answer holds up nobody.
    m_sleep(record_failure(address));
}

void TokenThrottle::passed(std::string_view address)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(throttle_key(address));
}

TokenThrottle::Delay TokenThrottle::record_failure(std::string_view address)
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
        make_room(now);
        found = m_entries.emplace(std::move(key), Entry {}).first;
    }
    auto& entry = found->second;
    entry.failures = std::min(entry.failures + 1, 64u);
    entry.last_failure = now;
    // Doubling from the first delay, stopping at the ceiling.
    auto delay = m_options.first_delay;
    for (unsigned i = 1; i < entry.failures && delay < m_options.max_delay; ++i)
        delay *= 2;
    return std::min(delay, m_options.max_delay);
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
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return text;
    static constexpr std::array<unsigned char, 12> v4_mapped { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::equal(v4_mapped.begin(), v4_mapped.end(), bytes.begin())) {
        char v4[INET_ADDRSTRLEN] {};
        inet_ntop(AF_INET, bytes.data() + 12, v4, sizeof v4);
        return v4;
    }
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    char v6[INET6_ADDRSTRLEN] {};
    inet_ntop(AF_INET6, bytes.data(), v6, sizeof v6);
    return std::string(v6) + "/64";
}

} // namespace hv
