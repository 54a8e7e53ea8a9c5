// The portal's session map and the reading of its cookie.
#include "servers/portal/sessions.h"
#include "base/uuid.h"

#include <algorithm>

namespace hv {

// Holds each session in three indexes, by token, by expiry and by account, and picks the session's
// token out of a Cookie header. `open` enters a session in all three and `remove` takes it out of
// all three, so they agree whenever the lock is free. The public methods take the lock themselves;
// `remove` expects it held. Reading the cookie touches no shared state.
static constexpr char const* session_error = "Session error";

// Both limits are at least 1: with a capacity of 0, `open` would look for an oldest session in an
// empty map.
PortalSessions::PortalSessions(ElapsedClock clock, std::size_t capacity, std::size_t per_account)
    : m_clock(std::move(clock))
    , m_capacity(std::max<std::size_t>(capacity, 1))
    , m_per_account(std::max<std::size_t>(per_account, 1))
{
}

// `it` must point at a session. Its entry goes last, because the other two indexes are found
// through its expiry time and user id.
void PortalSessions::remove(Map& map, std::unordered_map<std::string, PortalSession>::iterator it)
{
    map.by_expiry.erase({ it->second.expires_at, it->first });
    if (auto account = map.by_account.find(it->second.user.id); account != map.by_account.end()) {
        std::erase(account->second, it->first);
        // An account without sessions keeps no empty list behind.
        if (account->second.empty())
            map.by_account.erase(account);
    }
    map.by_token.erase(it);
}

Result<std::string> PortalSessions::open(User user, std::string password_hash)
{
    auto now = m_clock();
    auto token = new_uuid();
    auto map = m_map.lock();
    if (!map.ok())
        return Error { session_error, ErrorKind::internal };
    auto& m = *map.value();
    auto remove_oldest = [&] { remove(m, m.by_token.find(m.by_expiry.begin()->second)); };
    while (!m.by_expiry.empty() && m.by_expiry.begin()->first < now)
        remove_oldest();
    // One account signing in again and again pushes out only its own.
    for (auto mine = m.by_account.find(user.id); mine != m.by_account.end() && mine->second.size() >= m_per_account;
         mine = m.by_account.find(user.id))
        remove(m, m.by_token.find(mine->second.front()));
    // At 20000 of 20000 sessions one goes, and the new one makes it 20000 again.
    while (m.by_token.size() >= m_capacity)
        remove_oldest();
    auto expires_at = now + portal_session_lifetime;
    m.by_expiry.insert({ expires_at, token });
    m.by_account[user.id].push_back(token);
    // Comes last because it moves `user` away, whose id the line above still needs.
    m.by_token.emplace(token, PortalSession { std::move(user), std::move(password_hash), expires_at });
    return token;
}

Result<std::optional<PortalSession>> PortalSessions::session_of(std::string_view token)
{
    auto now = m_clock();
    auto map = m_map.lock();
    if (!map.ok())
        return Error { session_error, ErrorKind::internal };
    auto& m = *map.value();
    auto it = m.by_token.find(std::string(token));
    if (it == m.by_token.end())
        return std::optional<PortalSession> {};
    // A session opened at 1000 s expires at 87400 s: it is still found at 87400 and removed by a
    // lookup after that.
    if (it->second.expires_at < now) {
        remove(m, it);
        return std::optional<PortalSession> {};
    }
    // A copy, so the caller can go on using it after the lock is released, even if the session is
    // removed meanwhile.
    return std::optional<PortalSession> { it->second };
}

void PortalSessions::close(std::string_view token)
{
    auto map = m_map.lock();
    if (!map.ok())
        return;
    auto& m = *map.value();
    if (auto it = m.by_token.find(std::string(token)); it != m.by_token.end())
        remove(m, it);
}

void PortalSessions::close_outdated(std::string const& user_id, std::optional<AccountStamp> const& stamp)
{
    auto map = m_map.lock();
    if (!map.ok())
        return;
    auto& m = *map.value();
    auto account = m.by_account.find(user_id);
    if (account == m.by_account.end())
        return;
    // A copy, because `remove` erases from the account's own list and drops that list once it is
    // empty, which would break a loop over it.
    auto tokens = account->second;
    for (auto const& token : tokens) {
        auto it = m.by_token.find(token);
        if (it == m.by_token.end())
            continue;
        bool current
            = stamp && it->second.user.role == stamp->role && it->second.password_hash == stamp->password_hash;
        if (!current)
            remove(m, it);
    }
}

std::size_t PortalSessions::size()
{
    auto map = m_map.lock();
    return map.ok() ? map.value()->by_token.size() : 0;
}

std::optional<std::string> session_cookie_token(std::string_view header)
{
    // One such byte in another cookie's piece also leaves the whole header without a token.
    bool readable = std::all_of(header.begin(), header.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
    if (!readable)
        return std::nullopt;
    std::string_view const prefix = "halvorn_web_session=";
    while (true) {
        // Without a further ";" `end` is npos and the piece is all that remains, so the last piece
        // is tested before the loop gives up.
        auto end = header.find(';');
        auto piece = header.substr(0, end);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        // The prefix includes the "=", so a longer cookie name does not match. An empty value
        // gives an empty token, not none.
        if (piece.starts_with(prefix))
            return std::string(piece.substr(prefix.size()));
        if (end == std::string_view::npos)
            return std::nullopt;
        header.remove_prefix(end + 1);
    }
}

} // namespace hv
