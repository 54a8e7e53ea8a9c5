// The webhook routes of the sync server over loopback, with bodies in the
// service's format: the verification handshake, each kind of event, a
// redelivered body, signatures, and the roster refresh that follows a
// participants change once the body is committed.
#include "servers/sync/sync_server.h"

#include "features/messaging/cloud_api.h"
#include "fixtures/gradebook_builders.h"
#include "http/test_client.h"
#include "net/servers.h"
#include "features/webhook/webhook_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace hv;
namespace w = hv::webhook_test;
using fixtures::exec;
using fixtures::query_text;
using hv::test::ClientResponse;
using hv::test::fetch;

namespace {

constexpr char const* path = "/api/whatsapp/webhook";

// The demo database served by one sync server on a port of the system's choice.
struct Served {
    // Declared before state, so it is destroyed after it: the server started through state works
    // on this object's database.
    fixtures::TestApp app;
    SyncServerState state;
    std::uint16_t port = 0;

    // Asks for port 0 and keeps the port that the started server reports, so tests can run side by
    // side. A failed start throws, because a constructor has no result to return and a test with
    // no server must not go on.
    Served()
    {
        auto started = spawn_sync_server(state, app.state().db, "sync-token-1",
            { .address = "127.0.0.1", .port = 0 });
        if (!started.ok())
            throw std::runtime_error(started.error());
        port = started.value();
    }
    // A destructor's body runs before the members are destroyed, so the shutdown handle is dropped
    // while state and app both still exist.
    ~Served() { state.shutdown.reset(); }

