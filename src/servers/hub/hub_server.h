// The class hub server: the local-network server that pupils open during a
// live class session. One instance serves one session; a new session means
// a new instance with a new state.
//
//     auto port = spawn_hub_server(hub, app.db, session);    // binds 0.0.0.0:8765
//     if (!port.ok())
//         return port.take_error();  // "Failed to bind hub port: Address already in use"
//
// Pupils check in with the session PIN and a name and receive a join token
// (a wrong PIN waits, and after a thousand the hub draws a new PIN, which
// the teacher's status shows); every "/api/student/" route answers only a
// request that carries a token of this instance (header "x-hub-token") while
// the session runs, and acts only for the pupil who checked in with it. The
// course's list of pupils is shown only to someone who has typed the PIN:
// the check-in without a name answers it, so that the page can offer the
// enrolled names to pick.
#pragma once

#include "servers/hub/check_ins.h"
#include "servers/token_throttle.h"
#include "features/assessment/submissions.h"
#include "app/app_state.h"
#include "app/hub_pin.h"
#include "db/database.h"
#include "http/router.h"
#include "base/locked.h"
#include "base/result.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hv {

inline constexpr std::uint16_t hub_port = 8765;

// The request header that carries a pupil's join token.
inline constexpr char const* hub_token_header = "x-hub-token";

// A hand-in carries an attachment of up to 2 MiB as base64 (4 bytes for
// every 3, line breaks allowed) besides its text, inside a JSON body.
inline constexpr std::size_t hub_submit_body_limit = 4 * 1024 * 1024;
static_assert(hub_submit_body_limit > max_attachment_text_length + 1024 * 1024);

// A check-in's name, trimmed, has at most this many characters; one session
// has at most this many places for pupils (one per name, see `CheckIns`).
inline constexpr std::size_t max_pupil_name_length = 100;
inline constexpr std::size_t max_check_ins = 500;

// The end of the session one instance serves. It comes when the teacher
// stops the class or starts another; from then on every pupil route answers
// 410, and pupils' pages that wait for it are told at once.
class SessionEnd {
public:
    // A page's wait is answered "not yet" after `patience`, well inside the
    // server's idle time, and asked again.
    explicit SessionEnd(std::chrono::milliseconds patience = std::chrono::seconds(25));
    ~SessionEnd();
    SessionEnd(SessionEnd const&) = delete;
    SessionEnd& operator=(SessionEnd const&) = delete;

    bool has_come() const;
    // How many pages wait now.
    std::size_t waiting() const;
    // Answers every waiting page; later calls do nothing.
    void come();
    // Answers `reply` with {"ended": true} once the end has come (at once
    // when it has), or {"ended": false} after the patience, on a timer
    // thread of this object's; never on the caller's thread while it waits.
    // 429 while `max_waiting` pages already wait.
    void wait(http::Reply reply);

    static constexpr std::size_t max_waiting = 4 * max_check_ins;

private:
    struct Waiting;
    void run();

    std::chrono::milliseconds m_patience;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Waiting> m_waiting;
    bool m_ended = false;
    bool m_closing = false;
    std::thread m_timer;
};

// The class session an instance serves, fixed for its life but for the
// PIN, which the instance replaces after too many wrong ones.
struct HubSession {
    std::string session_id;
    std::string course_id;
    std::string course_title;
    // The PIN the session starts with.
    std::string pin;
    std::optional<std::string> video_url;
};

// What the routes of one instance share; copies share the database, the
// pupils, the PIN and its throttle.
struct HubServerState {
    HubServerState(HubSession session, Database database, std::shared_ptr<TokenThrottle> throttle = {},
        std::shared_ptr<SessionEnd> end = {});

    HubSession session;
    Database db;
    // Never held together with the Database lock.
    std::shared_ptr<Locked<CheckIns>> pupils;
    // The PIN now, shared with the desktop's hub state.
    std::shared_ptr<HubPin> pin;
    // Slows down guessing of the PIN, per client address.
    std::shared_ptr<TokenThrottle> pin_throttle;
    std::shared_ptr<SessionEnd> end;
};

// The pupil whose token the request carries; none without a token of this
// instance. Fails only when the pupil table's lock is poisoned.
Result<std::optional<HubPupil>> pupil_of_request(HubServerState const&, http::Request const&);

// Every route of one instance: the pupil page, its service worker, the
// session's information, the check-in and the pupils' routes, with the
// cross-origin policy of the router.
http::Router hub_router(HubServerState const&);

// The PIN's throttle: the usual delays, and a few failures lately before an
// address is under suspicion, since a class often shares one address.
TokenThrottleOptions pin_throttle_options();

struct HubServerOptions {
    std::string address = "0.0.0.0";
    // None: a throttle with `pin_throttle_options()`.
    std::shared_ptr<TokenThrottle> throttle = {};
    // None: an end with the usual patience.
    std::shared_ptr<SessionEnd> end = {};
};

// Fires the shutdown signal of the running instance, if any, and clears the
// session of `state`; `port` keeps its value. Returns at once: the session's
// end is told to the pages that wait for it, the listener is closed, and the
// instance finishes its requests in progress by itself.
void stop_hub_server(HubState& state);

// Starts an instance for `session` on `state.port` (0: one of the system's
// choice, which `state.port` then records), stopping the running one first.
// The bind happens here, so a port that cannot be had is reported ("Failed
// to bind hub port: " and the system's text) and leaves `state` stopped. On
// success `state` is running with the session, the instance's signal and
// the PIN it checks against (the one object, so a new PIN shows at once).
// The caller holds the hub-state lock and may hold the Database lock:
// nothing here waits for a request.
Result<std::uint16_t> spawn_hub_server(HubState& state, Database db, HubSession session,
    HubServerOptions const& options = {});

} // namespace hv
