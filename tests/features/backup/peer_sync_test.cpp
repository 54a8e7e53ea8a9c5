// Peer push and pull between real installations over loopback.
#include "features/backup/peer_sync.h"

#include "base/clock.h"
#include "features/backup/backup.h"
#include "features/settings/settings.h"
#include "fixtures/test_app.h"
#include "net/servers.h"
#include "servers/sync/sync_server.h"

#include <gtest/gtest.h>

#include <string>

using namespace hv;

namespace {

// The default for every Installation, so two of them accept each other's requests unless a test
// gives one another token.
constexpr char const* shared_token = "shared-token-1";

// One installation: its own data directory and database, signed in as its
// administrator, optionally serving its sync server on a loopback port.
class Installation {
public:
    // Signing in comes first because the token is stored through a command run as the
    // administrator. A constructor cannot use ASSERT, which returns from the function, so a
    // failure is recorded with EXPECT.
    explicit Installation(std::string const& token = shared_token)
    {
        m_app.sign_in("admin");
        auto stored = m_app.call("set_sync_token", { { "token", token } });
        EXPECT_TRUE(stored.ok()) << stored.error();
    }
    // The server works on the database of m_app, so it is stopped here, before the members are
    // destroyed. This also runs for an installation that never called serve().
    ~Installation()
    {
        if (auto state = m_app.state().sync_server.lock(); state.ok())
            stop_sync_instance(*state.value());
    }

