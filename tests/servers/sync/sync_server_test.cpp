// The sync server on loopback: its routes with their token checks and body
// refusals, the body limits, restarting while requests are in progress, and
// a port that cannot be had.
#include "servers/sync/sync_server.h"

#include "features/backup/backup.h"
#include "features/settings/settings.h"
#include "fixtures/fake_clock.h"
#include "fixtures/standing_throttle.h"
#include "fixtures/temp_db.h"
#include "http/test_client.h"
#include "programs/program_process.h"
#include "servers/sync/sync_routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

using namespace hv;
using hv::test::ClientResponse;
using hv::test::HeldPort;
using hv::test::TestConnection;
using hv::test::fetch;

namespace {

constexpr char const* token = "Tok3n-right";
constexpr std::size_t two_mib = 2 * 1024 * 1024;

SyncServerOptions loopback(std::uint16_t port = 0, std::size_t upload_limit = default_sync_upload_limit)
{
    return { .address = "127.0.0.1", .port = port, .upload_limit = upload_limit };
}

// A seeded database served by one instance on a port of the system's choice.
// Failed token checks are counted as usual but answered without the wait;
// `waits` records the waits they would have had.
struct Served {
    fixtures::TempDir dir;
    Database db { fixtures::open_seeded_database(dir) };
    SyncServerState state;
    std::uint16_t port = 0;
    std::shared_ptr<Locked<std::vector<TokenThrottle::Delay>>> waits
        = std::make_shared<Locked<std::vector<TokenThrottle::Delay>>>();
    // What the instance wrote to its log.
    std::shared_ptr<Locked<std::vector<std::string>>> log = std::make_shared<Locked<std::vector<std::string>>>();

    // `throttle`: one of the test's own.
    explicit Served(std::size_t upload_limit = default_sync_upload_limit, std::string temp_dir = {},
        std::shared_ptr<TokenThrottle> throttle = {})
    {
        auto options = loopback(0, upload_limit);
        options.temp_dir = std::move(temp_dir);
        options.log = [log = log](std::string_view line) { log->lock().value()->emplace_back(line); };
        options.throttle = throttle ? std::move(throttle)
                                    : std::make_shared<TokenThrottle>(TokenThrottle::Options {}, nullptr,
                                        [waits = waits](TokenThrottle::Delay d) {
                                            waits->lock().value()->push_back(d);
                                            return TokenThrottle::Delay {};
                                        });
        auto started = spawn_sync_server(state, db, token, options);
        if (!started.ok())
            throw std::runtime_error(started.error());
        port = started.value();
    }
    // Dropping the signal unfired stops the instance in place, so nothing of
    // it outlives the test.
    ~Served() { state.shutdown.reset(); }

    void set(std::string const& key, std::string const& value)
    {
        auto g = db.lock().value();
        if (!upsert_setting(g.conn(), key, value).ok())
            throw std::runtime_error("cannot store " + key);
    }
    std::optional<std::string> setting(std::string const& key)
    {
        auto g = db.lock().value();
        auto row = g->query_row("SELECT value FROM settings WHERE key = ?1", { key }).value();
        return row ? std::optional(row->text(0)) : std::nullopt;
    }
    std::string document()
    {
        auto g = db.lock().value();
        return serialize_backup_payload(export_database(g.conn()).value());
    }
    std::vector<TokenThrottle::Delay> waited() { return *waits->lock().value(); }
    std::vector<std::string> logged() { return *log->lock().value(); }
};

std::vector<http::Header> with_token(std::string value, std::vector<http::Header> headers = {})
{
    headers.push_back({ "x-sync-token", std::move(value) });
    return headers;
}

std::vector<http::Header> json_with_token(std::string value)
{
    return with_token(std::move(value), { { "Content-Type", "application/json" } });
}

ClientResponse get_backup(std::uint16_t port, std::vector<http::Header> headers)
{
    return fetch(port, "GET", "/api/sync/backup", std::move(headers));
}

ClientResponse post_backup(std::uint16_t port, std::vector<http::Header> headers, std::string const& body)
{
    return fetch(port, "POST", "/api/sync/backup", std::move(headers), body);
}

// The served document with one key taken out or one value replaced.
std::string edited(std::string const& document, std::string const& key, std::optional<nlohmann::json> value)
{
    auto doc = nlohmann::json::parse(document);
    if (value)
        doc[key] = *value;
    else
        doc.erase(key);
    return doc.dump();
}

// A document without its export time, which differs from one export to the
// next.
nlohmann::json data_of(std::string const& document)
{
    auto doc = nlohmann::json::parse(document);
    doc.erase("exported_at");
    return doc;
}

} // namespace

