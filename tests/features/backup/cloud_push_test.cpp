// The cloud backup push against loopback endpoints: a stand-in answering as
// told, and this installation's own sync server.
#include "features/backup/cloud_push.h"

#include "features/backup/auto_backup.h"
#include "features/backup/backup.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "net/servers.h"
#include "servers/sync/sync_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hv;
using Json = nlohmann::json;

namespace {

// At 13 characters this clears the minimum of 6. RefusalsAndFailures also searches each error text
// for it, so it must never be part of an address or an expected message there.
constexpr char const* cloud_token = "cloud-token-1";

// The push settings are written straight to the database, not through a command of the
// application, so a test can store a blank address or a token that is too short just as it stands.
struct Site {
    fixtures::TestApp app;
    Site() { app.sign_in("admin"); }
    // The lock lasts until this method returns, so the push that follows finds it free. A failed
    // ASSERT leaves only this method: the calling test is marked as failed but runs on.
    void set(std::string const& key, std::string const& value)
    {
        auto db = app.state().db.lock();
        ASSERT_TRUE(upsert_backup_setting(db.value().conn(), key, value).ok());
    }
    void point_at(std::string const& url, std::string const& token = cloud_token)
    {
        set(cloud_backup_url_key, url);
        set(cloud_backup_token_key, token);
    }
};

// With 0 as the last position to try, rfind can match only at the very start of the text. An empty
// prefix matches everything.
bool starts_with(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

// White space goes first, then trailing slashes, then the route is added unless the address
// already ends in it. In the third case the slashes must go before that check, or the route would
// appear twice. The check is case-sensitive, so the upper-case path counts as a base address and
// gets the route appended.
TEST(CloudPush, Address)
{
    struct Case {
        char const* setting;
        char const* address;
    };
    Case const cases[] = {
        { "  http://127.0.0.1:9/base///  ", "http://127.0.0.1:9/base/api/sync/backup" },
        { "http://127.0.0.1:9/api/sync/backup", "http://127.0.0.1:9/api/sync/backup" },
        { "http://127.0.0.1:9/api/sync/backup//", "http://127.0.0.1:9/api/sync/backup" },
        { "http://127.0.0.1:9/API/SYNC/BACKUP", "http://127.0.0.1:9/API/SYNC/BACKUP/api/sync/backup" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(cloud_backup_url(c.setting), c.address);
    }
}

TEST(CloudPush, SendsTheDocumentWithTheStoredToken)
{
    Site site;
    test::HttpStandIn endpoint;
    // Each of these statuses counts as success, and the answer's body plays no part: "ignored" is
    // not JSON, and the push still succeeds.
    for (int status : { 200, 201, 204 }) {
        SCOPED_TRACE(status);
        // Without this the requests of earlier rounds would still be recorded, and the count of
        // exactly one below would fail from the second round on.
        endpoint.clear_requests();
        endpoint.reply({ "POST", "/api/sync/backup", status, status == 204 ? "" : "ignored", {} });
        // Spaces around the token count for its length only.
        site.point_at(endpoint.origin() + "/", "  abcdef  ");
        auto pushed = site.app.call_text("push_backup_to_cloud");
        ASSERT_TRUE(pushed.ok()) << pushed.error();
        auto reply = Json::parse(pushed.value());
        // The raw text is compared because the order of the keys matters here; a parsed object
        // would no longer show it.
        EXPECT_TRUE(starts_with(pushed.value(), R"({"message":"Backup pushed to cloud endpoint","exported_at":")"));
        // The reply must not give the token back to the caller.
        EXPECT_EQ(pushed.value().find("abcdef"), std::string::npos);

        auto requests = endpoint.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/api/sync/backup");
        // Sent as stored; HTTP itself drops the white space before a value.
        EXPECT_EQ(requests[0].header("x-sync-token"), "abcdef  ");
        EXPECT_EQ(requests[0].header("content-type"), "application/json");
        auto sent = BackupPayload::from_json_text(requests[0].body);
        ASSERT_TRUE(sent.ok()) << sent.error();
        // The time reported to the caller is the one inside the document that was sent, not a
        // second reading of the clock.
        EXPECT_EQ(sent.value().exported_at, reply["exported_at"]);
        // Parsing the body and writing it again gives the same bytes, so the push sends exactly
        // what serialize_backup_payload produces, with no extra fields or other spacing.
        EXPECT_EQ(requests[0].body, serialize_backup_payload(sent.value()));
    }
}

// The cases run from settings that stop the push before any request to failures of the request
// itself. The address is checked before the token: with neither set, the message is about the
// address. The token is measured without its outer spaces, so "  abcde " is 8 characters as stored
// but counts as 5 and is refused.
TEST(CloudPush, RefusalsAndFailures)
{
    Site site;
    test::HttpStandIn endpoint;
    test::HttpStandIn elsewhere;
    endpoint.reply({ "POST", "/locked/api/sync/backup", 401, "", {} });
    // The 5000 holds this answer back far beyond the total timeout of 500 ms set below, so the
    // push gives up first.
    endpoint.reply({ "POST", "/slow/api/sync/backup", 200, "", {}, 5000 });
    // A 307 asks the client to repeat the same method and body at the new place. Following it
    // would hand the whole document to another origin, so the push must refuse, and `elsewhere`
    // must see no request.
    endpoint.reply({ "POST", "/away/api/sync/backup", 307, "", { { "Location", elsewhere.url("/api/sync/backup") } } });
    struct Case {
        char const* why;
        // No value means that the setting has no row at all, which is a different case from a
        // stored blank.
        std::optional<std::string> url;
        std::optional<std::string> token;
        // The message starts with this, and holds `also`.
        std::string prefix;
        std::string also;
    };
    Case const cases[] = {
        { "nothing configured", std::nullopt, std::nullopt, "Cloud backup URL is not configured", "" },
        { "a blank address", " \t", cloud_token, "Cloud backup URL is not configured", "" },
        { "no token", endpoint.origin(), std::nullopt, "Cloud backup token must be at least 6 characters", "" },
        { "five letters", endpoint.origin(), "  abcde ", "Cloud backup token must be at least 6 characters", "" },
        { "the endpoint refuses the token", endpoint.url("/locked"), cloud_token,
          "Cloud push failed: " + endpoint.url("/locked/api/sync/backup") + ": status code 401", "" },
        { "a slow endpoint", endpoint.url("/slow"), cloud_token,
          "Cloud push failed: " + endpoint.url("/slow/api/sync/backup") + ": ", "timed out" },
        { "a redirect to another origin", endpoint.url("/away"), cloud_token,
          "Cloud push failed: " + endpoint.url("/away/api/sync/backup") + ": redirect to ", "refused" },
        { "no scheme", "127.0.0.1", cloud_token, "Cloud push failed: ", "" },
    };
    // The push is called directly, not by its command name, so that the test can pass a short
    // timeout.
    PeerSyncOptions options;
    options.total_timeout = std::chrono::milliseconds(500);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        {
            auto db = site.app.state().db.lock();
            // Removes what the case before stored, so that a case without an address or token
            // really runs without one. The block around it gives the lock back before site.set and
            // the push ask for it.
            ASSERT_TRUE(db.value().conn().execute("DELETE FROM settings WHERE key LIKE 'cloud_backup_%'").ok());
        }
        if (c.url)
            site.set(cloud_backup_url_key, *c.url);
        if (c.token)
            site.set(cloud_backup_token_key, *c.token);
        auto pushed = push_backup_to_cloud(site.app.state(), options);
        ASSERT_FALSE(pushed.ok());
        EXPECT_TRUE(starts_with(pushed.error(), c.prefix)) << pushed.error();
        // An empty `also` is found at position 0, so this check passes for the cases that leave it
        // blank.
        EXPECT_NE(pushed.error().find(c.also), std::string::npos) << pushed.error();
        // Error texts may be shown or logged, so the token must not appear in them, whatever went
        // wrong.
        EXPECT_EQ(pushed.error().find(cloud_token), std::string::npos) << pushed.error();
    }
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(CloudPush, ReachesThisInstallationsOwnSyncServer)
{
    // The lock is released before the transfer, so the receiving route can
    // take it.
    Site site;
    // One token is used in three places: the stored sync_token, the server started below, and the
    // push settings written by point_at.
    site.set("sync_token", cloud_token);
    SyncServerState server;
    // Port 0 lets the system pick a free port; the returned value is the real one, needed for the
    // address.
    auto port = spawn_sync_server(server, site.app.state().db, cloud_token, { "127.0.0.1", 0 });
    ASSERT_TRUE(port.ok()) << port.error();
    site.point_at("http://127.0.0.1:" + std::to_string(port.value()));
    auto pushed = site.app.call("push_backup_to_cloud");
    // EXPECT and not ASSERT, so that the server is still stopped when the push fails.
    EXPECT_TRUE(pushed.ok()) << pushed.error();
    stop_sync_instance(server);
}

TEST(CloudPush, AnotherInstallationHoldsWhatWasSent)
{
    Site sender;
    // Only the sender gets this course, so it can reach the receiver only through the push.
    fixtures::add_course(sender.app, "Sent along");
    fixtures::TestApp receiver;
    {
        auto db = receiver.state().db.lock();
        ASSERT_TRUE(upsert_backup_setting(db.value().conn(), "sync_token", cloud_token).ok());
    }
    SyncServerState server;
    auto port = spawn_sync_server(server, receiver.state().db, cloud_token, { "127.0.0.1", 0 });
    ASSERT_TRUE(port.ok()) << port.error();
    sender.point_at("http://127.0.0.1:" + std::to_string(port.value()));
    auto pushed = sender.app.call("push_backup_to_cloud");
    // Stopped before the result is asserted, since a failed ASSERT would return from the test with
    // the server still running on the receiver's database.
    stop_sync_instance(server);
    ASSERT_TRUE(pushed.ok()) << pushed.error();

    // The receiver imported the document: its rows are the sender's.
    std::string const courses = "SELECT group_concat(id || ' ' || title, ', ') FROM (SELECT id, title FROM courses ORDER BY id)";
    auto const received = fixtures::query_text(receiver, courses);
    EXPECT_EQ(received, fixtures::query_text(sender.app, courses));
    // Two equal lists could both lack the course; this makes sure that it was there to be sent.
    EXPECT_NE(received.find("Sent along"), std::string::npos) << received;
}

TEST(CloudPush, IsAnAdministratorsAlone)
{
    Site site;
    // The settings are complete, so a refusal below cannot come from a missing address or token.
    // The exact messages also show that the role is checked before a connection is tried, which
    // would end in "Cloud push failed".
    site.point_at("http://127.0.0.1:1");
    for (auto const* role : { "teacher", "student", "parent" }) {
        site.app.sign_in(role);
        EXPECT_EQ(site.app.call("push_backup_to_cloud").error(), "Access denied") << role;
    }
    (void)site.app.call("logout");
    EXPECT_EQ(site.app.call("push_backup_to_cloud").error(), "Not authenticated");
}