    // The token is read first: stored_token() takes the database lock and gives it back on return,
    // so that lock is not held while the server's state is locked. The port is kept only after a
    // successful start; until then url() names port 0.
    void serve()
    {
        auto token = stored_token();
        auto state = m_app.state().sync_server.lock();
        ASSERT_TRUE(state.ok());
        auto port = spawn_sync_server(*state.value(), m_app.state().db, token, { "127.0.0.1", 0 });
        ASSERT_TRUE(port.ok()) << port.error();
        m_port = port.value();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::uint16_t port() const { return m_port; }

    fixtures::TestApp& app() { return m_app; }
    AppState& state() { return m_app.state(); }

    // A missing setting reads as an empty string here.
    // FirstUseCreatesTheTokenEvenWhenTheRequestFails needs to tell the two apart and therefore
    // reads the setting itself.
    std::string stored_token()
    {
        auto db = state().db.lock();
        return read_setting(db.value().conn(), "sync_token").value_or("");
    }
    // Writes the row directly and releases the lock on return, so a push or pull can follow at
    // once.
    void put_setting(std::string const& key, std::string const& value)
    {
        auto db = state().db.lock();
        ASSERT_TRUE(upsert_setting(db.value().conn(), key, value).ok());
    }
    // The whole data set as a push would send it, the export time set aside.
    std::string data()
    {
        auto db = state().db.lock();
        auto document = export_database(db.value().conn());
        EXPECT_TRUE(document.ok()) << document.error();
        // Two exports of the same rows carry different times. With the time emptied, equal data
        // gives equal text, and the tests can compare whole installations as strings.
        document.value().exported_at.clear();
        return serialize_backup_payload(document.value());
    }

private:
    fixtures::TestApp m_app;
    std::uint16_t m_port = 0;
};

nlohmann::json peer_args(std::string const& url) { return { { "peerUrl", url } }; }

// Looks for the prefix at position 0 only; an empty prefix fits any text.
bool starts_with(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

TEST(PeerSync, PushAndPullMakeTwoInstallationsIdentical)
{
    Installation local;
    Installation peer;
    peer.serve();
    local.put_setting("school_name", "North School");
    peer.put_setting("school_name", "South School");
    // Proves that the two differ to begin with, so the equality after the push is the work of the
    // push.
    ASSERT_NE(local.data(), peer.data());

    auto pushed = local.app().call_text("push_to_peer", peer_args(peer.url()));
    ASSERT_TRUE(pushed.ok()) << pushed.error();
    auto reply = nlohmann::json::parse(pushed.value());
    // Checked on the raw text, since parsing would hide the order in which the keys were written.
    EXPECT_EQ(pushed.value().rfind(R"({"message":"Pushed full backup to peer","exported_at":")", 0), 0u) << pushed.value();
    EXPECT_TRUE(parse_rfc3339(reply.at("exported_at").get<std::string>()));
    EXPECT_EQ(peer.data(), local.data());

    // The peer changes on its own; a pull brings the change back whole.
    peer.put_setting("school_name", "Merged School");
    peer.put_setting("theme", "dark");
    auto pulled = local.app().call("pull_from_peer", peer_args(peer.url()));
    ASSERT_TRUE(pulled.ok()) << pulled.error();
    EXPECT_EQ(pulled.value().at("message"), "Pulled full backup from peer");
    EXPECT_EQ(local.data(), peer.data());

    // Neither command holds the Database lock while it waits for the answer,
    // so this installation's own server can serve it.
    local.serve();
    // The installation pushes to itself: the server imports into the same database that the
    // document was read from. Importing its own export must change nothing, so the data still
    // equals the peer's.
    auto own = local.app().call("push_to_peer", peer_args(local.url()));
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(local.data(), peer.data());
}

// Each case fails at a different stage: connecting, the peer's status, reading the JSON, or
// importing the rows. None of them may change the data on either side, even when the document was
// read and only its rows were bad.
TEST(PeerSync, FailuresLeaveTheDataAsTheyWere)
{
    Installation local;
    Installation stranger("another-token");
    stranger.serve();
    test::HttpStandIn stand_in;
    auto not_a_document = "<html>Welcome</html>";
    // Every other table is present, so the error can only be about the missing "users".
    auto without_users = R"({"version":"2.0","exported_at":"x","courses":[],"enrollments":[],"assignments":[],)"
                         R"("grades":[],"materials":[],"announcements":[],"settings":[]})";
    // All tables are there, so this document gets past the JSON reading. Its one user is the
    // number 1 and not an object, which the import itself refuses with "Invalid row".
    auto bad_rows = R"({"version":"2.0","exported_at":"x","users":[1],"courses":[],"enrollments":[],)"
                    R"("assignments":[],"grades":[],"materials":[],"announcements":[],"settings":[]})";
    stand_in.reply({ "GET", "/html/api/sync/backup", 200, not_a_document, {} });
    stand_in.reply({ "GET", "/empty/api/sync/backup", 200, "", {} });
    stand_in.reply({ "GET", "/no-users/api/sync/backup", 200, without_users, {} });
    stand_in.reply({ "GET", "/bad-rows/api/sync/backup", 200, bad_rows, {} });
    stand_in.reply({ "POST", "/refuses/api/sync/backup", 400, "", {} });

    // A port that was bound a moment ago and is closed now.
    std::string down_url;
    {
        // The destructor at the end of this block stops the server and closes the port. The
        // address is copied out before that, while the object still exists.
        Installation gone;
        gone.serve();
        down_url = gone.url();
    }

    struct Case {
        char const* why;
        char const* command;
        std::string url;
        // The message starts with this, and holds `also` when set.
        std::string prefix;
        // Text from further inside the message, for the parts that come after the prefix. Left
        // empty, it is found in any message.
        std::string also;
    };
    auto const stranger_route = stranger.url() + "/api/sync/backup";
    // The blank addresses are not caught by a check of their own: the address becomes the bare
    // route, and the request to it fails, which is why the message names "/api/sync/backup" with
    // no host.
    Case const cases[] = {
        { "peer holds another token (push)", "push_to_peer", stranger.url(),
          "Push failed: " + stranger_route + ": status code 401", "" },
        { "peer holds another token (pull)", "pull_from_peer", stranger.url(),
          "Pull failed: " + stranger_route + ": status code 401", "" },
        { "peer cannot import", "push_to_peer", stand_in.url("/refuses"),
          "Push failed: " + stand_in.url("/refuses/api/sync/backup") + ": status code 400", "" },
        { "peer is down (push)", "push_to_peer", down_url, "Push failed: " + down_url + "/api/sync/backup: ",
          "Couldn't connect to server" },
        { "peer is down (pull)", "pull_from_peer", down_url, "Pull failed: " + down_url + "/api/sync/backup: ",
          "Couldn't connect to server" },
        { "blank address (push)", "push_to_peer", "  ", "Push failed: /api/sync/backup: ", "" },
        { "blank address (pull)", "pull_from_peer", "", "Pull failed: /api/sync/backup: ", "" },
        { "a web page", "pull_from_peer", stand_in.url("/html"), "Invalid backup JSON: Failed to read JSON: ",
          "line 1 column 1" },
        { "an empty body", "pull_from_peer", stand_in.url("/empty"), "Invalid backup JSON: Failed to read JSON: ", "" },
        { "no users table", "pull_from_peer", stand_in.url("/no-users"), "Invalid backup JSON: Failed to read JSON: ",
          "users" },
        { "rows the import refuses", "pull_from_peer", stand_in.url("/bad-rows"), "Invalid row", "" },
    };
    // Taken once, before the first case, so a change made by any case shows up in that case and
    // every later one.
    auto const local_before = local.data();
    auto const stranger_before = stranger.data();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Called by name with the default options, the way the application itself reaches the two
        // functions.
        auto result = local.app().call(c.command, peer_args(c.url));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(starts_with(result.error(), c.prefix)) << result.error();
        EXPECT_NE(result.error().find(c.also), std::string::npos) << result.error();
        EXPECT_EQ(local.data(), local_before);
        EXPECT_EQ(stranger.data(), stranger_before);
    }
}

TEST(PeerSync, SendsTheTokenToTheRouteAndKeepsThePeersText)
{
    Installation local;
    test::HttpStandIn peer;
    // Fields as a peer writes them, with an export time no clock made.
    auto document = nlohmann::json::parse(local.data());
    // Not a valid time. The pull must accept it and report it unchanged, which shows that the
    // peer's text is passed on without being parsed as a date.
    document["exported_at"] = "whenever, really";
    peer.reply({ "GET", "/api/sync/backup", 200, document.dump(), {} });
    peer.reply({ "POST", "/api/sync/backup", 200, "", {} });

    // The spaces and the three slashes must be gone from the request; the exact path checked below
    // would show any that were left.
    auto pushed = local.app().call("push_to_peer", peer_args("  " + peer.origin() + "///  "));
    ASSERT_TRUE(pushed.ok()) << pushed.error();
    auto pulled = local.app().call("pull_from_peer", peer_args(peer.origin() + "/"));
    ASSERT_TRUE(pulled.ok()) << pulled.error();
    EXPECT_EQ(pulled.value().at("exported_at"), "whenever, really");

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[1].method, "GET");
    for (auto const& request : requests) {
        EXPECT_EQ(request.path, "/api/sync/backup");
        EXPECT_EQ(request.header("x-sync-token"), shared_token);
    }
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    auto sent = BackupPayload::from_json_text(requests[0].body);
    ASSERT_TRUE(sent.ok()) << sent.error();
    // The time in the push's reply is the one in the document that the peer received.
    EXPECT_EQ(sent.value().exported_at, pushed.value().at("exported_at"));
}

// White space is trimmed at both ends, then trailing slashes are dropped, then the route is added.
// For "  / " that leaves "/", then nothing, so the result is the bare route. A blank address is no
// error at this stage; it fails when the request is made.
TEST(PeerSync, RequestAddress)
{
    struct Case {
        char const* url;
        char const* address;
    };
    Case const cases[] = {
        { "http://127.0.0.1:8766", "http://127.0.0.1:8766/api/sync/backup" },
        { " \thttp://127.0.0.1:8766/// \n", "http://127.0.0.1:8766/api/sync/backup" },
        { "https://school.example/halvorn/", "https://school.example/halvorn/api/sync/backup" },
        { "", "/api/sync/backup" },
        { "  / ", "/api/sync/backup" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(peer_backup_url(c.url), c.address);
    }
}

TEST(PeerSync, RedirectsStayOnThePeer)
{
    Installation local;
    test::HttpStandIn peer;
    test::HttpStandIn elsewhere;
    auto target = elsewhere.url("/api/sync/backup");
    // A 307 would make a client send the document again to the new place, and the 302 below would
    // make it repeat the GET there. Both are refused because the target is another origin.
    peer.reply({ "POST", "/away/api/sync/backup", 307, "", { { "Location", target } } });
    peer.reply({ "GET", "/away/api/sync/backup", 302, "", { { "Location", target } } });
    for (auto command : { "push_to_peer", "pull_from_peer" }) {
        SCOPED_TRACE(command);
        auto result = local.app().call(command, peer_args(peer.url("/away")));
        ASSERT_FALSE(result.ok());
        // The message names the refused target, so the administrator can see where the peer tried
        // to lead.
        EXPECT_NE(result.error().find(": redirect to " + target + " refused"), std::string::npos) << result.error();
    }
    // A refusal reported only after the redirect was followed would still give the right message;
    // this shows that nothing was sent.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(PeerSync, SlowPeerEndsAtTheTimeOut)
{
    Installation local;
    test::HttpStandIn peer;
    peer.reply({ "GET", "/api/sync/backup", 200, "{}", {}, 5000 });
    PeerSyncOptions options;
    // The answer is held back by 5000, well past this limit of 1000 ms. The function is called
    // directly because the options cannot be passed through the command arguments used here.
    options.total_timeout = std::chrono::milliseconds(1000);
    auto result = pull_from_peer(local.state(), peer.origin(), options);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(starts_with(result.error(), "Pull failed: " + peer.url("/api/sync/backup") + ": ")) << result.error();
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
}

TEST(PeerSync, PulledReplyIsBounded)
{
    Installation local;
    Installation peer;
    peer.serve();
    auto const before = local.data();
    PeerSyncOptions options;
    // A full export is larger than this, even from a new installation, so the limit is passed
    // before the document is complete.
    options.max_reply_bytes = 1024;
    auto result = pull_from_peer(local.state(), peer.url(), options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Pull failed: " + peer.url() + "/api/sync/backup: response body exceeds the limit of 1024 bytes");
    // The reply is rejected before anything is imported, so no part of it reaches the database.
    EXPECT_EQ(local.data(), before);
}

TEST(PeerSync, HttpsPeerBehindNginx)
{
    Installation local;
    Installation peer;
    peer.serve();
    // Stands in front of the peer's port and gives an https address for it. It is declared after
    // the peer, so it is destroyed first.
    test::NginxFront front(peer.port());
    local.put_setting("school_name", "Over TLS");

    PeerSyncOptions trusted;
    // With this file the certificate of the front can be verified. It belongs to these options
    // only; the command call at the end of the test runs without it.
    trusted.ca_file = test::loopback_certificates().ca_file;
    auto pushed = push_to_peer(local.state(), front.origin(), trusted);
    ASSERT_TRUE(pushed.ok()) << pushed.error();
    EXPECT_EQ(peer.data(), local.data());
    peer.put_setting("theme", "dark");
    // The added slash must not get into the request address over https either.
    auto pulled = pull_from_peer(local.state(), front.origin() + "/", trusted);
    ASSERT_TRUE(pulled.ok()) << pulled.error();
    EXPECT_EQ(local.data(), peer.data());

    // The test CA is no authority of the system: the certificate is refused.
    auto untrusted = local.app().call("pull_from_peer", peer_args(front.origin()));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(starts_with(untrusted.error(), "Pull failed: " + front.origin() + "/api/sync/backup: SSL certificate"))
        << untrusted.error();
}

TEST(PeerSync, NeedsAnAdministrator)
{
    struct Case {
        // A null pointer means that nobody signs in.
        char const* role;
        char const* message;
    };
    Case const cases[] = {
        { nullptr, "Not authenticated" },
        { "student", "Access denied" },
        { "parent", "Access denied" },
        // Both carry the whole database, every account's password hash too.
        { "teacher", "Access denied" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.role ? c.role : "nobody");
        // A new installation for each case, so no session is carried over from the one before.
        fixtures::TestApp app;
        if (c.role)
            app.sign_in(c.role);
        for (auto command : { "push_to_peer", "pull_from_peer" }) {
            // The exact messages show that the role is checked before any request: an attempt to
            // connect would have ended in "Push failed" or "Pull failed".
            auto result = app.call(command, peer_args("http://127.0.0.1:1"));
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.message);
        }
    }
}

TEST(PeerSync, FirstUseCreatesTheTokenEvenWhenTheRequestFails)
{
    // A plain TestApp, because the constructor of Installation would already have stored a token.
    fixtures::TestApp app;
    app.sign_in("admin");
    // Returns the optional as it is, so a missing token can be told from an empty one, and
    // releases the lock before the next command runs.
    auto token = [&] {
        auto db = app.state().db.lock();
        return read_setting(db.value().conn(), "sync_token");
    };
    ASSERT_FALSE(token());
    // The blank address makes the request fail, but the token is created and stored before that
    // and stays. A second attempt therefore starts with a token already in place.
    auto result = app.call("push_to_peer", peer_args(""));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(starts_with(result.error(), "Push failed: /api/sync/backup: ")) << result.error();
    auto created = token();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->size(), 12u);
}
