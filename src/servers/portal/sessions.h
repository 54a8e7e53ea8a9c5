// The web portal's signed-in browsers: one session per sign-in, keyed by the
// random token that the cookie `halvorn_web_session` carries, valid for 24
// hours from sign-in (not renewed by use). The map is bounded: when it is
// full, the oldest session goes first. Expired sessions are removed when
// they are next looked up and whenever a new one is made, not only refused.
// Held in memory only: a restart of the sync server signs everyone out.
#pragma once

#include "app/caller.h"
#include "base/locked.h"
#include "base/primitives.h"
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace hv {

inline constexpr char const* portal_cookie_name = "halvorn_web_session";
inline constexpr std::chrono::seconds portal_session_lifetime { 86400 };

// One browser signed in: a copy of the user taken at sign-in. Later changes
// to the user's row do not reach a live session.
struct PortalSession {
    User user;
    TimePoint expires_at;
};

class PortalSessions {
public:
    // Enough for every member of a large school signed in on a few devices.
    static constexpr std::size_t default_capacity = 20000;

    explicit PortalSessions(Clock clock = now, std::size_t capacity = default_capacity);

    // A new session for `user` and its token (a random UUID version 4);
    // "Session error" when the map's lock is poisoned.
    Result<std::string> open(User user);
    // The session's user while it lasts (at its expiry time exactly it still
    // does); none for an unknown or expired token, an expired one being
    // removed. "Session error" when the lock is poisoned.
    Result<std::optional<User>> user_of(std::string_view token);
    // Removes the token's session, expired or not; a poisoned lock removes
    // nothing.
    void close(std::string_view token);
    // Sessions held, expired ones not yet removed included.
    std::size_t size();

private:
    struct Map {
        std::unordered_map<std::string, PortalSession> by_token;
        // Every session has the same lifetime, so the earliest expiry is the
        // oldest sign-in: expiry and eviction both take from the front.
        std::set<std::pair<TimePoint, std::string>> by_expiry;
    };
    static void remove(Map&, std::unordered_map<std::string, PortalSession>::iterator);

    Clock m_clock;
    std::size_t m_capacity;
    Locked<Map> m_map;
};

// The token of the first piece of a Cookie header value named exactly
// `halvorn_web_session` (pieces split at ";", trimmed); none without one.
// A value holding a byte other than tab or 0x20-0x7E carries no token.
std::optional<std::string> session_cookie_token(std::string_view cookie_header);

} // namespace hv
