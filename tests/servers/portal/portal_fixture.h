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
#include <optional>
#include <string>
#include <vector>

namespace hv::fixtures {

class Portal {
public:
    Portal();
    ~Portal();

    std::uint16_t port() const { return m_port; }
    Database& db() { return m_db; }
    SyncHttpState& state() { return m_state; }
    FakeClock& clock() { return m_clock; }

    // The seeded account of that role ("admin", "teacher", "student",
    // "parent") signed in: the Cookie header's value. Throws when refused.
    std::string sign_in(std::string const& role);
    // Several at once, on the password pool side by side.
    std::map<std::string, std::string> sign_in_all(std::vector<std::string> const& roles);
    test::ClientResponse login(std::string const& email, std::string const& password,
        std::vector<http::Header> headers = {});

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
    SyncHttpState m_state;
    std::optional<http::RunningServer> m_server;
    std::uint16_t m_port = 0;
};

// "halvorn_web_session=<token>" from a sign-in's Set-Cookie header.
std::string cookie_of(test::ClientResponse const& signed_in);

} // namespace hv::fixtures
