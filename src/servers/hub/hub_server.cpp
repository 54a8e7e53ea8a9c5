// The class hub server: its router state, the page, the service worker, the
// session's information, the check-in, and one instance's start and stop.
#include "servers/hub/hub_server.h"

#include "servers/favicon.h"
#include "servers/hub/pupil_routes.h"
#include "servers/hub/records.h"
#include "assets/assets.h"
#include "http/json_body.h"
#include "http/server.h"
#include "json/json.h"
#include "base/primitives.h"
#include "base/secure_random.h"

#include <chrono>
#include <utility>

namespace hv::assets {
// The files of pages/, embedded at build time.
AssetTable hub_pages();
}

namespace hv {

HubServerState::HubServerState(HubSession hub_session, Database database, std::shared_ptr<TokenThrottle> throttle)
    : session(std::move(hub_session))
    , db(std::move(database))
    , pupils(std::make_shared<Locked<HubPupilMap>>())
    , pin(std::make_shared<HubPin>(session.pin))
    , pin_throttle(throttle ? std::move(throttle) : std::make_shared<TokenThrottle>())
{
}

Result<std::optional<HubPupil>> pupil_of_request(HubServerState const& state, http::Request const& request)
{
    auto token = request.header(hub_token_header);
    if (!token || token->empty())
        return std::optional<HubPupil> {};
    HV_TRY(auto pupils, state.pupils->lock());
    auto found = pupils->find(std::string(*token));
    if (found == pupils->end())
        return std::optional<HubPupil> {};
    return std::optional<HubPupil> { found->second };
}

// The embedded file, decompressed once; none when the build lacks it.
static http::Response fixed_page(std::string_view key, char const* content_type)
{
    auto text = assets::embedded_file(assets::hub_pages(), key);
    if (!text.ok())
        return http::Response::empty(500);
    http::Response answer;
    answer.content_type = content_type;
    answer.body = std::move(text).value();
    return answer;
}

static http::Response hub_student_page(http::Request const&)
{
    static http::Response const page = fixed_page("/student.html", http::html_content_type);
    return page;
}

static http::Response hub_service_worker(http::Request const&)
{
    static http::Response const script = fixed_page("/sw.js", http::javascript_content_type);
    return script;
}

static http::Response hub_info(HubServerState const& state)
{
    json::Writer w;
    w.begin_object();
    json::field(w, "course_title", state.session.course_title);
    json::field(w, "session_id", state.session.session_id);
    json::field(w, "requires_pin", true);
    json::field(w, "video_url", state.session.video_url);
    w.end_object();
    return http::Response::json(200, w.take());
}

// After the PIN has been replaced, the session's row holds the new one too
// (the sessions list shows it). The PIN is read under the Database lock, so
// of two renewals close together the later one is what stays.
static void store_renewed_pin(HubServerState const& state)
{
    auto db = state.db.lock();
    if (!db.ok())
        return;
    (void)db->conn().execute("UPDATE class_sessions SET pin = ?1 WHERE id = ?2",
        { state.pin->current(), state.session.session_id });
}

// A check-in writes its attendance row and hands the pupil a token of their
// own, which the pupils' routes then require. Every PIN is looked at (so the
// right one is admitted at once, whatever floods the hub) unless the
// client's address failed lately while too many refusals wait: that
// check-in is answered 429 unlooked at. Both refusals wait the throttle's
// wait, and a wrong PIN counts towards the PIN's renewal.
static http::Response hub_join(HubServerState const& state, http::Request const& request, JoinRequest const& body)
{
    auto name = std::string(trim(body.name));
    if (name.empty())
        return http::Response::empty(400);
    auto& throttle = *state.pin_throttle;
    if (!throttle.admits(request.peer_address))
        return http::Response::empty(429).delayed_by(throttle.busy_wait(request.peer_address));
    auto checked = state.pin->check(body.pin);
    if (!checked.ok())
        return http::Response::empty(500);
    if (checked->renewed)
        store_renewed_pin(state);
    if (!checked->right)
        return http::Response::empty(401).delayed_by(throttle.failed(request.peer_address));
    throttle.passed(request.peer_address);
    auto token = random_hex_token(32);
    if (!token.ok())
        return http::Response::empty(500);
    auto joined_at = now_rfc3339();
    {
        auto db = state.db.lock();
        if (!db.ok())
            return http::Response::empty(500);
        auto inserted = db->conn().execute("INSERT INTO attendance (id, session_id, student_name, joined_at)\n"
                                           "VALUES (?1, ?2, ?3, ?4)",
            { new_uuid(), state.session.session_id, name, joined_at });
        if (!inserted.ok())
            return http::Response::empty(500);
    }
    {
        auto pupils = state.pupils->lock();
        if (!pupils.ok())
            return http::Response::empty(500);
        (*pupils)->emplace(token.value(), HubPupil { name });
    }
    json::Writer w;
    w.begin_object();
    json::field(w, "session_id", state.session.session_id);
    json::field(w, "course_title", state.session.course_title);
    json::field(w, "message", "Welcome, " + name + "! You are checked in.");
    json::field(w, "token", token.value());
    w.end_object();
    return http::Response::json(200, w.take());
}

http::Router hub_router(HubServerState const& state)
{
    http::Router router;
    // Answers from memory, on the thread that reads the request.
    auto const quick = http::quick_route();
    router.get("/", hub_student_page, quick);
    router.get("/student", hub_student_page, quick);
    router.get("/sw.js", hub_service_worker, quick);
    router.get("/api/hub/info", [state](http::Request const&) { return hub_info(state); }, quick);
    add_favicon_route(router);
    router.route_json<JoinRequest>("POST", "/api/hub/join", http::record_body_reader<JoinRequest>(),
        [state](http::Request const& request, JoinRequest body) { return hub_join(state, request, body); });
    add_pupil_routes(router, state);
    return router;
}

void stop_hub_server(HubState& state)
{
    if (auto signal = std::exchange(state.shutdown, std::nullopt); signal && *signal)
        (*signal)();
    state.running = false;
    state.session_id.reset();
    state.course_id.reset();
    state.course_title.reset();
    state.pin.reset();
    state.video_url.reset();
}

Result<std::uint16_t> spawn_hub_server(HubState& state, Database db, HubSession session,
    HubServerOptions const& options)
{
    // Fired rather than dropped: dropping stops in place, which would wait
    // for requests that may themselves wait for the caller's Database lock.
    stop_hub_server(state);

    http::ServerOptions server;
    server.address = options.address;
    server.port = state.port;
    // A hand-in from a phone on a slow network may take a while to arrive.
    server.stop_timeout = std::chrono::minutes(2);
    HubServerState served(session, std::move(db), options.throttle);
    auto pin = served.pin;
    auto running = http::start_server(hub_router(served), server);
    if (!running.ok())
        return Error { "Failed to bind hub port: " + running.error() };
    auto port = running->port();
    state.shutdown = http::shutdown_signal(std::move(running).value());
    state.running = true;
    state.port = port;
    state.session_id = std::move(session.session_id);
    state.course_id = std::move(session.course_id);
    state.course_title = std::move(session.course_title);
    state.pin = std::move(pin);
    state.video_url = std::move(session.video_url);
    return port;
}

} // namespace hv