TEST(SyncRoutes, InfoNamesTheSchoolWithoutAnyToken)
{
    Served served;
    auto plain = fetch(served.port, "GET", "/api/sync/info");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Type"), "application/json");
    EXPECT_EQ(plain.body, R"({"name":"Halvorn","version":"2.0"})");

    served.set("school_name", "");
    EXPECT_EQ(fetch(served.port, "GET", "/api/sync/info").body, R"({"name":"","version":"2.0"})");
    served.set("school_name", " North \"High\" ");
    EXPECT_EQ(fetch(served.port, "GET", "/api/sync/info").body, R"({"name":" North \"High\" ","version":"2.0"})");

    // Once a holder of the lock has failed, no read is trusted: the product
    // name stands in.
    try {
        auto held = served.db.lock().value();
        throw std::runtime_error("a holder fails");
    } catch (std::runtime_error const&) {
    }
    auto poisoned = fetch(served.port, "GET", "/api/sync/info");
    EXPECT_EQ(poisoned.status, 200);
    EXPECT_EQ(poisoned.body, R"({"name":"Halvorn","version":"2.0"})");
}

TEST(SyncRoutes, BackupGetNeedsExactlyTheToken)
{
    Served served;
    struct Case {
        char const* why;
        std::vector<http::Header> headers;
        int status;
    };
    Case const cases[] = {
        { "no header", {}, 401 },
        { "empty header", with_token(""), 401 },
        { "other letter case", with_token("tOK3N-RIGHT"), 401 },
        { "one character more", with_token(std::string(token) + "x"), 401 },
        { "a prefix", with_token("Tok3n"), 401 },
        { "a byte beyond ASCII", with_token(std::string(token, 10) + "\xc3"), 401 },
        { "the token as a later header only", { { "x-sync-token", "wrong-token" }, { "x-sync-token", token } }, 401 },
        { "header name in another case", { { "X-Sync-Token", token } }, 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = get_backup(served.port, c.headers);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(answer.body, "");
            EXPECT_FALSE(answer.header("Content-Type"));
        }
    }

    auto answer = get_backup(served.port, with_token(token));
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
    EXPECT_EQ(answer.body.rfind(R"({"version":"2.0","exported_at":")", 0), 0u);
    EXPECT_EQ(data_of(answer.body), data_of(served.document()));
    auto doc = nlohmann::json::parse(answer.body);
    EXPECT_EQ(doc["version"], "2.0");
    EXPECT_EQ(doc.size(), 39u);
    for (auto const& table : backup_tables)
        EXPECT_TRUE(doc[std::string(table.key)].is_array()) << table.key;
}

// The info route keeps its answer between requests: a name stored under
// this process's lock shows at the next request (as above), one that
// another program stores once the kept answer is a second old.
TEST(SyncRoutes, InfoShowsWhatAnotherProgramStoresWithinASecond)
{
    fixtures::TempDir dir;
    Database db { fixtures::open_seeded_database(dir) };
    fixtures::FakeClock clock("2026-03-02T09:00:00+00:00");
    auto options = loopback();
    options.elapsed = clock.elapsed();
    SyncServerState state;
    auto port = spawn_sync_server(state, db, token, options);
    ASSERT_TRUE(port.ok()) << port.error();
    auto info = [&] { return fetch(*port, "GET", "/api/sync/info").body; };

    EXPECT_EQ(info(), R"({"name":"Halvorn","version":"2.0"})");
    test::expect_sqlite3(dir.file("halvorn.db"),
                         "INSERT OR REPLACE INTO settings (key, value) VALUES ('school_name', 'Shell School');");
    clock.advance(SyncInfoCache::fresh_for - std::chrono::milliseconds(1));
    EXPECT_EQ(info(), R"({"name":"Halvorn","version":"2.0"})");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(info(), R"({"name":"Shell School","version":"2.0"})");

    {
        auto held = db.lock();
        ASSERT_TRUE(held.ok()) << held.error();
        ASSERT_TRUE(upsert_setting(held->conn(), "school_name", "Locked School").ok());
    }
    EXPECT_EQ(info(), R"({"name":"Locked School","version":"2.0"})");
    state.shutdown.reset();
}

// Info and the backup fetch read beside the Database lock: they answer while
// another task holds it, with what was committed before that task began.
TEST(SyncRoutes, InfoAndBackupAnswerWhileTheLockIsHeld)
{
    Served served;
    served.set("school_name", "Committed School");
    auto held = served.db.lock();
    ASSERT_TRUE(held.ok()) << held.error();
    ASSERT_TRUE(held->conn().exec_batch("BEGIN; UPDATE settings SET value = 'Pending School' WHERE key = 'school_name';").ok());

    EXPECT_EQ(fetch(served.port, "GET", "/api/sync/info").body, R"({"name":"Committed School","version":"2.0"})");
    auto answer = get_backup(served.port, with_token(token));
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("Committed School"), std::string::npos);
    EXPECT_EQ(answer.body.find("Pending School"), std::string::npos);
    ASSERT_TRUE(held->conn().exec_batch("ROLLBACK").ok());
}

