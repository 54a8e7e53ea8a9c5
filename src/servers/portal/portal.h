// The web portal: the browser face of the system, served by the sync server
// in both programs. What its routes share (the state, the role gate, the
// answers) and `portal_router`, which the sync server starts its own router
// from.
//
// Every route reads its body or query first (refusals are plain text, before
// any session check), then passes the gate, then takes the Database lock (a
// route that only reads: a read connection beside it) and calls the same
// cores as the desktop commands, in the signed-in user's first school by
// name. Handlers run on the server's work pool, never on a thread that
// serves connections. Refusals are {"error": message}: 401 "Not logged
// in", 403 "Access denied", 500 "Session error" or "Database error", and
// the core's own message with the status of its kind (400 for a refusal).
#pragma once

#include "app/caller.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/work_pool.h"
#include "db/database.h"
#include "http/error_status.h"
#include "http/fair_share.h"
#include "http/router.h"
#include "json/json.h"
#include "json/pieces.h"
#include "servers/portal/sessions.h"
#include "servers/token_throttle.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace hv {

// What every portal route shares; copies share the handles.
struct PortalState {
    explicit PortalState(Database database, Clock clock = now,
        ElapsedClock elapsed = std::chrono::steady_clock::now);

    Database db;
    // Never held together with the Database lock.
    std::shared_ptr<PortalSessions> sessions;
    // Where sign-ins check passwords and new accounts hash theirs: bcrypt
    // costs a quarter of a second, which must hold neither the Database lock
    // nor a server thread. Nothing runs there but in a turn of
    // `password_turns` (see `run_password_work`).
    std::shared_ptr<WorkPool> passwords;
    // A place per thread of `passwords`, shared among the clients (the
    // address and the account a password is for) by the fair-share rule:
    // each waits in a queue of its own, and whoever failed or was turned
    // away lately goes after the others.
    http::FairShare password_turns;
    // Slows down the guessing of passwords, per client address and per
    // account (see `sign_in_throttle_options`).
    std::shared_ptr<TokenThrottle> sign_ins;
    // The clock of the cores whose rules turn on the time.
    Clock clock;
    // Where large answers are written before they are sent (see
    // `portal_streamed_read_route`); empty: the system's temporary folder.
    std::string temp_dir;
};

// Threads of the password pool: one per core, at most eight. Checks wait
// for one in their client's queue, of at most `password_queue_per_account`
// for one account from one address and `password_queue_per_address` for
// all of an address's (a class of forty behind one address at the bell
// fits); beyond that they are told to try again.
unsigned password_threads();
inline constexpr std::size_t password_queue_per_account = 8;
inline constexpr std::size_t password_queue_per_address = 64;
http::FairShareOptions password_turn_options();

// Runs `work` on the password pool in `client`'s turn, with the place it
// holds meanwhile (for telling whether the check failed or passed); `busy`
// instead when the client's queue is full, which counts as turned away.
void run_password_work(PortalState const&, http::FairClient client,
    std::function<void(http::FairShare::Place&)> work, std::function<void()> busy);
// The sign-in's throttle: besides the waits, an address that failed lately
// may have at most four refusals waiting before it is busy.
TokenThrottleOptions sign_in_throttle_options();

using Roles = std::initializer_list<Role>;

// The signed-in user of the request's session cookie (the first Cookie
// header decides) when their role is one of `roles`; else the refusal. A
// session whose account has since got a new password or another role, or
// is gone, has ended: it and the account's other outdated sessions are
// removed, and the answer is 401 "Not logged in".
std::variant<User, http::Response> require_portal_role(PortalState const&, http::Request const&, Roles roles);

// 200 with the JSON of a value; an empty 200 for Done.
template<class T>
http::Response portal_answer(T const& value)
{
    if constexpr (std::is_same_v<T, Done>)
        return http::Response::empty(200);
    else
        return http::Response::json(200, json::to_text(value));
}

// A route's result as its answer: a finished Response as it is; a Result
// as {"error": message} with the status of its kind for a failure (400 for
// a refusal, see `http::status_of`), else 200 with its JSON.
template<class R>
http::Response portal_result(R result)
{
    if constexpr (std::is_same_v<R, http::Response>) {
        return result;
    } else {
        if (!result.ok())
            return http::error_answer(result.failure());
        return portal_answer(result.value());
    }
}

