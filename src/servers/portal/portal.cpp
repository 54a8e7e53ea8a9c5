// The portal's state, its role gate, sign-in, sign-out and the current user,
// and the router that gathers every portal route.
#include "servers/portal/portal.h"

#include "base/allocator.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/temp_file.h"
#include "base/text.h"
#include "features/accounts/accounts.h"
#include "features/settings/public_urls.h"
#include "servers/portal/records.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>

namespace hv {

unsigned password_threads()
{
    return std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
}

http::FairShareOptions password_turn_options()
{
    http::FairShareOptions options;
    options.capacity = password_threads();
    options.queue_per_client = password_queue_per_account;
    options.queue_per_address = password_queue_per_address;
    return options;
}

TokenThrottleOptions sign_in_throttle_options()
{
    TokenThrottleOptions options;
    options.max_waiting_per_address = 4;
    return options;
}

PortalState::PortalState(Database database, Clock portal_clock, ElapsedClock elapsed)
    : db(std::move(database))
    , sessions(std::make_shared<PortalSessions>(std::move(elapsed)))
    // The turns let no more work in than there are threads.
    , passwords(std::make_shared<WorkPool>(password_threads(), password_threads()))
    , password_turns(password_turn_options())
    , sign_ins(std::make_shared<TokenThrottle>(sign_in_throttle_options()))
    , clock(std::move(portal_clock))
{
}

void run_password_work(PortalState const& state, http::FairClient client,
    std::function<void(http::FairShare::Place&)> work, std::function<void()> busy)
{
    auto taken = state.password_turns.take(std::move(client), [pool = state.passwords, work, busy](http::FairShare::Place place) {
        auto held = std::make_shared<http::FairShare::Place>(std::move(place));
        bool queued = pool->try_submit([held, work] {
            work(*held);
            held->give_back();
        });
        if (!queued)
            busy();
    });
    if (taken == http::FairShare::Taken::refused)
        busy();
}

static constexpr char const* not_logged_in = "Not logged in";

// The user of the request's session, whatever the role. The account's row
// is read beside the lock for its role and password hash: one lookup by
// key, and a session outlives no change of either, whoever made it.
static std::variant<User, http::Response> session_user(PortalState const& state, http::Request const& request)
{
    auto cookie = request.header("Cookie");
    auto token = cookie ? session_cookie_token(*cookie) : std::nullopt;
    if (!token)
        return http::Response::json_error(401, not_logged_in);
    auto found = state.sessions->session_of(*token);
    if (!found.ok())
        return http::Response::json_error(500, found.error());
    if (!found.value())
        return http::Response::json_error(401, not_logged_in);
    auto& session = *found.value();
    auto stamp = [&]() -> Result<std::optional<AccountStamp>> {
        HV_TRY(auto db, state.db.read());
        return read_account_stamp(db.conn(), session.user.id);
    }();
    if (!stamp.ok())
        return http::Response::json_error(500, "Database error");
    auto const& now = stamp.value();
    if (!now || now->role != session.user.role || now->password_hash != session.password_hash) {
        state.sessions->close_outdated(session.user.id, now);
        return http::Response::json_error(401, not_logged_in);
    }
    return std::move(session.user);
}

std::variant<User, http::Response> require_portal_role(PortalState const& state, http::Request const& request,
    Roles roles)
{
    auto user = session_user(state, request);
    if (auto* found = std::get_if<User>(&user); found && !has_role(*found, roles))
        return http::Response::json_error(403, "Access denied");
    return user;
}

// Past a few pieces of an answer the allocator gives back what the writing
// freed.
static constexpr std::uint64_t large_answer_bytes = std::uint64_t(4) << 20;

http::Response streamed_read_answer(PortalState const& state,
    std::function<Result<Done>(db::ReadConnection&, json::Writer&, json::PieceSink const&)> const& write)
{
    auto cannot_write = [](Error const& e) {
        return http::Response::json_error(e.kind == ErrorKind::unavailable ? 503 : 500, "Could not write the answer");
    };
    auto file = TempFile::create("halvorn-answer-", state.temp_dir);
    if (!file.ok())
        return cannot_write(file.failure());
    int fd = ::open(file->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return cannot_write(Error { "open", ErrorKind::internal });
    std::uint64_t bytes = 0;
    std::optional<Error> file_fault;
    json::PieceSink send = [&](std::string_view piece) -> Result<Done> {
        auto written = write_whole(fd, piece);
        if (!written.ok()) {
            file_fault = written.failure();
            return written;
        }
        bytes += piece.size();
        return Done {};
    };
    auto result = [&]() -> Result<Done> {
        auto db = state.db.read();
        if (!db.ok())
            return Error { "Database error", ErrorKind::internal };
        auto written = db::in_read_transaction(db->conn(), [&]() -> Result<Done> {
            json::Writer w;
            w.reserve(json::piece_bytes + json::piece_bytes / 4);
            HV_CHECK(write(db->conn(), w, send));
            return json::hand_on(w, send, true);
        });
        // What a long read left in the reader, which stays open for the
        // next read.
        if (bytes >= large_answer_bytes)
            db->conn().release_memory();
        return written;
    }();
    bool closed = ::close(fd) == 0;
    if (bytes >= large_answer_bytes)
        give_back_free_memory();
    if (file_fault)
        return cannot_write(*file_fault);
    if (!result.ok())
        return http::error_answer(result.failure());
    if (!closed)
        return cannot_write(Error { "close", ErrorKind::internal });
    // The open reply keeps the bytes once the file is removed on return.
    auto reply = http::Response::file(200, http::json_content_type, file->path());
    if (!reply)
        return cannot_write(Error { "open", ErrorKind::internal });
    return std::move(*reply);
}

// The first element of a proxy header's first value: "https, http" and
// " HTTPS" both name https.
static bool names_https(std::string_view value)
{
    return ascii_iequals(trim(value.substr(0, value.find(','))), "https");
}

bool arrived_over_https(db::Connection& conn, http::Request const& request)
{
    if (auto proto = request.header("X-Forwarded-Proto"); proto && names_https(*proto))
        return true;
    // Forwarded: for=1.2.3.4;proto=https
    if (auto forwarded = request.header("Forwarded")) {
        auto first = forwarded->substr(0, forwarded->find(','));
        while (!first.empty()) {
            auto pair = trim(first.substr(0, first.find(';')));
            if (ascii_istarts_with(pair, "proto=") && names_https(pair.substr(6)))
                return true;
            auto next = first.find(';');
            first = next == std::string_view::npos ? std::string_view() : first.substr(next + 1);
        }
    }
    auto base = read_public_base_url(conn);
    return base && ascii_istarts_with(*base, "https://");
}

static std::string session_cookie(std::string_view token, std::chrono::seconds max_age, bool secure)
{
    return std::string(portal_cookie_name) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Lax; Max-Age="
        + std::to_string(max_age.count()) + (secure ? "; Secure" : "");
}

static constexpr char const* sign_ins_busy = "Too many sign-ins at once; try again in a moment";

// Who signs in, for the throttle and the turns.
struct SignInAttempt {
    std::shared_ptr<TokenThrottle> throttle;
    std::string address;
    std::string account;
};

// The sign-in's second half, on the password pool in the client's turn:
// bcrypt, then the session. A refusal waits the throttle's wait for the
// address and the account, and puts the client behind the others for its
// next turns; a right password starts both afresh.
static http::Response finish_sign_in(PortalSessions& sessions, SignInAttempt const& attempt,
    http::FairShare::Place& turn, std::optional<SignInAccount> account, std::string const& password, bool secure)
{
    auto hash = account ? account->password_hash : std::string();
    auto user = check_sign_in(std::move(account), password);
    if (!user.ok()) {
        turn.failed();
        return http::Response::json_error(401, user.error())
            .delayed_by(attempt.throttle->failed(attempt.address, attempt.account));
    }
    turn.passed();
    attempt.throttle->passed(attempt.address, attempt.account);
    auto token = sessions.open(user.value(), std::move(hash));
    if (!token.ok())
        return http::Response::json_error(500, token.error());
    json::Writer w;
    w.begin_object();
    json::field(w, "user", user.value());
    json::field(w, "role", user.value().role);
    w.end_object();
    return http::Response::json(200, w.take())
        .with_header("Set-Cookie", session_cookie(token.value(), portal_session_lifetime, secure));
}

// Every password is checked, in the turn of its address and account,
// unless that pair failed lately while too many refusals wait: then the
// sign-in is answered 429 unchecked, as late as a refusal would be, and the
// pair counts as turned away. A right password from an address and account
// that have not failed lately goes before every check of those that have.
static http::Response portal_login(PortalState const& state, http::Request const& request, LoginBody body)
{
    SignInAttempt attempt { state.sign_ins, request.peer_address, std::string(trim(body.email)) };
    http::FairClient client { throttle_key(attempt.address), attempt.account };
    if (!state.sign_ins->admits(attempt.address, attempt.account)) {
        state.password_turns.turned_away(client);
        return http::Response::json_error(429, "Too many failed sign-ins from here; wait a moment and try again")
            .delayed_by(state.sign_ins->busy_wait(attempt.address));
    }
    std::optional<SignInAccount> account;
    bool secure = false;
    {
        auto db = state.db.lock();
        if (!db.ok())
            return http::Response::json_error(500, "Database error");
        auto found = find_sign_in_account(db->conn(), body.email);
        if (!found.ok())
            return http::error_answer(found.failure());
        account = std::move(found).value();
        secure = arrived_over_https(db->conn(), request);
    }
    // The password is checked on the pool, so the server thread goes on
    // with its other connections meanwhile.
    return http::Response::later([state, client = std::move(client), attempt = std::move(attempt),
                                     account = std::move(account), password = std::move(body.password),
                                     secure](http::Reply reply) {
        run_password_work(
            state, client,
            [sessions = state.sessions, attempt, account, password, secure, reply](http::FairShare::Place& turn) {
                reply(finish_sign_in(*sessions, attempt, turn, account, password, secure));
            },
            [reply] { reply(http::Response::json_error(503, sign_ins_busy)); });
    });
}

static http::Response portal_logout(PortalState const& state, http::Request const& request)
{
    if (auto cookie = request.header("Cookie")) {
        if (auto token = session_cookie_token(*cookie))
            state.sessions->close(*token);
    }
    bool secure = false;
    if (auto db = state.db.lock(); db.ok())
        secure = arrived_over_https(db->conn(), request);
    return http::Response::empty(200).with_header("Set-Cookie", session_cookie("", std::chrono::seconds(0), secure));
}

static http::Response portal_me(PortalState const& state, http::Request const& request)
{
    auto user = session_user(state, request);
    if (auto* refusal = std::get_if<http::Response>(&user))
        return std::move(*refusal);
    return portal_answer(std::get<User>(user));
}

http::Router portal_router(PortalState const& state)
{
    http::Router router;
    add_lecture_routes(router, state);
    add_admin_routes(router, state);
    add_teacher_routes(router, state);
    add_family_routes(router, state);
    add_capture_routes(router, state);
    add_page_routes(router);
    router.route_json<LoginBody>("POST", "/api/web/login",
        [state](http::Request const& r, LoginBody body) { return portal_login(state, r, std::move(body)); });
    router.post("/api/web/logout", [state](http::Request const& r) { return portal_logout(state, r); });
    router.get("/api/web/me", [state](http::Request const& r) { return portal_me(state, r); });
    return router;
}

} // namespace hv