TEST(SyncRoutes, BackupPostRefusesInTheOrderOfItsChecks)
{
    Served served;
    auto const before = served.document();
    auto const missing_users = edited(before, "users", std::nullopt);
    auto const bad_row = edited(before, "users", nlohmann::json::array({ 1 }));
    struct Case {
        char const* why;
        std::vector<http::Header> headers;
        std::string body;
        int status;
        // The start of the plain-text explanation; none: an empty body.
        std::optional<std::string> text;
    };
    Case const cases[] = {
        { "not JSON with a wrong token: the body is refused first", json_with_token("wrong-token"), "{\"version\":",
          400, "Failed to parse the request body as JSON: " },
        { "text after the document", json_with_token(token), before + " x", 400,
          "Failed to parse the request body as JSON: " },
        { "no content type", with_token(token), before, 415,
          "Expected request with `Content-Type: application/json`" },
        { "a content type that is no JSON", with_token(token, { { "Content-Type", "text/plain" } }), before, 415,
          "Expected request with `Content-Type: application/json`" },
        { "a required table missing", json_with_token(token), missing_users, 422,
          "Failed to deserialize the JSON body into the target type: missing field `users`" },
        { "a table of the wrong kind", json_with_token(token), edited(before, "grades", "x"), 422,
          "Failed to deserialize the JSON body into the target type: grades: " },
        { "a valid document with a wrong token", json_with_token("wrong-token"), before, 401, std::nullopt },
        { "a valid document without a token", { { "Content-Type", "application/json" } }, before, 401, std::nullopt },
        { "a document the import refuses", json_with_token(token), bad_row, 400, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = post_backup(served.port, c.headers, c.body);
        EXPECT_EQ(answer.status, c.status);
        if (c.text) {
            EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(answer.body.rfind(*c.text, 0), 0u) << answer.body;
        } else {
            EXPECT_EQ(answer.body, "");
        }
        EXPECT_EQ(data_of(served.document()), data_of(before));
    }
}

TEST(SyncRoutes, BackupPostReplacesTheData)
{
    Served served;
    // The document of another installation, with a school name of its own
    // and without a table that readers take as empty when absent.
    fixtures::TempDir other_dir;
    auto other = fixtures::open_seeded_database(other_dir);
    ASSERT_TRUE(upsert_setting(*other, "school_name", "Pushed School").ok());
    auto pushed = serialize_backup_payload(export_database(*other).value());
    auto without_email_log = edited(pushed, "email_log", std::nullopt);

    auto answer = post_backup(served.port, json_with_token(token), without_email_log);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(served.setting("school_name"), "Pushed School");
    EXPECT_EQ(fetch(served.port, "GET", "/api/sync/info").body, R"({"name":"Pushed School","version":"2.0"})");
    auto fetched = nlohmann::json::parse(get_backup(served.port, with_token(token)).body);
    EXPECT_EQ(fetched["settings"], nlohmann::json::parse(pushed)["settings"]);
}

// Every file the routes use lives in the server's temporary folder only while
// its request is answered.
TEST(SyncRoutes, BackupDocumentsPassThroughFilesThatGoWithTheirRequest)
{
    fixtures::TempDir folder;
    Served served(default_sync_upload_limit, folder.path());
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        return names;
    };
    auto const before = served.document();

    auto fetched = get_backup(served.port, with_token(token));
    ASSERT_EQ(fetched.status, 200);
    EXPECT_EQ(data_of(fetched.body), data_of(before));
    EXPECT_EQ(fetched.header("Content-Length"), std::to_string(fetched.body.size()));
    EXPECT_EQ(leftovers(), std::vector<std::string> {});

    // A document cut short and one with a byte that is no UTF-8 are refused
    // with their place, and nothing changes.
    auto cut = fetched.body.substr(0, fetched.body.size() - 1);
    auto column = std::to_string(cut.size());
    auto bad_byte = fetched.body;
    bad_byte.insert(bad_byte.find(R"("role":")") + 8, 1, '\xff');
    struct Case {
        char const* why;
        std::string body;
        std::string text;
    };
    Case const cases[] = {
        { "cut short", cut, "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column " + column },
        { "no UTF-8", bad_byte, "Failed to parse the request body as JSON: users[0].role: invalid unicode code point at line 1 column "
              + std::to_string(bad_byte.find('"', bad_byte.find('\xff')) + 1) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto refused = post_backup(served.port, json_with_token(token), c.body);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, c.text);
        EXPECT_EQ(data_of(served.document()), data_of(before));
        EXPECT_EQ(leftovers(), std::vector<std::string> {});
    }
    EXPECT_EQ(post_backup(served.port, json_with_token(token), fetched.body).status, 200);
    EXPECT_EQ(leftovers(), std::vector<std::string> {});

    // An export that fails midway (here the file may grow no further than a
    // few KiB) answers 500 with nothing of the document, and its file goes.
    ASSERT_GT(before.size(), 4096u);
    auto const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto failed = get_backup(served.port, with_token(token));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, "");
    EXPECT_EQ(leftovers(), std::vector<std::string> {});
}

