// The class hub server: its router state, the page, the service worker, the
// session's information, the check-in, and one instance's start and stop.
#include "servers/hub/hub_server.h"

#include "app/access.h"
#include "assets/assets.h"
#include "assets/page_policy.h"
#include "base/clock.h"
#include "base/secure_random.h"
#include "base/text.h"
#include "base/uuid.h"
#include "http/json_body.h"
#include "http/server.h"
#include "json/json.h"
#include "servers/favicon.h"
#include "servers/hub/pupil_routes.h"
#include "servers/hub/records.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace hv::assets {
// The files of pages/, embedded at build time.
AssetTable hub_pages();
}

namespace hv {

struct SessionEnd::Waiting {
    std::chrono::steady_clock::time_point until;
    http::Reply reply;
};

static http::Response ended_answer(bool ended)
{
    return http::Response::json(200, ended ? R"({"ended":true})" : R"({"ended":false})");
}

SessionEnd::SessionEnd(std::chrono::milliseconds patience)
    : m_patience(patience)
{
}

SessionEnd::~SessionEnd()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    if (m_timer.joinable())
        m_timer.join();
    // Only an instance that is going away drops its end unannounced.
    for (auto& waiting : m_waiting)
        waiting.reply(ended_answer(true));
}

bool SessionEnd::has_come() const
{
    std::lock_guard lock(m_mutex);
    return m_ended;
}

std::size_t SessionEnd::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}

void SessionEnd::come()
{
    std::deque<Waiting> told;
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_ended = true;
        told.swap(m_waiting);
    }
    m_wake.notify_all();
    for (auto& waiting : told)
        waiting.reply(ended_answer(true));
}

void SessionEnd::wait(http::Reply reply)
{
    std::unique_lock lock(m_mutex);
    if (m_ended) {
        lock.unlock();
        reply(ended_answer(true));
        return;
    }
    if (m_waiting.size() >= max_waiting) {
        lock.unlock();
        reply(http::Response::empty(429));
        return;
    }
    // One patience for all keeps the queue in the order of its deadlines.
    m_waiting.push_back({ std::chrono::steady_clock::now() + m_patience, std::move(reply) });
    if (!m_timer.joinable())
        m_timer = std::thread([this] { run(); });
    lock.unlock();
    m_wake.notify_all();
}

void SessionEnd::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_ended && !m_closing) {
        if (m_waiting.empty()) {
            m_wake.wait(lock);
            continue;
        }
        // A copy: the queue may change while this waits.
        auto until = m_waiting.front().until;
        m_wake.wait_until(lock, until);
        std::deque<Waiting> due;
        auto now = std::chrono::steady_clock::now();
        while (!m_ended && !m_waiting.empty() && m_waiting.front().until <= now) {
            due.push_back(std::move(m_waiting.front()));
            m_waiting.pop_front();
        }
        lock.unlock();
        for (auto& waiting : due)
            waiting.reply(ended_answer(false));
        lock.lock();
    }
}

TokenThrottleOptions pin_throttle_options()
{
    TokenThrottleOptions options;
    // One pupil's four wrong tries at once, and the fifth pupil still gets
    // in during a flood.
    options.few_failures = 5;
    return options;
}

HubServerState::HubServerState(HubSession hub_session, Database database, std::shared_ptr<TokenThrottle> throttle,
    std::shared_ptr<SessionEnd> session_end)
    : session(std::move(hub_session))
    , db(std::move(database))
    , pupils(std::make_shared<Locked<CheckIns>>(CheckIns(max_check_ins)))
    , pin(std::make_shared<HubPin>(session.pin))
    , pin_throttle(throttle ? std::move(throttle) : std::make_shared<TokenThrottle>(pin_throttle_options()))
    , end(session_end ? std::move(session_end) : std::make_shared<SessionEnd>())
{
}

