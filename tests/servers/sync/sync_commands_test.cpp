// The sync token and the sync-server commands, through the dispatcher on
// real database files. Tests named *OnPort8766* start the server on its
// fixed port and so run one at a time.
#include "servers/sync/commands.h"

#include "app/setting_keys.h"
#include "features/backup/sync_token.h"
#include "features/settings/settings.h"
#include "fixtures/test_app.h"
#include "http/test_client.h"
#include "net/local_address.h"
#include "servers/sync/sync_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>


using namespace hv;
using hv::test::fetch;

namespace {

// A token as the system makes one: 12 lower-case hexadecimal digits.
bool is_generated_token(std::string const& token)
{
    // Both parts are needed: the length alone would accept capitals or other letters, and the
    // digit check alone would accept an empty text.
    return token.size() == 12 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads the row straight from the table, past the commands that mask the token. No row gives
// nullopt, while a stored empty token gives an empty string, so tests can tell the two apart.
std::optional<std::string> stored_token(fixtures::TestApp& app)
{
    auto g = app.state().db.lock().value();
    auto row = g->query_row("SELECT value FROM settings WHERE key = 'sync_token'").value();
    return row ? std::optional(row->text(0)) : std::nullopt;
}

void store(fixtures::TestApp& app, std::string const& key, std::string const& value)
{
    auto g = app.state().db.lock().value();
    // ASSERT leaves only this helper, not the test that called it. The guard above is released on
    // return, so the command that follows can take the database lock.
    ASSERT_TRUE(upsert_setting(g.conn(), key, value).ok());
}

// The token is kept in two places, the settings row and the state of the sync server. This reads
// the second, stored_token the first, and tests compare both because a change has to reach the two
// together.
std::string state_token(fixtures::TestApp& app)
{
    return app.state().sync_server.lock().value()->sync_token;
}

// Asks the server on the fixed port for a backup: 200 means that it accepts the token, 401 that it
// does not. A server on another port needs its own request, as in
// ANewTokenCountsAtOnceOnTheRunningServer.
int backup_status(std::string const& token)
{
    return fetch(sync_port, "GET", "/api/sync/backup", { { "x-sync-token", token } }).status;
}

} // namespace

TEST(SyncCommands, TheStatusIsForStaffTheTokenAndTheServerForAdministrators)
{
    struct Case {
        char const* command;
        nlohmann::json args;
        bool teacher;
    };
    // The order matters for the teacher's round: get_sync_status comes first and makes the token,
    // so the refused set_sync_token at the end has something it could wrongly replace.
    Case const cases[] = {
        { "get_sync_status", nlohmann::json::object(), true },
        // Whoever holds the token, or stops the server, has the whole
        // database in hand, or every portal session.
        { "start_sync_server", nlohmann::json::object(), false },
        { "stop_sync_server", nlohmann::json::object(), false },
        { "set_sync_token", { { "token", "another-token" } }, false },
    };
    fixtures::TestApp app;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(app.call(c.command, c.args).error(), "Not authenticated");
    }
    for (auto const* role : { "student", "parent" }) {
        app.sign_in(role);
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(role) + " " + c.command);
            EXPECT_EQ(app.call(c.command, c.args).error(), "Access denied");
        }
    }
    // A status request makes a token when there is none, so this shows that the refusals came
    // before any work was done.
    EXPECT_FALSE(stored_token(app));

    app.sign_in("teacher");
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("teacher ") + c.command);
        auto reply = app.call(c.command, c.args);
        if (!c.teacher) {
            // A success is turned into an empty text, so it fails the comparison instead of having
            // an error read from it that it does not hold.
            EXPECT_EQ(reply.ok() ? "" : reply.error(), "Access denied");
            continue;
        }
        ASSERT_TRUE(reply.ok()) << reply.error();
        // The status, without the token.
        EXPECT_EQ(reply.value()["running"], false);
        // This has to come before the next line: operator[] on a json object that can be changed
        // adds a missing key as null, so is_null() alone would also pass if the key were left out.
        EXPECT_TRUE(reply.value().contains("sync_token"));
        EXPECT_TRUE(reply.value()["sync_token"].is_null());
    }
    EXPECT_FALSE(app.state().sync_server.lock().value()->running);
    // The teacher's status request did make and store a token, although the reply showed null in
    // its place. The administrator's request below gets that same token.
    auto made = stored_token(app);
    ASSERT_TRUE(made);
    EXPECT_NE(made, "another-token");

    app.sign_in("admin");
    EXPECT_EQ(app.call("get_sync_status").value()["sync_token"], *made);
}