// A push replaces the data, but never the token this server answers to: the
// document's own token (another installation's) opens nothing here, and the
// sender's next push with this server's token goes through.
TEST(SyncRoutes, APushKeepsTheServersOwnToken)
{
    Served served;
    served.set("sync_token", "own-token-1");
    fixtures::TempDir other_dir;
    auto other = fixtures::open_seeded_database(other_dir);
    ASSERT_TRUE(upsert_setting(*other, "sync_token", "their-token").ok());
    ASSERT_TRUE(upsert_setting(*other, "school_name", "Pushed School").ok());
    auto pushed = serialize_backup_payload(export_database(*other).value());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(post_backup(served.port, json_with_token("own-token-1"), pushed).status, 200);
        EXPECT_EQ(served.setting("school_name"), "Pushed School");
        EXPECT_EQ(served.setting("sync_token"), "own-token-1");
        EXPECT_EQ(get_backup(served.port, with_token("their-token")).status, 401);
        EXPECT_EQ(get_backup(served.port, with_token("own-token-1")).status, 200);
    }
}

// An import the server refuses for a reason of its own is answered as any
// refused one, and only it is written to the log, with its reason.
TEST(SyncRoutes, AnImportRefusedForTheServersOwnReasonIsLogged)
{
    Served served;
    auto const before = served.document();
    // A document larger than the file may grow to: the disk is full.
    fixtures::TempDir other_dir;
    auto other = fixtures::open_seeded_database(other_dir);
    ASSERT_TRUE(other->exec_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                  "INSERT INTO settings (key, value) SELECT 'pad' || i, printf('%.500c', 'v') FROM n")
                    .ok());
    auto large = serialize_backup_payload(export_database(*other).value());
    {
        auto g = served.db.lock().value();
        ASSERT_TRUE(g->exec_batch("PRAGMA max_page_count = " + g->query_row("PRAGMA page_count").value()->text(0)).ok());
    }
    auto full = post_backup(served.port, json_with_token(token), large);
    EXPECT_EQ(full.status, 400);
    EXPECT_EQ(full.body, "");
    EXPECT_EQ(served.logged(), std::vector<std::string> { "Pushed backup not imported: database or disk is full" });

    // A document the import refuses for what it holds is the sender's
    // fault: nothing is logged.
    auto broken = edited(before, "grades", nlohmann::json::array({ { { "id", "g" }, { "assignment_id", "none" } } }));
    EXPECT_EQ(post_backup(served.port, json_with_token(token), broken).status, 400);
    EXPECT_EQ(served.logged().size(), 1u);
    EXPECT_EQ(data_of(served.document()), data_of(before));
}

