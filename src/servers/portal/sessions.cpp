// The portal's session map and the reading of its cookie.
#include "servers/portal/sessions.h"

#include <algorithm>

namespace hv {

static constexpr char const* session_error = "Session error";

PortalSessions::PortalSessions(Clock clock, std::size_t capacity)
    : m_clock(std::move(clock))
    , m_capacity(std::max<std::size_t>(capacity, 1))
{
}

void PortalSessions::remove(Map& map, std::unordered_map<std::string, PortalSession>::iterator it)
{
    map.by_expiry.erase({ it->second.expires_at, it->first });
    map.by_token.erase(it);
}

Result<std::string> PortalSessions::open(User user)
{
    auto now = m_clock();
    auto token = new_uuid();
    auto map = m_map.lock();
    if (!map.ok())
        return Error { session_error };
    auto& m = *map.value();
    while (!m.by_expiry.empty()
        && (m.by_expiry.begin()->first < now || m.by_token.size() >= m_capacity))
        remove(m, m.by_token.find(m.by_expiry.begin()->second));
    auto expires_at = now + portal_session_lifetime;
    m.by_expiry.insert({ expires_at, token });
    m.by_token.emplace(token, PortalSession { std::move(user), expires_at });
    return token;
}

Result<std::optional<User>> PortalSessions::user_of(std::string_view token)
{
    auto now = m_clock();
    auto map = m_map.lock();
    if (!map.ok())
        return Error { session_error };
    auto& m = *map.value();
    auto it = m.by_token.find(std::string(token));
    if (it == m.by_token.end())
        return std::optional<User> {};
    if (it->second.expires_at < now) {
        remove(m, it);
        return std::optional<User> {};
    }
    return std::optional<User> { it->second.user };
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

std::size_t PortalSessions::size()
{
    auto map = m_map.lock();
    return map.ok() ? map.value()->by_token.size() : 0;
}

std::optional<std::string> session_cookie_token(std::string_view header)
{
    bool readable = std::all_of(header.begin(), header.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7e);
    });
    if (!readable)
        return std::nullopt;
    std::string_view const prefix = "halvorn_web_session=";
    while (true) {
        auto end = header.find(';');
        auto piece = header.substr(0, end);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (piece.starts_with(prefix))
            return std::string(piece.substr(prefix.size()));
        if (end == std::string_view::npos)
            return std::nullopt;
        header.remove_prefix(end + 1);
    }
}

} // namespace hv
