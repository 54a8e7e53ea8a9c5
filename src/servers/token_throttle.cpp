// The growing waits of failed checks of a secret, the crowd's wait, and the
// bound on refusals waiting at once for addresses under suspicion.
#include "servers/token_throttle.h"

#include "http/fair_share.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace hv {

// Accounts share the table with addresses under a prefix that no address
// text has.
static std::string account_key(std::string_view account) { return "account:" + std::string(account); }
// And an address with the account presented from it, apart by a byte no
// address or account text holds.
static std::string pair_key(std::string const& address_key, std::string_view account)
{
    return "pair:" + address_key + '\n' + std::string(account);
}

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
    while (!m_due.empty() && m_due.top().first <= now) {
        auto found = m_entries.find(m_due.top().second);
        m_due.pop();
        if (found != m_entries.end())
            forget_past(found->second, now);
    }
}

void TokenThrottle::forget_past(Entry& entry, Clock::time_point now)
{
    // Sorted, so the past ones are at the front.
    entry.due.erase(entry.due.begin(), std::upper_bound(entry.due.begin(), entry.due.end(), now));
    if (entry.sharing && entry.due.empty()) {
        entry.sharing = false;
        --m_sharing;
    }
}

void TokenThrottle::forget(Entries::iterator entry)
{
    if (entry->second.sharing)
        --m_sharing;
    m_entries.erase(entry);
}

bool TokenThrottle::suspect(Entries::iterator found, Clock::time_point now)
{
    auto& entry = found->second;
    forget_past(entry, now);
    // A minute for each failure counted, up to the time failures are kept.
    auto suspicion = std::min<Clock::duration>(m_options.suspect_for * entry.failures, m_options.forget_after);
    return !entry.due.empty() || (entry.failures > 0 && now - entry.last_failure < suspicion);
}

bool TokenThrottle::admits(std::string_view address, std::string_view account)
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    drop_past(now);
    auto key = throttle_key(address);
    auto found = m_entries.find(account.empty() ? key : pair_key(key, account));
    // One not in the table has no refusals waiting, and so its share.
    if (found == m_entries.end() || !suspect(found, now))
        return true;
    auto own = found->second.due.size();
    // A check that passed lately is the address's, whatever account it was.
    auto at_address = account.empty() ? found : m_entries.find(key);
    bool trusted = (at_address != m_entries.end() && now < at_address->second.trusted_until)
        || found->second.failures < m_options.few_failures;
    bool sharing = at_address != m_entries.end() && at_address->second.sharing;
    auto bound = trusted ? m_options.max_waiting
                         : http::share_of(m_options.max_waiting, m_sharing + (sharing ? 0 : 1));
    if (own >= bound)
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
    auto key = throttle_key(address);
    delay = std::max(delay, ladder(counted(key, now).failures, m_options.max_delay));
    // The pair last, by the same reasoning; its count only decides whether
    // the pair is under suspicion.
    std::string pair = account.empty() ? std::string() : pair_key(key, account);
    if (!account.empty())
        counted(pair, now);
    m_crowd = decayed(m_crowd, now - m_crowd_at, m_options.crowd_half_life) + 1;
    m_crowd_at = now;
    auto wait = m_wait(std::max(delay, crowd_delay(now)));
    if (wait.count() > 0) {
        auto due_at = now + wait;
        for (auto const* waiting : { &key, &pair }) {
            auto found = waiting->empty() ? m_entries.end() : m_entries.find(*waiting);
            if (found == m_entries.end())
                continue;
            // Later failures of one key never fall due before earlier ones.
            auto& due = found->second.due;
            due.push_back(std::max(now + wait, due.empty() ? now : due.back()));
            if (waiting == &key) {
                due_at = due.back();
                if (!found->second.sharing) {
                    found->second.sharing = true;
                    ++m_sharing;
                }
            }
        }
        m_due.push({ due_at, key });
    }
    return wait;
}

void TokenThrottle::passed(std::string_view address, std::string_view account)
{
    auto now = m_now();
    std::lock_guard lock(m_mutex);
    auto key = throttle_key(address);
    if (!account.empty()) {
        for (auto const& gone : { account_key(account), pair_key(key, account) })
            if (auto found = m_entries.find(gone); found != m_entries.end())
                forget(found);
    }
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
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        auto const& e = it->second;
        bool quiet = now - e.last_failure >= m_options.forget_after && now >= e.trusted_until
            && (e.due.empty() || e.due.back() <= now);
        auto next = std::next(it);
        if (quiet)
            forget(it);
        it = next;
    }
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
    m_floor = std::max(floor(now), victim->second.failures);
    m_floor_at = now;
    forget(victim);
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
