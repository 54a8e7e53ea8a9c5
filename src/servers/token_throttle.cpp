// The growing waits of failed checks of a secret, the crowd's wait, and the
// bound on refusals waiting at once for addresses under suspicion.
#include "servers/token_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace hv {

// Accounts share the table with addresses under a prefix that no address
// text has.
static std::string account_key(std::string_view account) { return "account:" + std::string(account); }

TokenThrottle::TokenThrottle(Options options, std::function<Clock::time_point()> now, std::function<Delay(Delay)> wait)
    : m_options(options)
    , m_now(now ? std::move(now) : std::function<Clock::time_point()>(Clock::now))
    , m_wait(wait ? std::move(wait) : [](Delay d) { return d; })
{
}

TokenThrottle::Delay TokenThrottle::ladder(unsigned failures, Delay ceiling) const
{
    if (failures == 0)
        return Delay {};
    // Doubling from the first delay, stopping at the ceiling.
    auto delay = m_options.first_delay;
    for (unsigned i = 1; i < failures && delay < ceiling; ++i)
        delay *= 2;
    return std::min(delay, ceiling);
}

// The crowd's failures as they stand at `now`.
static double decayed(double count, std::chrono::steady_clock::duration elapsed, std::chrono::seconds half_life)
{
    if (half_life.count() <= 0)
        return count;
    return count * std::exp2(-std::chrono::duration<double>(elapsed) / half_life);
}

TokenThrottle::Delay TokenThrottle::crowd_delay(Clock::time_point now) const
{
    auto count = decayed(m_crowd, now - m_crowd_at, m_options.crowd_half_life);
    auto step = double(std::max<std::size_t>(m_options.crowd_step, 1));
    if (count < step)
        return Delay {};
    return ladder(unsigned(std::floor(std::log2(count / step))) + 1, m_options.crowd_max_delay);
}

unsigned TokenThrottle::floor(Clock::time_point now) const
{
    return now - m_floor_at < m_options.forget_after ? m_floor : 0;
}

void TokenThrottle::drop_past(Clock::time_point now)
{
    while (!m_due.empty() && m_due.top() <= now)
        m_due.pop();
}

bool TokenThrottle::suspect(Entries::iterator found, Clock::time_point now)
{
    auto& entry = found->second;
    // Sorted, so the past ones are at the front.
    entry.due.erase(entry.due.begin(), std::upper_bound(entry.due.begin(), entry.due.end(), now));
    // A minute for each failure counted, up to the time failures are kept.
    auto suspicion = std::min<Clock::duration>(m_options.suspect_for * entry.failures, m_options.forget_after);
    return !entry.due.empty() || (entry.failures > 0 && now - entry.last_failure < suspicion);
}

bool TokenThrottle::admits(std::string_view address)
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    drop_past(now);
    auto found = m_entries.find(throttle_key(address));
    bool under_suspicion = found == m_entries.end() ? now < m_saturated_until : suspect(found, now);
    if (!under_suspicion)
        return true;
    auto own = found == m_entries.end() ? 0 : found->second.due.size();
    bool trusted = found != m_entries.end()
        && (now < found->second.trusted_until || found->second.failures < m_options.few_failures);
    if ((trusted ? own : m_due.size()) >= m_options.max_waiting)
        return false;
    return m_options.max_waiting_per_address == 0 || own < m_options.max_waiting_per_address;
}

TokenThrottle::Entry& TokenThrottle::counted(std::string key, Clock::time_point now)
{
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        make_room(now);
        Entry fresh;
        fresh.failures = floor(now);
        found = m_entries.emplace(std::move(key), std::move(fresh)).first;
    } else if (now - found->second.last_failure >= m_options.forget_after) {
        found->second.failures = floor(now);
    }
    auto& entry = found->second;
    entry.failures = std::min(entry.failures + 1, 64u);
    entry.last_failure = now;
    return entry;
}

TokenThrottle::Delay TokenThrottle::failed(std::string_view address, std::string_view account)
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    drop_past(now);
    // The account first: making room for the address may drop it, and it
    // needs nothing more once its wait is known.
    Delay delay {};
    if (!account.empty())
        delay = ladder(counted(account_key(account), now).failures, m_options.max_delay);
    auto& entry = counted(throttle_key(address), now);
    delay = std::max(delay, ladder(entry.failures, m_options.max_delay));
    m_crowd = decayed(m_crowd, now - m_crowd_at, m_options.crowd_half_life) + 1;
    m_crowd_at = now;
    auto wait = m_wait(std::max(delay, crowd_delay(now)));
    if (wait.count() > 0) {
        // Later failures of one address never fall due before earlier ones.
        entry.due.push_back(std::max(now + wait, entry.due.empty() ? now : entry.due.back()));
        m_due.push(now + wait);
    }
    return wait;
}

void TokenThrottle::passed(std::string_view address, std::string_view account)
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    if (!account.empty())
        m_entries.erase(account_key(account));
    auto key = throttle_key(address);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        make_room(now);
        found = m_entries.emplace(std::move(key), Entry {}).first;
    }
    // Its refusals still waiting keep counting against its own share.
    found->second.failures = 0;
    found->second.trusted_until = now + m_options.trust_for;
}

TokenThrottle::Delay TokenThrottle::busy_wait(std::string_view address)
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(throttle_key(address));
    unsigned failures = found == m_entries.end() || now - found->second.last_failure >= m_options.forget_after
        ? floor(now)
        : found->second.failures;
    return m_wait(std::max(ladder(failures + 1, m_options.max_delay), crowd_delay(now)));
}

std::size_t TokenThrottle::waiting()
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    drop_past(now);
    return m_due.size();
}

std::size_t TokenThrottle::tracked_keys() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void TokenThrottle::make_room(Clock::time_point now)
{
    if (m_entries.size() < m_options.max_addresses)
        return;
    // What a quiet spell forgot may go without a trace.
    std::erase_if(m_entries, [&](auto const& e) {
        return now - e.second.last_failure >= m_options.forget_after && now >= e.second.trusted_until
            && (e.second.due.empty() || e.second.due.back() <= now);
    });
    if (m_entries.size() < m_options.max_addresses || m_entries.empty())
        return;
    // Else the key that failed longest ago: a trusted one only when no other
    // is left, one under suspicion only when every key is.
    auto rank = [&](Entries::iterator it) { return suspect(it, now) ? 2 : now < it->second.trusted_until ? 1 : 0; };
    auto victim = m_entries.end();
    int victim_rank = 3;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        int r = rank(it);
        if (r < victim_rank || (r == victim_rank && it->second.last_failure < victim->second.last_failure)) {
            victim = it;
            victim_rank = r;
        }
    }
    if (victim_rank == 2)
        m_saturated_until = now + m_options.suspect_for;
    m_floor = std::max(floor(now), victim->second.failures);
    m_floor_at = now;
    m_entries.erase(victim);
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
