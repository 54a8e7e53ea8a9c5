// The Cloud API stand-in and the contact-group builders.
#include "messaging_fixture.h"

#include "base/uuid.h"
#include "features/messaging/cloud_api.h"
#include "fixtures/gradebook_builders.h"

#include <gtest/gtest.h>

namespace hv::messaging_test {

// Points the client at the loopback server, and the destructor undoes it. The object must
// therefore live as long as the calls a test makes against it.
CloudApi::CloudApi()
{
    CloudApiEndpoint endpoint;
    endpoint.base_url = server.origin();
    endpoint.connect_timeout = std::chrono::seconds(5);
    endpoint.total_timeout = std::chrono::seconds(10);
    set_cloud_api_endpoint(endpoint);
    server.reply({ "POST", messages_path, 200,
        R"({"messaging_product":"whatsapp","contacts":[{"input":"x","wa_id":"x"}],"messages":[{"id":"wamid.{n}"}]})",
        { { "Content-Type", "application/json" } } });
}

// A default-made endpoint goes back in, so later code is not left with the address of a server
// that has gone.
CloudApi::~CloudApi() { set_cloud_api_endpoint({}); }

void CloudApi::configure(fixtures::TestApp& app)
{
    // INSERT OR REPLACE lets this run on a database that already has the keys. The number id must
    // equal the one inside messages_path, or requests would go to a path with no reply set.
    fixtures::exec(app, "INSERT OR REPLACE INTO settings (key, value) VALUES ('whatsapp_phone_number_id', ?1)",
        { std::string(phone_number_id) });
    fixtures::exec(app, "INSERT OR REPLACE INTO settings (key, value) VALUES ('whatsapp_access_token', ?1)",
        { std::string(access_token) });
}

void CloudApi::refuse(std::string const& to, int status)
{
    test::StandInReply reply { "POST", messages_path, status,
        R"({"error":{"message":"(#131030) Recipient phone number not in allowed list","type":"OAuthException","code":131030}})",
        { { "Content-Type", "application/json" } } };
    // Matches the raw body text, so the number must be written just as the client sends it. The
    // closing quote keeps a shorter number from matching a longer one: "1555" does not match
    // "15550000001".
    reply.when_body_contains = "\"to\":\"" + to + "\"";
    server.reply(reply);
}

// Filters by method and path, so requests to other edges, such as group creation, are left out.
std::vector<std::string> CloudApi::message_bodies() const
{
    std::vector<std::string> bodies;
    for (auto const& r : server.requests()) {
        if (r.method == "POST" && r.path == messages_path)
            bodies.push_back(r.body);
    }
    return bodies;
}

std::string add_group(fixtures::TestApp& app, std::string const& course_id, std::string const& name,
    std::string const& kind)
{
    auto id = new_uuid();
    fixtures::exec(app, "INSERT INTO whatsapp_groups (id, course_id, name, kind, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
        { id, course_id, name, kind, std::string("2026-01-01T00:00:00+00:00") });
    return id;
}

std::string add_member(fixtures::TestApp& app, std::string const& group_id, std::string const& name,
    std::optional<std::string> const& phone, std::optional<bool> consent, std::string const& role)
{
    auto user = fixtures::add_user(app, name, role);
    fixtures::exec(app, "UPDATE users SET phone = ?2 WHERE id = ?1", { user, db::value_of(phone) });
    // Three states are possible: a row with 1, a row with 0, or no row at all when consent was
    // never recorded.
    if (consent) {
        fixtures::exec(app, "INSERT INTO whatsapp_consent (user_id, opted_in) VALUES (?1, ?2)",
            { user, std::int64_t { *consent ? 1 : 0 } });
    }
    fixtures::exec(app, "INSERT INTO whatsapp_group_members (id, group_id, user_id) VALUES (?1, ?2, ?3)",
        { new_uuid(), group_id, user });
    return user;
}

std::string demo_course(fixtures::TestApp& app)
{
    return fixtures::query_text(app, "SELECT id FROM courses WHERE code = 'SCI-101'");
}

} // namespace hv::messaging_test
