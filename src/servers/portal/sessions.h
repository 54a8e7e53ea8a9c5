// The web portal's signed-in browsers: one session per sign-in, keyed by the
// random token that the cookie `halvorn_web_session` carries, valid for 24
// hours of elapsed time from sign-in (a monotonic clock: setting the wall
// clock neither lengthens nor shortens it; not renewed by use). The map is
// bounded: one account holds at most `per_account` sessions, its oldest
// going first, and when the whole map is full the oldest of all goes.
// Expired sessions are removed when they are next looked up and whenever a
// new one is made, not only refused. Held in memory only: a restart of the
// sync server signs everyone out.
#pragma once

#include "app/caller.h"
#include "base/clock.h"
#include "base/locked.h"
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace hv {

inline constexpr char const* portal_cookie_name = "halvorn_web_session";
inline constexpr std::chrono::seconds portal_session_lifetime { 86400 };

// One browser signed in: a copy of the user taken at sign-in, and the
// account's password hash as it was then. Changes to the user's name or
// e-mail do not reach a live session; a new password, another role or the
// account's removal end it (see `require_portal_role`).
struct PortalSession {
    User user;
    std::string password_hash;
    ElapsedTime expires_at;
};

class PortalSessions {
public:
    // Enough for every member of a large school signed in on a few devices,
    // and for one person on every machine of a school day.
    static constexpr std::size_t default_capacity = 20000;
    static constexpr std::size_t default_per_account = 16;

    explicit PortalSessions(ElapsedClock clock = std::chrono::steady_clock::now,
        std::size_t capacity = default_capacity, std::size_t per_account = default_per_account);

    // A new session for `user`, whose account held `password_hash` when the
    // password was checked, and its token (a random UUID version 4);
    // "Session error" when the map's lock is poisoned.
    Result<std::string> open(User user, std::string password_hash = {});
    // The session while it lasts (at its expiry time exactly it still
    // does); none for an unknown or expired token, an expired one being
    // removed. "Session error" when the lock is poisoned.
    Result<std::optional<PortalSession>> session_of(std::string_view token);
    // Removes the token's session, expired or not; a poisoned lock removes
    // nothing.
    void close(std::string_view token);
    // Removes every session of the account `user_id` that was not opened
    // with the stamp's role and password hash: all of them when the account
    // is gone (none given).
    void close_outdated(std::string const& user_id, std::optional<AccountStamp> const& stamp);
    // Sessions held, expired ones not yet removed included.
    std::size_t size();

private:
    struct Map {
        std::unordered_map<std::string, PortalSession> by_token;
        // Every session has the same lifetime, so the earliest expiry is the
        // oldest sign-in: expiry and eviction both take from the front.
        std::set<std::pair<ElapsedTime, std::string>> by_expiry;
        // Each account's tokens, oldest first.
        std::unordered_map<std::string, std::deque<std::string>> by_account;
    };
    static void remove(Map&, std::unordered_map<std::string, PortalSession>::iterator);

    ElapsedClock m_clock;
    std::size_t m_capacity;
    std::size_t m_per_account;
    Locked<Map> m_map;
};

// The token of the first piece of a Cookie header value named exactly
// `halvorn_web_session` (pieces split at ";", trimmed); none without one.
// A value holding a byte other than tab or 0x20-0x7E carries no token.
std::optional<std::string> session_cookie_token(std::string_view cookie_header);

} // namespace hv