TEST(SyncCommands, TokenIsMadeOnceAndAnsweredToAdministratorsButMaskedInTheSettings)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    auto status = app.call("get_sync_status");
    ASSERT_TRUE(status.ok()) << status.error();
    auto first = stored_token(app);
    ASSERT_TRUE(first);
    EXPECT_TRUE(is_generated_token(*first)) << *first;
    EXPECT_EQ(status.value()["sync_token"], *first);
    EXPECT_EQ(state_token(app), *first);
    // The general settings commands keep it masked.
    EXPECT_EQ(app.call("get_setting", { { "key", "sync_token" } }).value(), secret_mask);
    auto listed = app.call("list_settings").value();
    // Searches the named copy, since both iterators must belong to one object that outlives the
    // search.
    auto row = std::find_if(listed.begin(), listed.end(), [](auto const& s) { return s["key"] == "sync_token"; });
    ASSERT_NE(row, listed.end());
    EXPECT_EQ((*row)["value"], secret_mask);

    // A second status request must find the stored token and not make another, or every device set
    // up with the first would be locked out.
    ASSERT_TRUE(app.call("get_sync_status").ok());
    EXPECT_EQ(stored_token(app), first);

    // A stored empty token counts as none.
    store(app, "sync_token", "");
    // Nothing is running here, but stopping answers with the full status, which needs a token, so
    // the empty one is replaced on this path too.
    auto stopped = app.call("stop_sync_server");
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    auto second = stored_token(app);
    ASSERT_TRUE(second);
    EXPECT_EQ(stopped.value()["sync_token"], *second);
    EXPECT_TRUE(is_generated_token(*second)) << *second;
    EXPECT_NE(second, first);
}

namespace {

// What choosing the token does, by whichever command: the stored token
// afterwards (a refusal keeps the one before), and the refusal.
struct TokenEntry {
    char const* why;
    std::string given;
    std::string stored;
    std::optional<std::string> error;
};
// Has to stay above token_entries: objects at namespace scope in one file are initialised in the
// order they are written, and the table copies this one.
std::string const token_before = "before-token";
// Trimming comes before counting: " abcde " is seven characters long but leaves five, so it is
// refused. Two euro signs make six bytes and would pass a plain length check, so the refusal names
// the ASCII rule. The literal with the control byte is split in two because a \x escape takes in
// all hexadecimal digits that follow, and d, e and f are such digits.
TokenEntry const token_entries[] = {
    { "spaces around six letters", "  abcdef \t", "abcdef", std::nullopt },
    { "five letters", "abcde", token_before, "Sync token must be at least 6 characters" },
    { "five letters padded to six", " abcde ", token_before, "Sync token must be at least 6 characters" },
    { "two characters of three bytes each", "\xe2\x82\xac\xe2\x82\xac", token_before,
      "Sync token must be visible ASCII characters" },
    { "a space inside", "abc def", token_before, "Sync token must be visible ASCII characters" },
    { "a control byte inside", "abc\x01" "def", token_before, "Sync token must be visible ASCII characters" },
    { "the mask the status shows keeps the token", secret_mask, token_before, std::nullopt },
};

// The command under test comes in as a function, so both ways of setting the token run through one
// table and cannot drift apart in their rules.
void expect_token_rules(std::function<Result<nlohmann::json>(fixtures::TestApp&, std::string const&)> const& choose)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    for (auto const& c : token_entries) {
        SCOPED_TRACE(c.why);
        // Both copies are reset for each case. Otherwise a refusal would be checked against what
        // the case before it left behind.
        store(app, "sync_token", token_before);
        app.state().sync_server.lock().value()->sync_token = token_before;
        auto result = choose(app, c.given);
        if (c.error) {
            EXPECT_EQ(result.ok() ? "" : result.error(), *c.error);
        } else {
            ASSERT_TRUE(result.ok()) << result.error();
            // A success answers null: the reply does not repeat the token.
            EXPECT_TRUE(result.value().is_null());
        }
        // After a refusal both copies must still hold the earlier token, and after a success both
        // must hold the trimmed one.
        EXPECT_EQ(stored_token(app), c.stored);
        EXPECT_EQ(state_token(app), c.stored);
    }
}

} // namespace

