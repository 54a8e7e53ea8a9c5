// A seeded database served by the sync server's router (portal included) on
// a loopback port, with a clock the test moves, and sign-in helpers.
//
//     fixtures::Portal portal;
//     auto teacher = portal.sign_in("teacher");         // "halvorn_web_session=..."
//     auto r = portal.get("/api/web/teacher/courses", teacher);
#pragma once

#include "db/database.h"
#include "fixtures/fake_clock.h"
#include "fixtures/temp_db.h"
#include "http/server.h"
#include "http/test_client.h"
#include "servers/sync/sync_server.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hv::fixtures {

class Portal {
public:
    // `sign_ins`: a sign-in throttle of the test's own; none: one that counts
    // as ever but answers without the wait.
    explicit Portal(std::shared_ptr<TokenThrottle> sign_ins = {});
    ~Portal();

    std::uint16_t port() const { return m_port; }
    Database& db() { return m_db; }
    SyncHttpState& state() { return m_state; }
    FakeClock& clock() { return m_clock; }
    // The waits of refused sign-ins so far, which the served portal skips.
    std::vector<TokenThrottle::Delay> sign_in_waits() { return *m_sign_in_waits->lock().value(); }

    // The seeded account of that role ("admin", "teacher", "student",
    // "parent") signed in: the Cookie header's value. Throws when refused.
    std::string sign_in(std::string const& role);
    // Several at once, on the password pool side by side.
    std::map<std::string, std::string> sign_in_all(std::vector<std::string> const& roles);
    test::ClientResponse login(std::string const& email, std::string const& password,
        std::vector<http::Header> headers = {});
    // A sign-in from a chosen loopback address ("127.0.0.2").
    test::ClientResponse login_from(char const* from, std::string const& email, std::string const& password);

    test::ClientResponse get(std::string const& target, std::optional<std::string> const& cookie = {});
    test::ClientResponse post(std::string const& target, std::string const& body,
        std::optional<std::string> const& cookie = {});

    // The id of a user by e-mail, the first course of a title.
    std::string user_id(std::string const& email);
    std::string course_id(std::string const& title);
    // Runs one statement on the served database.
    void execute(std::string const& sql, db::Params const& params = {});

private:
    TempDir m_dir;
    Database m_db;
    FakeClock m_clock { "2026-03-02T09:00:00+00:00" };
    std::shared_ptr<Locked<std::vector<TokenThrottle::Delay>>> m_sign_in_waits
        = std::make_shared<Locked<std::vector<TokenThrottle::Delay>>>();
    SyncHttpState m_state;
    std::optional<http::RunningServer> m_server;
    std::uint16_t m_port = 0;
};

// "halvorn_web_session=<token>" from a sign-in's Set-Cookie header.
std::string cookie_of(test::ClientResponse const& signed_in);

} // namespace hv::fixtures
