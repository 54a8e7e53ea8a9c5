// The served portal of the portal tests.
#include "servers/portal/portal_fixture.h"

#include "db/schema.h"

#include <nlohmann/json.hpp>

#include <future>
#include <stdexcept>

namespace hv::fixtures {

// Seeds a database in a temporary directory, serves it over HTTP with the sync server's router and
// gives tests two ways in. Requests travel over a real connection to m_port, while user_id,
// course_id and execute go straight to the same database under its lock. A sign-in posts to the
// login route, and cookie_of cuts the answer's Set-Cookie down to the value that get and post send
// back. Setup that fails throws, so a test stops where its premise broke.
Portal::Portal(std::shared_ptr<TokenThrottle> sign_ins)
    : m_db(open_seeded_database(m_dir))
    , m_state("sync-token", m_db, nullptr, {}, m_clock.clock(), m_clock.elapsed())
{
    // Wrong passwords are counted as ever but answered without the wait;
    // `sign_in_waits` records the waits they would have had.
    m_state.portal.sign_ins = sign_ins ? std::move(sign_ins)
                                       : std::make_shared<TokenThrottle>(sign_in_throttle_options(), nullptr,
                                           [waits = m_sign_in_waits](TokenThrottle::Delay d) {
                                               // The callback holds its own share of the list, so
                                               // it never reaches into the fixture; the lock lets
                                               // refusals on several threads append while a test
                                               // reads.
                                               waits->lock().value()->push_back(d);
                                               return TokenThrottle::Delay {};
                                           });
    // Port 0 lets the system pick a free port, so test processes running side by side do not
    // collide.
    auto started = http::start_server(sync_router(m_state), { .address = "127.0.0.1", .port = 0, .threads = 2 });
    if (!started.ok())
        throw std::runtime_error(started.error());
    // Read before the next line moves the server out of the result.
    m_port = started->port();
    m_server.emplace(std::move(started).value());
}

Portal::~Portal()
{
    // The handlers work on m_state and m_db, so serving ends while both still exist.
    if (m_server)
        m_server->stop();
}

test::ClientResponse Portal::login(std::string const& email, std::string const& password,
    std::vector<http::Header> headers)
{
    headers.push_back({ "Content-Type", "application/json" });
    nlohmann::json body { { "email", email }, { "password", password } };
    return test::fetch(m_port, "POST", "/api/web/login", std::move(headers), body.dump());
}

test::ClientResponse Portal::login_from(char const* from, std::string const& email, std::string const& password)
{
    test::TestConnection connection(m_port, from);
    nlohmann::json body { { "email", email }, { "password", password } };
    connection.send(test::request_text("POST", "/api/web/login", { { "Content-Type", "application/json" } }, body.dump()));
    return connection.read_response();
}

static db::DemoAccount const& account_of(std::string const& role)
{
    // Initialised once even when sign_in_all's threads arrive together, and kept for the whole
    // run, so the returned reference stays valid.
    static auto const accounts = db::demo_accounts();
    for (auto const& a : accounts) {
        if (a.role == role)
            return a;
    }
    throw std::invalid_argument("no demo account of role " + role);
}

std::string Portal::sign_in(std::string const& role)
{
    auto const& account = account_of(role);
    auto r = login(account.email, account.password);
    if (r.status != 200)
        throw std::runtime_error("sign-in of " + role + " answered " + std::to_string(r.status) + " " + r.body);
    return cookie_of(r);
}

std::map<std::string, std::string> Portal::sign_in_all(std::vector<std::string> const& roles)
{
    // If one get() below throws, destroying the remaining futures waits for their threads, so none
    // outlives the call.
    std::map<std::string, std::future<std::string>> pending;
    for (auto const& role : roles)
        pending[role] = std::async(std::launch::async, [this, role] { return sign_in(role); });
    std::map<std::string, std::string> cookies;
    for (auto& [role, f] : pending)
        cookies[role] = f.get();
    return cookies;
}

static std::vector<http::Header> with_cookie(std::optional<std::string> const& cookie)
{
    // No value means no Cookie header at all, which differs from sending an empty one.
    if (!cookie)
        return {};
    return { { "Cookie", *cookie } };
}

test::ClientResponse Portal::get(std::string const& target, std::optional<std::string> const& cookie)
{
    return test::fetch(m_port, "GET", target, with_cookie(cookie));
}

test::ClientResponse Portal::post(std::string const& target, std::string const& body,
    std::optional<std::string> const& cookie)
{
    auto headers = with_cookie(cookie);
    headers.push_back({ "Content-Type", "application/json" });
    return test::fetch(m_port, "POST", target, std::move(headers), body);
}

std::string Portal::user_id(std::string const& email)
{
    auto g = m_db.lock().value();
    auto row = g->query_row("SELECT id FROM users WHERE email = ?1", { email }).value();
    if (!row)
        throw std::runtime_error("no user " + email);
    return row->text(0);
}

std::string Portal::course_id(std::string const& title)
{
    auto g = m_db.lock().value();
    auto row = g->query_row("SELECT id FROM courses WHERE title = ?1", { title }).value();
    if (!row)
        throw std::runtime_error("no course " + title);
    return row->text(0);
}

void Portal::execute(std::string const& sql, db::Params const& params)
{
    auto g = m_db.lock().value();
    if (!g->execute(sql, params).ok())
        throw std::runtime_error("failed: " + sql);
}

std::string cookie_of(test::ClientResponse const& signed_in)
{
    auto header = signed_in.header("Set-Cookie");
    if (!header)
        throw std::runtime_error("no Set-Cookie");
    auto value = std::string(*header);
    // "halvorn_web_session=abc; Path=/" gives "halvorn_web_session=abc"; without a semicolon find
    // returns npos and the whole value is kept.
    return value.substr(0, value.find(';'));
}

} // namespace hv::fixtures