TEST(SyncCommands, SetSyncTokenTrimsAndRefusesWhatAHeaderCannotCarry)
{
    expect_token_rules([](fixtures::TestApp& app, std::string const& token) {
        return app.call("set_sync_token", { { "token", token } });
    });
}

TEST(SyncCommands, TheGeneralSettingCommandChoosesTheTokenUnderTheSameRules)
{
    expect_token_rules([](fixtures::TestApp& app, std::string const& token) {
        // The general command could easily write just the row. Sharing the rules means that it
        // also has to trim, refuse bad tokens, treat the mask as no change and update the server's
        // copy.
        return app.call("set_setting", { { "key", "sync_token" }, { "value", token } });
    });
}

TEST(SyncCommands, ANewTokenCountsAtOnceOnTheRunningServer)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    std::string first;
    {
        auto db = app.state().db.lock().value();
        // On a fresh database this makes the token. The block then frees the database lock before
        // the server starts.
        first = get_or_create_sync_token(db.conn()).value();
    }
    // Loopback with a port picked by the system, so unlike the OnPort8766 tests this one can run
    // beside others.
    SyncServerOptions options { .address = "127.0.0.1", .port = 0 };
    // The last callback answers with a value-initialised Delay whatever delay it is handed.
    options.throttle = std::make_shared<TokenThrottle>(TokenThrottle::Options {}, nullptr, [](TokenThrottle::Delay) { return TokenThrottle::Delay {}; });
    std::uint16_t port = 0;
    {
        auto state = app.state().sync_server.lock().value();
        auto started = spawn_sync_server(*state, app.state().db, first, options);
        ASSERT_TRUE(started.ok()) << started.error();
        port = started.value();
    }
    auto status = [port](std::string const& token) {
        return fetch(port, "GET", "/api/sync/backup", { { "x-sync-token", token } }).status;
    };
    EXPECT_EQ(status(first), 200);
    // The server is not restarted between these requests, so the change of answer shows that it
    // compares each request with the current token and not with the one it was started with.
    ASSERT_TRUE(app.call("set_sync_token", { { "token", "Second-token" } }).ok());
    EXPECT_EQ(status("Second-token"), 200);
    EXPECT_EQ(status(first), 401);
    ASSERT_TRUE(app.call("set_setting", { { "key", "sync_token" }, { "value", "Third-token" } }).ok());
    EXPECT_EQ(status("Third-token"), 200);
    EXPECT_EQ(status("Second-token"), 401);
    // Stopped by hand while app, whose database the server was given, is still alive.
    stop_sync_instance(*app.state().sync_server.lock().value());
}