Result<std::optional<HubPupil>> pupil_of_request(HubServerState const& state, http::Request const& request)
{
    auto token = request.header(hub_token_header);
    if (!token || token->empty())
        return std::optional<HubPupil> {};
    HV_TRY(auto pupils, state.pupils->lock());
    return pupils->pupil(*token);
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

// The pupil's page runs its own inline script and style alone (by their
// hashes), talks only to this hub, registers the hub's service worker and
// names its manifest by a data address.
static http::Response hub_student_page(http::Request const&)
{
    static http::Response const page = [] {
        auto answer = fixed_page("/student.html", http::html_content_type);
        if (answer.status == 200)
            answer.with_header("Content-Security-Policy", assets::inline_page_policy(answer.body,
                "img-src 'self'; connect-src 'self'; manifest-src data:; worker-src 'self'; form-action 'self'; "
                "base-uri 'none'"));
        return answer;
    }();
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

// The course's list as the check-in offers it: the names only.
static http::Response roster_answer(HubServerState const& state)
{
    Result<std::vector<EnrolledPupil>> roster = Error { "", ErrorKind::refused };
    {
        auto db = state.db.lock();
        if (!db.ok())
            return http::Response::empty(500);
        roster = course_roster(db->conn(), state.session.course_id);
    }
    if (!roster.ok())
        return http::Response::empty(500);
    json::Writer w;
    w.begin_object();
    json::field(w, "course_title", state.session.course_title);
    w.key("pupils").begin_array();
    for (auto const& pupil : roster.value())
        w.string(pupil.name);
    w.end_array();
    w.end_object();
    return http::Response::json(200, w.take());
}

// The number of characters of UTF-8 text (its bytes but the continuation
// bytes).
static std::size_t character_count(std::string_view text)
{
    return std::size_t(std::count_if(text.begin(), text.end(),
        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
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

// A check-in hands the pupil the token of their place, which the pupils'
// routes then require; a name that is an enrolled pupil's, ignoring case, is
// checked in as the course list spells it, so that the pupil's hand-ins
// reach the gradebook. A name checked in before is handed its place's token
// again; a new place writes the pupil's attendance row, one per name and
// session. Without a name, the right PIN answers the course's list instead
// and nothing is written. Every PIN is looked at (so the right one is
// admitted at once, whatever floods the hub) unless the client's address
// failed lately while too many refusals wait: that check-in is answered 429
// unlooked at. Both refusals wait the throttle's wait, and a wrong PIN
// counts towards the PIN's renewal. Once the session has ended, 410; while
// no place is left, 403.
static http::Response hub_join(HubServerState const& state, http::Request const& request, JoinRequest const& body)
{
    if (state.end->has_come())
        return http::Response::empty(410);
    std::optional<std::string> typed;
    if (body.name) {
        typed = std::string(trim(*body.name));
        if (typed->empty() || character_count(*typed) > max_pupil_name_length)
            return http::Response::empty(400);
    }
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
    if (!typed)
        return roster_answer(state);

    auto fresh_token = random_hex_token(32);
    if (!fresh_token.ok())
        return http::Response::empty(500);
    auto name = *typed;
    bool on_course_list = false;
    {
        auto db = state.db.lock();
        if (!db.ok())
            return http::Response::empty(500);
        auto pupil = find_enrolled_pupil(db->conn(), state.session.course_id, name);
        if (!pupil.ok())
            return http::Response::empty(500);
        if (pupil.value()) {
            name = pupil.value()->name;
            on_course_list = true;
        }
    }
    std::optional<CheckIn> place;
    {
        auto pupils = state.pupils->lock();
        if (!pupils.ok())
            return http::Response::empty(500);
        // The place is held before the row is written, so that check-ins at
        // once never pass the bound together, nor take two places for one
        // name.
        place = (*pupils)->take(HubPupil { name }, request.peer_address, fresh_token.value());
    }
    if (!place)
        return http::Response::empty(403);
    name = place->pupil.name;
    if (place->new_place) {
        auto written = [&] {
            auto db = state.db.lock();
            return db.ok()
                && db->conn()
                       .execute("INSERT INTO attendance (id, session_id, student_name, joined_at)\n"
                                "SELECT ?1, ?2, ?3, ?4 WHERE NOT EXISTS\n"
                                "(SELECT 1 FROM attendance WHERE session_id = ?2 AND student_name = ?3)",
                           { new_uuid(), state.session.session_id, name, now_rfc3339() })
                       .ok();
        }();
        if (!written) {
            if (auto pupils = state.pupils->lock(); pupils.ok())
                (*pupils)->give_back(place->token);
            return http::Response::empty(500);
        }
    }
    json::Writer w;
    w.begin_object();
    json::field(w, "session_id", state.session.session_id);
    json::field(w, "course_title", state.session.course_title);
    json::field(w, "message", "Welcome, " + name + "! You are checked in.");
    json::field(w, "token", place->token);
    json::field(w, "name", name);
    json::field(w, "on_course_list", on_course_list);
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
    // A check-in is a PIN and a name of a hundred characters.
    http::RouteOptions join;
    join.body_limit = 4096;
    router.route_json<JoinRequest>("POST", "/api/hub/join", http::record_body_reader<JoinRequest>(),
        [state](http::Request const& request, JoinRequest body) { return hub_join(state, request, body); },
        std::move(join));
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

// The instance's stop signal, which ends its session first: the pages that
// wait for the end hear of it while their connections are still open.
// Dropped unfired, it does the same before the instance stops in place.
static ShutdownSignal ending_first(std::shared_ptr<SessionEnd> end, ShutdownSignal stop)
{
    struct Ending {
        std::shared_ptr<SessionEnd> end;
        ShutdownSignal stop;
        // Runs before `stop` is dropped, which stops the instance.
        ~Ending()
        {
            if (end)
                end->come();
        }
    };
    auto ending = std::make_shared<Ending>(std::move(end), std::move(stop));
    return [ending] {
        ending->end->come();
        ending->stop();
    };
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
    HubServerState served(session, std::move(db), options.throttle, options.end);
    auto end = served.end;
    auto pin = served.pin;
    auto running = http::start_server(hub_router(served), server);
    if (!running.ok())
        return prefixed("Failed to bind hub port: ", running.failure());
    auto port = running->port();
    state.shutdown = ending_first(std::move(end), http::shutdown_signal(std::move(running).value()));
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
