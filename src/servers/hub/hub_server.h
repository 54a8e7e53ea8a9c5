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
// request that carries a token of this instance (header "x-hub-token") and
// acts only for the pupil who checked in with it.
#pragma once

#include "servers/token_throttle.h"
#include "app/app_state.h"
#include "app/hub_pin.h"
#include "db/database.h"
#include "http/router.h"
#include "base/locked.h"
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace hv {

inline constexpr std::uint16_t hub_port = 8765;

// The request header that carries a pupil's join token.
inline constexpr char const* hub_token_header = "x-hub-token";

// A hand-in carries an attachment of up to 2 MiB as base64 (4 bytes for
// every 3) besides its text, inside a JSON body.
inline constexpr std::size_t hub_submit_body_limit = 4 * 1024 * 1024;

// One pupil checked in to the running instance.
struct HubPupil {
    std::string name; // as checked in, trimmed
};
// Keyed by the join token.
using HubPupilMap = std::unordered_map<std::string, HubPupil>;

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
    HubServerState(HubSession session, Database database, std::shared_ptr<TokenThrottle> throttle = {});

    HubSession session;
    Database db;
    // Never held together with the Database lock.
    std::shared_ptr<Locked<HubPupilMap>> pupils;
    // The PIN now, shared with the desktop's hub state.
    std::shared_ptr<HubPin> pin;
    // Slows down guessing of the PIN, per client address.
    std::shared_ptr<TokenThrottle> pin_throttle;
};

// The pupil whose token the request carries; none without a token of this
// instance. Fails only when the pupil table's lock is poisoned.
Result<std::optional<HubPupil>> pupil_of_request(HubServerState const&, http::Request const&);

// Every route of one instance: the pupil page, its service worker, the
// session's information, the check-in and the pupils' routes, with the
// cross-origin policy of the router.
http::Router hub_router(HubServerState const&);

struct HubServerOptions {
    std::string address = "0.0.0.0";
    // None: a throttle with the usual delays.
    std::shared_ptr<TokenThrottle> throttle = {};
};

// Fires the shutdown signal of the running instance, if any, and clears the
// session of `state`; `port` keeps its value. Returns at once: the listener
// is closed, and the instance finishes its requests in progress by itself.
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