TEST(SyncRoutes, PreflightIsGrantedWithoutReachingTheHandler)
{
    Served served;
    auto answer = fetch(served.port, "OPTIONS", "/api/sync/backup",
                        { { "Origin", "https://elsewhere.example" },
                          { "Access-Control-Request-Method", "POST" },
                          { "Access-Control-Request-Headers", "x-sync-token, content-type" } });
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(answer.header("Access-Control-Allow-Methods"), "*");
    EXPECT_EQ(answer.header("Access-Control-Allow-Headers"), "*");
    EXPECT_FALSE(answer.header("Access-Control-Allow-Credentials"));

    auto info = fetch(served.port, "GET", "/api/sync/info", { { "Origin", "https://elsewhere.example" } });
    EXPECT_EQ(info.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(info.header("Access-Control-Expose-Headers"), "*");
}

TEST(SyncRoutes, OnlyTheTokenHolderMayPushMoreThanTwoMebibytes)
{
    Served served(3 * 1024 * 1024);
    auto const document = served.document();
    // Trailing white space keeps the document valid at any size.
    auto padded = [&](std::size_t size) { return document + std::string(size - document.size(), ' '); };
    struct Case {
        char const* why;
        std::vector<http::Header> headers;
        std::size_t size;
        int status;
    };
    Case const cases[] = {
        // Without the token the body reaches the handler, whose token check
        // refuses it: the size passed.
        { "no token, at the ordinary limit", { { "Content-Type", "application/json" } }, two_mib, 401 },
        { "no token, one byte more", { { "Content-Type", "application/json" } }, two_mib + 1, 413 },
        { "wrong token, one byte more", json_with_token("wrong-token"), two_mib + 1, 413 },
        { "the token, beyond the ordinary limit", json_with_token(token), two_mib + 4096, 200 },
        { "the token, at the upload limit", json_with_token(token), 3 * 1024 * 1024, 200 },
        { "the token, one byte over the upload limit", json_with_token(token), 3 * 1024 * 1024 + 1, 413 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = post_backup(served.port, c.headers, padded(c.size));
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 413) {
            EXPECT_EQ(answer.body, "Failed to buffer the request body: length limit exceeded");
        }
    }
}

TEST(SyncServer, RestartServesTheNewTokenAndLetsRequestsInProgressFinish)
{
    Served served;
    auto const old_port = served.port;
    auto const document = served.document();

    // A push whose headers the old instance has read (it asked for the
    // body), so the request is in progress when the restart comes.
    TestConnection in_progress(old_port);
    in_progress.send("POST /api/sync/backup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "x-sync-token: "
                     + std::string(token) + "\r\nExpect: 100-continue\r\nContent-Length: "
                     + std::to_string(document.size()) + "\r\n\r\n");
    ASSERT_EQ(in_progress.read_interim().status, 100);

    {
        // The restart comes from a command that holds the Database lock,
        // which the push in progress will wait for: it must not wait back.
        auto holding = served.db.lock().value();
        in_progress.send(document);
        auto restarted = spawn_sync_server(served.state, served.db, "new-token", loopback(old_port));
        ASSERT_TRUE(restarted.ok()) << restarted.error();
        EXPECT_EQ(restarted.value(), old_port);
        EXPECT_TRUE(served.state.running);
        EXPECT_EQ(served.state.sync_token, "new-token");
    }
    auto finished = in_progress.read_response();
    EXPECT_EQ(finished.status, 200);
    EXPECT_EQ(finished.header("Connection"), "close");

    EXPECT_EQ(get_backup(old_port, with_token(token)).status, 401);
    EXPECT_EQ(get_backup(old_port, with_token("new-token")).status, 200);
}

TEST(SyncServer, StopClosesThePortAndKeepsTheToken)
{
    Served served;
    EXPECT_EQ(fetch(served.port, "GET", "/api/sync/info").status, 200);
    stop_sync_instance(served.state);
    EXPECT_FALSE(served.state.running);
    EXPECT_FALSE(served.state.shutdown);
    EXPECT_EQ(served.state.sync_token, token);
    EXPECT_TRUE(hv::test::connection_refused(served.port));
    stop_sync_instance(served.state); // nothing left to stop
    EXPECT_FALSE(served.state.running);
}

TEST(SyncServer, APortThatIsTakenIsReportedAndLeavesItNotRunning)
{
    fixtures::TempDir dir;
    Database db(fixtures::open_seeded_database(dir));
    HeldPort held;
    SyncServerState state;
    auto refused = spawn_sync_server(state, db, token, loopback(held.port()));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Failed to bind sync port: Address already in use");
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.shutdown);

    // A restart whose new bind fails still stops the old instance.
    auto first = spawn_sync_server(state, db, token, loopback());
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(spawn_sync_server(state, db, token, loopback(held.port())).ok());
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(hv::test::connection_refused(first.value()));
}