    // The query goes out as given, so a case chooses its own encoding, such as "+" or "%20" for a
    // space.
    ClientResponse verify(std::string const& query) { return fetch(port, "GET", std::string(path) + "?" + query); }
    ClientResponse post(std::string const& body, std::vector<http::Header> headers = {})
    {
        headers.push_back({ "Content-Type", "application/json" });
        return fetch(port, "POST", path, std::move(headers), body);
    }
    // The count comes back as text, so callers compare it with "1" and not 1. The table name is
    // pasted into the statement and must be a literal from the test.
    std::string count(std::string const& table) { return query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM " + table); }
};

} // namespace

TEST(WebhookRoutes, VerificationHandshake)
{
    Served s;
    // No stored token: refused whatever is presented.
    EXPECT_EQ(s.verify("hub.mode=subscribe&hub.verify_token=&hub.challenge=1").status, 403);
    // A token parameter that is absent is tried apart from an empty one: neither may match a
    // setting that does not exist.
    EXPECT_EQ(s.verify("hub.mode=subscribe&hub.challenge=1").status, 403);
    // The inner and the trailing space show that the query is decoded and that neither side is
    // trimmed: "tok+en+" decodes to "tok en " and matches, while "tok+en" lacks the last space and
    // gets 403.
    exec(s.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_webhook_verify_token', 'tok en ')");
    struct Case {
        char const* query;
        int status;
        char const* body;
    };
    // A wrong token gives 403 and a wrong or absent mode gives 400, even beside the right token.
    // The mode is case-sensitive, the order of parameters is free, and a missing challenge is
    // echoed as an empty body.
    Case const cases[] = {
        { "hub.mode=subscribe&hub.verify_token=tok+en+&hub.challenge=1158201444", 200, "1158201444" },
        { "hub.challenge=two%20words&hub.verify_token=tok%20en%20&hub.mode=subscribe&other=1", 200, "two words" },
        { "hub.mode=subscribe&hub.verify_token=tok+en+", 200, "" },
        { "hub.mode=subscribe&hub.verify_token=tok+en&hub.challenge=1", 403, "" },
        { "hub.mode=subscribe&hub.verify_token=TOK+EN+&hub.challenge=1", 403, "" },
        { "hub.mode=Subscribe&hub.verify_token=tok+en+&hub.challenge=1", 400, "" },
        { "hub.verify_token=tok+en+&hub.challenge=1", 400, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto reply = s.verify(c.query);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        if (c.status == 200) {
            EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
    // A repeated parameter is refused even though both copies agree and the token is right.
    EXPECT_EQ(s.verify("hub.mode=subscribe&hub.mode=subscribe&hub.verify_token=tok+en+").status, 400);

    // The mode is checked before the lock.
    fixtures::poison_database(s.app);
    EXPECT_EQ(s.verify("hub.mode=unsubscribe").status, 400);
    // This token is the right one, but comparing it needs the stored value behind the poisoned
    // lock, so the answer is a server error and not a refusal.
    EXPECT_EQ(s.verify("hub.mode=subscribe&hub.verify_token=tok+en+").status, 500);
    EXPECT_EQ(s.post("{}").status, 500);
}

TEST(WebhookRoutes, EveryKindOfEventOverHttp)
{
    Served s;
    // Clears the seeded numbers, so that Grace's is the only one the incoming message can match.
    exec(s.app, "UPDATE users SET phone = NULL");
    auto parent = fixtures::add_user(s.app, "Grace", "parent");
    // Stored with spaces and no country code, while the message comes from "15551234567": the
    // sender must still resolve to this parent, as the inbound row below expects.
    exec(s.app, "UPDATE users SET phone = '555 123 4567' WHERE id = ?1", { parent });
    auto group = w::linked_group(s.app, "120363000000000001@g.us");
    // The status event names this message id, and the row must exist for its status to become
    // "delivered".
    w::add_outbound(s.app, group, "wamid.HBgLMTU1NTEyMzQ1NjcVAgARGBI");

    // One body carries all four changes, and the first holds a status and a message together, so a
    // single post must apply every part.
    auto body = w::body({
        w::change("messages", R"({"messaging_product":"whatsapp","statuses":[)"
                + w::status("wamid.HBgLMTU1NTEyMzQ1NjcVAgARGBI", "delivered", "1700000100") + "],\"messages\":["
                + w::text_message("15551234567", "wamid.IN", "See you tomorrow") + "]}"),
        w::change("group_lifecycle_update",
            R"({"groups":[{"group_id":"120363000000000001@g.us","invite_link":"https://chat.whatsapp.com/Inv1"}]})"),
        w::change("group_settings_update",
            R"({"groups":[{"group_id":"120363000000000001@g.us","type":"group_settings_update","group_subject":{"text":"7B","update_successful":true}}]})"),
        w::change("group_status_update", R"({"groups":[{"group_id":"120363000000000001@g.us","type":"group_suspend"}]})"),
    });
    auto reply = s.post(body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(query_text(s.app, "SELECT status FROM whatsapp_outbound_messages WHERE group_id = ?1", { group }), "delivered");
    EXPECT_EQ(query_text(s.app, "SELECT from_user_id || '|' || body FROM whatsapp_inbound_messages"),
        parent + "|See you tomorrow");
    EXPECT_EQ(query_text(s.app, "SELECT invite_link || '|' || external_name || '|' || native_status FROM whatsapp_group_links"),
        "https://chat.whatsapp.com/Inv1|7B|suspended");
    EXPECT_EQ(s.count("whatsapp_group_settings_events"), "2");

    // Redelivered: answered alike, stored once.
    EXPECT_EQ(s.post(body).status, 200);
    EXPECT_EQ(s.count("whatsapp_message_status_events"), "1");
    EXPECT_EQ(s.count("whatsapp_inbound_messages"), "1");
    EXPECT_EQ(s.count("whatsapp_group_settings_events"), "2");

    struct Refused {
        char const* why;
        std::string body;
    };
    // Each body fails at a different stage: parsing, text after a complete document, a missing
    // field in valid JSON, and a byte that UTF-8 never contains.
    Refused const refused[] = {
        { "not JSON", "entry=1" },
        { "JSON and more", "{}{}" },
        { "a status without its status", w::statuses_body({ R"({"id":"wamid.X"})" }) },
        { "not UTF-8", "{\"x\":\"\xff\"}" },
    };
    for (auto const& r : refused) {
        SCOPED_TRACE(r.why);
        auto answer = s.post(r.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, "");
    }
    // Two accepted posts and four refused ones leave one row: the redelivery adds none, and
    // neither does a refused body.
    EXPECT_EQ(s.count("whatsapp_webhook_deliveries"), "1");
    // Any content type, or none.
    EXPECT_EQ(fetch(s.port, "POST", path, {}, "{}").status, 200);
    EXPECT_EQ(fetch(s.port, "PUT", path, {}, "{}").status, 405);
}

TEST(WebhookRoutes, SignedBodiesWhileTheAppSecretIsSet)
{
    Served s;
    w::add_outbound(s.app, std::nullopt, "wamid.S");
    auto body = w::statuses_body({ w::status("wamid.S", "read", "1700000000") });
    exec(s.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_app_secret', 'app-secret-1')");
    auto good = w::signature("app-secret-1", body);
    // Only the digits after the seven characters of "sha256=" are raised; the prefix stays in
    // lower case.
    auto upper = "sha256=" + [&] {
        auto hex = good.substr(7);
        for (auto& c : hex)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }();
    struct Case {
        char const* why;
        std::optional<std::string> header;
        int status;
    };
    // The order matters: the refused cases come first, while the events table is still empty, so
    // each can expect "0". The first right signature stores the event, and the last case repeats
    // the body and must leave the count at "1".
    Case const cases[] = {
        { "missing", std::nullopt, 401 },
        { "another secret's", w::signature("app-secret-2", body), 401 },
        { "another body's", w::signature("app-secret-1", body + " "), 401 },
        { "without its prefix", good.substr(7), 401 },
        { "cut short", good.substr(0, good.size() - 2), 401 },
        { "not hexadecimal", good.substr(0, good.size() - 1) + "g", 401 },
        { "right", good, 200 },
        { "right in capitals, redelivered", upper, 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<http::Header> headers;
        if (c.header)
            headers.push_back({ "X-Hub-Signature-256", *c.header });
        auto reply = s.post(body, headers);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(s.count("whatsapp_message_status_events"), c.status == 200 ? "1" : "0");
    }
    // A blank secret counts as none.
    exec(s.app, "UPDATE settings SET value = ' ' WHERE key = 'whatsapp_app_secret'");
    EXPECT_EQ(s.post("{}").status, 200);
    // A secret that cannot be read refuses the body; it never skips the check.
    exec(s.app, "ALTER TABLE settings RENAME TO settings_away");
    // An absent or blank secret lets unsigned bodies in, but here the read itself fails. This
    // comes last because the settings table is gone afterwards.
    EXPECT_EQ(s.post("{}").status, 500);
}

TEST(WebhookRoutes, ParticipantsChangeRefreshesTheRosterAfterTheAnswer)
{
    Served s;
    test::HttpStandIn api;
    CloudApiEndpoint endpoint;
    endpoint.base_url = api.origin();
    endpoint.total_timeout = std::chrono::seconds(5);
    // The endpoint is not tied to this server, so it is set before the post that triggers the
    // refresh and put back at the end of the test.
    set_cloud_api_endpoint(endpoint);
    exec(s.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_phone_number_id', '1098765'), ('whatsapp_access_token', 'EAAG-t')");
    auto group = w::linked_group(s.app, "Y2FwaV9ncm91cDox");
    // Registered before the post, since the refresh may ask for it as soon as the body is
    // committed. The path repeats the linked group's id.
    api.reply({ "GET", "/v21.0/Y2FwaV9ncm91cDox", 200,
        R"({"id":"Y2FwaV9ncm91cDox","participants":[{"wa_id":"15550000001"},{"wa_id":"15550000002"}]})",
        { { "Content-Type", "application/json" } } });

    auto reply = s.post(w::body({ w::change("group_participants_update",
        R"({"groups":[{"group_id":"Y2FwaV9ncm91cDox","type":"group_participants_add","added_participants":[{"wa_id":"15550000002"}]}]})") }));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(s.count("whatsapp_group_participant_events"), "1");
    std::string cached;
    // The event row is there with the answer, but the roster arrives later, so this polls up to
    // 100 times at 50 ms, about five seconds. A null column reads as empty and means not yet; if
    // it stays empty, the search below fails.
    for (int i = 0; i < 100 && cached.empty(); ++i) {
        cached = query_text(s.app, "SELECT ifnull(cached_participants_json, '') FROM whatsapp_group_links WHERE group_id = ?1",
            { group });
        if (cached.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(cached.find("15550000002"), std::string::npos) << cached;
    set_cloud_api_endpoint({});
}