// The road of a protected route that writes: the gate, the Database lock
// (500 "Database error" when poisoned), then `work(conn, user)` under it.
// The work answers a Result or a finished Response (see `portal_result`).
// The lock is released before the answer is built.
template<class F>
http::Response portal_route(PortalState const& state, http::Request const& request, Roles roles, F work)
{
    auto gate = require_portal_role(state, request, roles);
    if (auto* refusal = std::get_if<http::Response>(&gate))
        return std::move(*refusal);
    auto db = state.db.lock();
    if (!db.ok())
        return http::Response::json_error(500, "Database error");
    auto result = work(db->conn(), std::get<User>(std::move(gate)));
    db->unlock();
    return portal_result(std::move(result));
}

// The road of a protected route that only reads: the gate, then
// `work(conn, user)` on a read connection beside the Database lock, so that
// reads run side by side and wait for no command or import. The work gets
// the connection as a `db::ReadConnection`: a write in it does not compile. One read
// transaction holds all of its statements, so that each sees the same last
// commit. The work answers a Result; refusals and answers as `portal_route`.
template<class F>
http::Response portal_read_route(PortalState const& state, http::Request const& request, Roles roles, F work)
{
    auto gate = require_portal_role(state, request, roles);
    if (auto* refusal = std::get_if<http::Response>(&gate))
        return std::move(*refusal);
    auto db = state.db.read();
    if (!db.ok())
        return http::Response::json_error(500, "Database error");
    auto result = db::in_read_transaction(db->conn(), [&] { return work(db->conn(), std::get<User>(std::move(gate))); });
    return portal_result(std::move(result));
}

// The answer of `write(conn, writer, send)`, which writes its JSON as it
// reads it, from one read transaction on a read connection beside the
// Database lock, handing it on in pieces to an owner-only file in the
// temporary folder; the file is sent once the reading is done and the read
// connection given back, so a slow client holds up no reader. The answer
// is thus never in memory whole: at most a piece of it, and after one of
// some size the allocator hands the freed memory back to the system. A
// refusal or failure answers as `portal_result` does, never a cut answer;
// the file cannot be written: 503 (a full disk) or 500 "Could not write
// the answer".
http::Response streamed_read_answer(PortalState const&,
    std::function<Result<Done>(db::ReadConnection&, json::Writer&, json::PieceSink const&)> const& write);

// The road of a protected route that only reads and may answer much: the
// gate, then `work(conn, user, writer, send)` as `streamed_read_answer`
// runs it.
template<class F>
http::Response portal_streamed_read_route(PortalState const& state, http::Request const& request, Roles roles, F work)
{
    auto gate = require_portal_role(state, request, roles);
    if (auto* refusal = std::get_if<http::Response>(&gate))
        return std::move(*refusal);
    return streamed_read_answer(state, [&](db::ReadConnection& conn, json::Writer& w, json::PieceSink const& send) {
        return work(conn, std::get<User>(std::move(gate)), w, send);
    });
}

// Whether the request came over HTTPS: a proxy's forwarded protocol, or a
// public base address that is an https one. The session cookie is Secure
// then, and only then, so a sign-in on a plain-HTTP LAN address still works.
bool arrived_over_https(db::Connection&, http::Request const&);

// Every route of the portal, over `state`.
http::Router portal_router(PortalState const& state);

// The parts of the portal router, for `portal_router`.
void add_admin_routes(http::Router&, PortalState const&);
void add_teacher_routes(http::Router&, PortalState const&);
void add_lecture_routes(http::Router&, PortalState const&);
void add_family_routes(http::Router&, PortalState const&);
void add_capture_routes(http::Router&, PortalState const&);
// "/", "/portal" and "/notes/pad".
void add_page_routes(http::Router&);

// The most a save of the handwriting pad may send: the whole drawing and a
// full-size preview image together.
inline constexpr std::size_t capture_body_limit = std::size_t { 2 } << 20;

} // namespace hv