TEST(SyncRoutes, AStoredTokenCountsAtOnceAndTheOldOneNoLonger)
{
    Served served;
    EXPECT_EQ(get_backup(served.port, with_token(token)).status, 200);
    served.set("sync_token", "Brand-new-1");
    EXPECT_EQ(get_backup(served.port, with_token("Brand-new-1")).status, 200);
    EXPECT_EQ(get_backup(served.port, with_token(token)).status, 401);
    // The push's larger limit follows the stored token as well.
    auto document = served.document();
    auto big = document + std::string(two_mib + 4096 - document.size(), ' ');
    EXPECT_EQ(post_backup(served.port, json_with_token("Brand-new-1"), big).status, 200);
    EXPECT_EQ(post_backup(served.port, json_with_token(token), big).status, 413);
}

TEST(SyncRoutes, FailedTokenChecksFromOneAddressWaitLongerEachTime)
{
    Served served;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(get_backup(served.port, with_token("guess-" + std::to_string(i))).status, 401);
    using namespace std::chrono_literals;
    std::vector<TokenThrottle::Delay> growing { 250ms, 500ms, 1000ms, 2000ms };
    EXPECT_EQ(served.waited(), growing);

    // The answers are those of any wrong token; a push that is too large
    // for a wrong token waits too, so its refusal tells nothing sooner.
    EXPECT_EQ(post_backup(served.port, json_with_token("guess-4"), std::string(two_mib + 1, ' ')).status, 413);
    EXPECT_EQ(served.waited().back(), 4000ms);

    // The right token is answered at once and starts the count afresh.
    auto before = served.waited().size();
    EXPECT_EQ(get_backup(served.port, with_token(token)).status, 200);
    EXPECT_EQ(served.waited().size(), before);
    EXPECT_EQ(get_backup(served.port, with_token("guess-5")).status, 401);
    EXPECT_EQ(served.waited().back(), 250ms);
}

TEST(SyncRoutes, TheRightTokenPassesWhateverWrongOnesWait)
{
    // At most two refusals may wait before an address that failed lately is
    // busy.
    auto throttle = fixtures::standing_throttle({ .max_waiting = 2 });
    Served served(default_sync_upload_limit, {}, throttle);
    auto get = [&](char const* from, std::string const& value) {
        auto connection = std::make_unique<TestConnection>(served.port, from);
        connection->send(hv::test::request_text("GET", "/api/sync/backup", with_token(value)));
        return connection;
    };
    std::vector<std::unique_ptr<TestConnection>> guesses;
    for (char const* from : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
        guesses.push_back(get(from, "wrong-token"));
    ASSERT_TRUE(fixtures::counted_waiting(*throttle, 3));
    struct Case {
        char const* why;
        char const* from;
        std::string token;
        int status;
    };
    Case const cases[] = {
        { "the peer with the right token", "127.0.0.9", token, 200 },
        // Not looked at: the answer cannot tell the token right or wrong.
        { "the right token from a guessing address, past the bound", "127.0.0.2", token, 429 },
        { "a wrong token from a new address is looked at all the same", "127.0.0.10", "wrong-token", 401 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(get(c.from, c.token)->read_response().status, c.status);
    }
    for (auto& guess : guesses)
        EXPECT_EQ(guess->read_response().status, 401);
}