TEST(SyncCommands, StatusReportsTheAddresses)
{
    // On a machine without a LAN address these stay null, and the same table holds there.
    auto const lan_ip = net::local_ipv4_text();
    auto const lan = lan_ip ? nlohmann::json("http://" + *lan_ip + ":8766") : nlohmann::json();
    auto const lan_webhook = lan_ip ? nlohmann::json("http://" + *lan_ip + ":8766/api/whatsapp/webhook") : nlohmann::json();
    // A blank setting counts as unset.
    struct Case {
        char const* why;
        std::string base;
        std::string hub_path;
        nlohmann::json public_base_url;
        nlohmann::json sync_url;
        nlohmann::json webhook_url;
        nlohmann::json hub_join_url;
    };
    // Three spaces count as no public address, so the sync and webhook addresses fall back to the
    // LAN one. The join link does not fall back: it stays null even though a hub path is set.
    // "/classes/" loses its slash before "/student" is added, which gives "/classes/student".
    Case const cases[] = {
        { "no public address", "", "", nullptr, lan, lan_webhook, nullptr },
        { "a blank public address", "   ", "/classes", nullptr, lan, lan_webhook, nullptr },
        { "spaces and a trailing slash", "  https://school.example/ ", "", "https://school.example",
          "https://school.example", "https://school.example/api/whatsapp/webhook", "https://school.example/hub/student" },
        { "a hub path of its own", "https://school.example", "/classes/", "https://school.example",
          "https://school.example", "https://school.example/api/whatsapp/webhook",
          "https://school.example/classes/student" },
    };
    fixtures::TestApp app;
    app.sign_in("teacher");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // One installation serves all the cases, so both settings are written each time, blank
        // ones too; a skipped one would keep the value of the case before.
        store(app, "public_base_url", c.base);
        store(app, "public_hub_path", c.hub_path);
        // The raw text is kept for the check of the order below, because parsing into a plain json
        // object sorts the keys.
        auto text = app.call_text("get_sync_status");
        ASSERT_TRUE(text.ok()) << text.error();
        auto status = nlohmann::json::parse(text.value());
        EXPECT_EQ(status["running"], false);
        EXPECT_EQ(status["port"], 8766);
        EXPECT_EQ(status["local_ip"], lan_ip ? nlohmann::json(*lan_ip) : nlohmann::json());
        EXPECT_EQ(status["public_base_url"], c.public_base_url);
        EXPECT_EQ(status["sync_url"], c.sync_url);
        EXPECT_EQ(status["webhook_url"], c.webhook_url);
        EXPECT_EQ(status["hub_join_url"], c.hub_join_url);
        // Every key, always, in the record's order.
        std::vector<std::size_t> at;
        for (auto const* key : { "\"running\":", "\"port\":", "\"local_ip\":", "\"sync_url\":", "\"sync_token\":",
                                 "\"public_base_url\":", "\"webhook_url\":", "\"hub_join_url\":" })
            at.push_back(text.value().find(key));
        // A missing key gives npos, the largest value there is. Anywhere but last it breaks the
        // ascending order, and in the last place the second condition catches it.
        EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << text.value();
    }
}

TEST(SyncCommandsOnPort8766, StartRestartAndStop)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    auto started = app.call("start_sync_server");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(started.value()["running"], true);
    auto first = *stored_token(app);
    EXPECT_EQ(started.value()["sync_token"], first);
    // The info address answers without a token, which shows that the server is reachable before
    // the token itself is tried.
    EXPECT_EQ(fetch(sync_port, "GET", "/api/sync/info").status, 200);
    EXPECT_EQ(backup_status(first), 200);

    // A new token counts on the running server at once, and the old one no
    // longer does.
    ASSERT_TRUE(app.call("set_sync_token", { { "token", "second-token" } }).ok());
    EXPECT_EQ(state_token(app), "second-token");
    EXPECT_EQ(app.call("get_sync_status").value()["running"], true);
    EXPECT_EQ(backup_status("second-token"), 200);
    EXPECT_EQ(backup_status(first), 401);

    // Starting while it runs is a restart on the same port, so the old instance must have let go
    // of the port by then. The chosen token has to survive it; falling back to the first one would
    // fail the two checks below.
    auto restarted = app.call("start_sync_server");
    ASSERT_TRUE(restarted.ok()) << restarted.error();
    EXPECT_EQ(restarted.value()["running"], true);
    EXPECT_EQ(backup_status("second-token"), 200);
    EXPECT_EQ(backup_status(first), 401);

    auto stopped = app.call("stop_sync_server");
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(stopped.value()["running"], false);
    // Looks at the port itself, since the status could say stopped while something still listens.
    EXPECT_TRUE(hv::test::connection_refused(sync_port));
    EXPECT_EQ(state_token(app), "second-token");
    // Stopping a server that is already stopped is no error and answers with the status again.
    EXPECT_EQ(app.call("stop_sync_server").value()["running"], false);
}

TEST(SyncCommandsOnPort8766, APortThatIsTakenIsTheStartsError)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    // Holds the port until the end of the test, so the start below cannot bind it.
    hv::test::HeldPort held(sync_port);
    EXPECT_EQ(app.call("start_sync_server").error(), "Failed to bind sync port: Address already in use");
    // A failed start must not leave the state marked as running.
    EXPECT_EQ(app.call("get_sync_status").value()["running"], false);
}
