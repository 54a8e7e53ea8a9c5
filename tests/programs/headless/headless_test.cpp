// The headless server as a process: it serves a database that the desktop
// code wrote, with the desktop's token, and stops with status 1 when its
// port cannot be had, other programs that open its data directory beside it
// lose none of its writes, and a stop signal lets its requests finish. It
// always listens on 8766, so these tests run one at a time (*OnPort8766*).
#include "features/settings/settings.h"
#include "features/webhook/webhook.h"
#include "features/webhook/webhook_fixture.h"
#include "servers/sync/commands.h"
#include "db/schema.h"
#include "fixtures/temp_db.h"
#include "http/test_client.h"
#include "programs/program_process.h"
#include "servers/portal/portal_fixture.h"
#include "app/app_state.h"
#include "app/command_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace hv;
using hv::test::fetch;

namespace {

// A token as the system makes one: 12 lower-case hexadecimal digits.
bool is_generated_token(std::string const& token)
{
    return token.size() == 12 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

constexpr char const* listening_line = "Sync + WhatsApp webhook listening on 0.0.0.0:8766";

// halvorn_server with HALVORN_DATA_DIR set, its standard error read line by
// line. Ended when it goes out of scope.
struct ServerProcess : test::ProgramProcess {
    explicit ServerProcess(std::string const& data_dir)
        : ProgramProcess(HALVORN_BINARY_DIR "/halvorn_server", { "HALVORN_DATA_DIR=" + data_dir }, Read::standard_error)
    {
    }
};

std::optional<std::string> stored_token(std::string const& db_path)
{
    auto conn = open_database(db_path).value();
    auto row = conn->query_row("SELECT value FROM settings WHERE key = 'sync_token'").value();
    return row ? std::optional(row->text(0)) : std::nullopt;
}

} // namespace

TEST(HeadlessServerOnPort8766, ServesADesktopDatabaseWithTheDesktopsToken)
{
    fixtures::TempDir data;
    auto db_path = fixtures::seeded_database_path(data);
    std::string const token = "desktop-token-1";
    {
        // The desktop application's own commands choose the token.
        AppState app(Database(open_database(db_path).value()));
        auto const admin = db::demo_accounts().front();
        ASSERT_EQ(admin.role, "admin");
        nlohmann::json login = { { "input", { { "email", admin.email }, { "password", admin.password } } } };
        ASSERT_TRUE(invoke_command(app, "login", login).ok());
        auto set = invoke_command(app, "set_sync_token", { { "token", "  " + token + " " } });
        ASSERT_TRUE(set.ok()) << set.error();
        auto g = app.db.lock().value();
        ASSERT_TRUE(upsert_setting(g.conn(), "school_name", "Desktop School").ok());
    }

    ServerProcess server(data.path());
    ASSERT_EQ(server.line(), "Halvorn server starting (data: " + data.path() + ")");
    ASSERT_TRUE(server.wait_for_line(listening_line)) << server.seen();
    EXPECT_EQ(server.seen().find(token), std::string::npos) << "the token must not be printed";

    EXPECT_EQ(fetch(sync_port, "GET", "/api/sync/info").body, R"({"name":"Desktop School","version":"2.0"})");
    EXPECT_EQ(fetch(sync_port, "GET", "/api/sync/backup", { { "x-sync-token", "other-token" } }).status, 401);
    auto backup = fetch(sync_port, "GET", "/api/sync/backup", { { "x-sync-token", token } });
    ASSERT_EQ(backup.status, 200);
    auto settings = nlohmann::json::parse(backup.body)["settings"];
    EXPECT_NE(std::find(settings.begin(), settings.end(), nlohmann::json { { "key", "sync_token" }, { "value", token } }),
              settings.end());
}

TEST(HeadlessServerOnPort8766, APortThatIsTakenEndsItWithStatusOne)
{
    fixtures::TempDir root;
    auto data = root.file("not/yet/there");
    hv::test::HeldPort held(sync_port);

    ServerProcess first(data);
    EXPECT_EQ(first.exit_status(), 1);
    // The bind's own line, then which port and what most likely holds it.
    EXPECT_TRUE(first.seen().ends_with(
        "\nFailed to bind sync port: Address already in use\n"
        "Port 8766 is already taken, most likely by another Halvorn program on this machine (a desktop "
        "application whose sync server is on, or another halvorn_server): stop it, or run this server on "
        "another machine\n"))
        << first.seen();
    EXPECT_EQ(first.seen().find(listening_line), std::string::npos);

    // The directory and a new database with a new token were made before
    // the bind; the next start keeps that token.
    auto db_path = data + "/halvorn.db";
    auto token = stored_token(db_path);
    ASSERT_TRUE(token);
    EXPECT_TRUE(is_generated_token(*token)) << *token;
    ServerProcess second(data);
    EXPECT_EQ(second.exit_status(), 1);
    EXPECT_EQ(stored_token(db_path), token);
}

// Programs that open and close the data directory beside the running server
// (halvorn-invoke, as the README's first session does, and the sqlite3
// program) leave its later writes alone: each write the server acknowledges
// is seen at once by a new process, and is in the file once the server has
// been stopped.
TEST(HeadlessServerOnPort8766, KeepsEveryAcknowledgedWriteWhileOtherProgramsOpenTheDirectory)
{
    fixtures::TempDir data;
    auto db_path = fixtures::seeded_database_path(data);
    auto const accounts = db::demo_accounts();
    auto const& admin = accounts[0];
    auto const& teacher = accounts[1];
    auto const& pupil = accounts[2];
    ASSERT_EQ(admin.role + teacher.role + pupil.role, "adminteacherstudent");
    std::string const secret = "app-secret-1";
    std::string pupil_id;
    {
        auto conn = open_database(db_path).value();
        ASSERT_TRUE(upsert_setting(*conn, webhook_app_secret_key, secret).ok());
        pupil_id = conn->query_row("SELECT id FROM users WHERE email = ?1", { pupil.email }).value()->text(0);
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(conn->execute("INSERT INTO assignments (id, course_id, title, max_points, created_at) "
                                      "SELECT ?1, id, ?2, 10, '2026-03-01T09:00:00+00:00' FROM courses "
                                      "WHERE title = 'Introduction to Science'",
                                { "round-" + std::to_string(round), "Round " + std::to_string(round) })
                            .value()
                == 1);
        }
    }

    ServerProcess server(data.path());
    ASSERT_TRUE(server.wait_for_line(listening_line)) << server.seen();
    // A read beside the lock: the server opens a second connection.
    ASSERT_EQ(fetch(sync_port, "GET", "/api/sync/info").status, 200);
    auto post = [](std::string const& target, std::string const& body, std::vector<http::Header> headers) {
        headers.push_back({ "Content-Type", "application/json" });
        return fetch(sync_port, "POST", target, std::move(headers), body);
    };
    auto sign_in = [&](db::DemoAccount const& account) {
        auto reply = post("/api/web/login",
            nlohmann::json { { "email", account.email }, { "password", account.password } }.dump(), {});
        return fixtures::cookie_of(reply);
    };
    auto admin_cookie = sign_in(admin);
    auto teacher_cookie = sign_in(teacher);
    auto sqlite = [&](std::string const& sql) { return test::expect_sqlite3(db_path, sql); };
    auto invoke = [&] { test::expect_invoke_lists_courses(data.path(), admin.email, admin.password); };

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto const r = std::to_string(round);
        invoke();
        auto message = webhook_test::messages_body(
            { webhook_test::text_message("15550000000", "wamid.round" + r, "Message " + r) });
        auto received = post("/api/whatsapp/webhook", message,
            { { "X-Hub-Signature-256", webhook_test::signature(secret, message) } });
        ASSERT_EQ(received.status, 200);
        EXPECT_EQ(sqlite("SELECT COUNT(*) FROM whatsapp_inbound_messages WHERE wa_message_id LIKE 'wamid.round%';"),
            std::to_string(round + 1) + "\n");

        auto graded = post("/api/web/teacher/grade",
            nlohmann::json { { "assignment_id", "round-" + r }, { "student_id", pupil_id }, { "points", round + 5 } }
                .dump(),
            { { "Cookie", teacher_cookie } });
        ASSERT_EQ(graded.status, 200) << graded.body;
        invoke();

        auto saved = post("/api/web/admin/settings",
            nlohmann::json { { "public_base_url", "https://round" + r + ".example.org" } }.dump(),
            { { "Cookie", admin_cookie } });
        ASSERT_EQ(saved.status, 200) << saved.body;
        EXPECT_EQ(sqlite("SELECT value FROM settings WHERE key = 'public_base_url';"),
            "https://round" + r + ".example.org\n");
    }
    server.terminate();

    EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite("SELECT group_concat(body, '|') FROM (SELECT body FROM whatsapp_inbound_messages "
                     "WHERE wa_message_id LIKE 'wamid.round%' ORDER BY body);"),
        "Message 0|Message 1|Message 2\n");
    EXPECT_EQ(sqlite("SELECT group_concat(assignment_id || '=' || CAST(points AS INTEGER), '|') FROM (SELECT "
                     "assignment_id, points FROM grades WHERE assignment_id LIKE 'round-%' ORDER BY assignment_id);"),
        "round-0=5|round-1=6|round-2=7\n");
    EXPECT_EQ(sqlite("SELECT value FROM settings WHERE key = 'public_base_url';"), "https://round2.example.org\n");
}

// A stop signal while requests are in progress: new connections are refused
// at once, an idle kept-alive one is closed, the requests finish and are
// answered, what they saved is saved, and the program exits with status 0.
TEST(HeadlessServerOnPort8766, AStopSignalLetsTheRequestsInProgressFinishAndAnswer)
{
    struct Case {
        char const* why;
        int signal;
    };
    Case const cases[] = {
        { "SIGTERM, as a service manager stops it", SIGTERM },
        { "SIGINT, as Ctrl+C does", SIGINT },
    };
    auto const accounts = db::demo_accounts();
    auto const& admin = accounts[0];
    ASSERT_EQ(admin.role, "admin");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir data;
        auto db_path = fixtures::seeded_database_path(data);
        ServerProcess server(data.path());
        ASSERT_TRUE(server.wait_for_line(listening_line)) << server.seen();
        // Made by its first start.
        auto token = test::expect_sqlite3(db_path, "SELECT value FROM settings WHERE key = 'sync_token';");
        ASSERT_TRUE(token.ends_with('\n'));
        token.pop_back();

        auto fetched = fetch(sync_port, "GET", "/api/sync/backup", { { "x-sync-token", token } });
        ASSERT_EQ(fetched.status, 200);
        auto document = nlohmann::json::parse(fetched.body);
        auto& settings = document["settings"];
        settings.erase(std::remove_if(settings.begin(), settings.end(),
                           [](nlohmann::json const& row) { return row["key"] == "school_name"; }),
            settings.end());
        settings.push_back({ { "key", "school_name" }, { "value", "Pushed School" } });
        auto signed_in = fetch(sync_port, "POST", "/api/web/login", { { "Content-Type", "application/json" } },
            nlohmann::json { { "email", admin.email }, { "password", admin.password } }.dump());
        auto cookie = fixtures::cookie_of(signed_in);

        // Two requests whose heads the server has taken in (it asked for
        // their bodies) when the signal comes, and an idle connection.
        struct InFlight {
            std::string head;
            std::string body;
            std::unique_ptr<test::TestConnection> connection;
        };
        std::string const push_body = document.dump();
        std::string const settings_body = R"({"public_base_url":"https://stopped.example.org"})";
        InFlight requests[] = {
            { "POST /api/sync/backup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nx-sync-token: " + token
                  + "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(push_body.size()) + "\r\n\r\n",
              push_body, nullptr },
            { "POST /api/web/admin/settings HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nCookie: " + cookie
                  + "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(settings_body.size()) + "\r\n\r\n",
              settings_body, nullptr },
        };
        for (auto& r : requests) {
            r.connection = std::make_unique<test::TestConnection>(sync_port);
            ASSERT_TRUE(r.connection->send(r.head));
            ASSERT_EQ(r.connection->read_interim().status, 100);
        }
        test::TestConnection idle(sync_port);
        ASSERT_TRUE(idle.send(test::request_text("GET", "/api/sync/info")));
        ASSERT_EQ(idle.read_response().status, 200);

        ASSERT_EQ(::kill(server.pid(), c.signal), 0);
        bool refused = false;
        for (int i = 0; i < 500 && !refused; ++i) {
            refused = test::connection_refused(sync_port);
            if (!refused)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(idle.closed_by_server());

        for (auto& r : requests) {
            ASSERT_TRUE(r.connection->send(r.body));
            auto answer = r.connection->read_response();
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_EQ(answer.header("Connection"), "close");
        }
        EXPECT_EQ(server.exit_status(), 0) << server.seen();
        EXPECT_EQ(test::expect_sqlite3(db_path, "SELECT value FROM settings WHERE key = 'school_name';"),
                  "Pushed School\n");
        EXPECT_EQ(test::expect_sqlite3(db_path, "SELECT value FROM settings WHERE key = 'public_base_url';"),
                  "https://stopped.example.org\n");
    }
}

// A peer's push of some 52.7 MB whose body is still arriving when SIGTERM
// comes: the rest is read, the document imported and the push answered
// before the program ends, with status 0.
TEST(HeadlessServerOnPort8766, APushStillArrivingAtTheStopIsAnsweredAndApplied)
{
    fixtures::TempDir data;
    auto db_path = fixtures::seeded_database_path(data);
    ServerProcess server(data.path());
    ASSERT_TRUE(server.wait_for_line(listening_line)) << server.seen();
    auto token = test::expect_sqlite3(db_path, "SELECT value FROM settings WHERE key = 'sync_token';");
    ASSERT_TRUE(token.ends_with('\n'));
    token.pop_back();

    auto fetched = fetch(sync_port, "GET", "/api/sync/backup", { { "x-sync-token", token } });
    ASSERT_EQ(fetched.status, 200);
    auto document = nlohmann::json::parse(fetched.body);
    auto& settings = document["settings"];
    settings.erase(std::remove_if(settings.begin(), settings.end(),
                       [](nlohmann::json const& row) { return row["key"] == "school_name"; }),
        settings.end());
    settings.push_back({ { "key", "school_name" }, { "value", "Pushed At The Stop" } });
    // Some 52.7 MB of rows besides the school's own.
    constexpr int bulk_rows = 51'500;
    std::string const filler(1000, 'x');
    for (int i = 0; i < bulk_rows; ++i)
        settings.push_back({ { "key", "bulk-" + std::to_string(i) }, { "value", filler } });
    auto const body = document.dump();
    ASSERT_GT(body.size(), std::size_t(52'000'000));

    test::TestConnection push(sync_port);
    ASSERT_TRUE(push.send("POST /api/sync/backup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nx-sync-token: "
        + token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    auto const half = body.size() / 2;
    ASSERT_TRUE(push.send(std::string_view(body).substr(0, half)));
    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    bool refused = false;
    for (int i = 0; i < 500 && !refused; ++i) {
        refused = test::connection_refused(sync_port);
        if (!refused)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused);
    ASSERT_TRUE(push.send(std::string_view(body).substr(half)));
    // The import may take a while: each wait for the answer is bounded.
    std::optional<test::ClientResponse> answer;
    for (int wait = 0; wait < 6 && !answer; ++wait) {
        try {
            answer = push.read_response();
        } catch (std::runtime_error const&) {
        }
    }
    ASSERT_TRUE(answer) << server.seen();
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(server.exit_status(), 0) << server.seen();
    EXPECT_EQ(test::expect_sqlite3(db_path,
                  "SELECT (SELECT value FROM settings WHERE key = 'school_name') || '|' || "
                  "(SELECT COUNT(*) FROM settings WHERE key LIKE 'bulk-%');"),
        "Pushed At The Stop|" + std::to_string(bulk_rows) + "\n");
}

// Any argument asks how it is run: the usage, and nothing starts (no data
// directory, no database, no port). A demo password shorter than any
// password may be stops it at its start with the variable's name.
TEST(HeadlessServerOnPort8766, AnArgumentOrAShortDemoPasswordStartsNothing)
{
    struct Case {
        char const* why;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        int status;
        test::ProgramProcess::Read read;
        char const* starts;
    };
    Case const cases[] = {
        { "help", { "--help" }, {}, 0, test::ProgramProcess::Read::standard_output, "usage: halvorn_server\n" },
        { "short help", { "-h" }, {}, 0, test::ProgramProcess::Read::standard_output, "usage: halvorn_server\n" },
        { "an option", { "--port", "9000" }, {}, 2, test::ProgramProcess::Read::standard_error, "usage: halvorn_server\n" },
        { "a directory", { "/srv/halvorn" }, {}, 2, test::ProgramProcess::Read::standard_error, "usage: halvorn_server\n" },
        { "a short demo password", {}, { "HALVORN_DEMO_TEACHER_PASSWORD=five5" }, 1,
          test::ProgramProcess::Read::standard_error,
          "HALVORN_DEMO_TEACHER_PASSWORD: Password must be at least 6 characters\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir root;
        auto const data = root.file("data");
        std::vector<std::string> argv { HALVORN_BINARY_DIR "/halvorn_server" };
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto environment = c.environment;
        environment.push_back("HALVORN_DATA_DIR=" + data);
        test::ProgramProcess server(argv, environment, c.read);
        EXPECT_EQ(server.exit_status(), c.status);
        EXPECT_EQ(server.seen().rfind(c.starts, 0), 0u) << server.seen();
        EXPECT_FALSE(std::filesystem::exists(data));
    }
}

// What a server killed in the middle of a push was receiving (the body so
// far, every pupil's data in it) goes at the next start of a program over
// the directory, and never while the server that writes it runs.
TEST(HeadlessServerOnPort8766, ABodyLeftByAKilledServerGoesAtTheNextStart)
{
    fixtures::TempDir data;
    auto db_path = fixtures::seeded_database_path(data);
    std::string const token = "push-token-1";
    ASSERT_TRUE(upsert_setting(*open_database(db_path).value(), "sync_token", token).ok());
    auto bodies = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto const& entry : std::filesystem::directory_iterator(data.file("tmp"), ec)) {
            if (entry.path().filename().string().starts_with("halvorn-body-"))
                names.push_back(entry.path().filename().string());
        }
        return names;
    };
    auto const admin = db::demo_accounts().front();

    ServerProcess killed(data.path());
    ASSERT_TRUE(killed.wait_for_line(listening_line)) << killed.seen();
    // The head and half of the body of a push.
    test::TestConnection push(sync_port);
    ASSERT_TRUE(push.send("POST /api/sync/backup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "x-sync-token: " + token + "\r\nContent-Length: 200000\r\n\r\n" + std::string(100000, ' ')));
    for (int tries = 0; bodies().empty() && tries < 6000; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto const received = bodies();
    ASSERT_EQ(received.size(), 1u);

    // Another program starting over the directory keeps it: the server holds it.
    test::expect_invoke_lists_courses(data.path(), admin.email, admin.password);
    EXPECT_EQ(bodies(), received);
    killed.kill();
    EXPECT_EQ(bodies(), received);

    ServerProcess next(data.path());
    ASSERT_TRUE(next.wait_for_line(listening_line)) << next.seen();
    EXPECT_EQ(bodies(), std::vector<std::string> {});
}

// Its start lines name the data directory as typed (the start line) and as
// opened, absolute; a new database says so, and demo passwords given to a
// database that already has users are said to change nothing.
TEST(HeadlessServerOnPort8766, SaysWhichDataDirectoryItOpenedAndWhatItFoundThere)
{
    fixtures::TempDir root;
    auto const data = std::filesystem::canonical(root.path()).string() + "/server-data";
    auto const typed = std::filesystem::relative(root.path(), std::filesystem::current_path()).string()
        + "/./server-data";
    auto lines_of = [](std::string const& seen) {
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = seen.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(seen.substr(at, end - at));
        return lines;
    };
    auto const sync_token_line = "Sync token is set (setting sync_token in " + data + "/halvorn.db)";
    {
        ServerProcess first(typed);
        ASSERT_TRUE(first.wait_for_line(listening_line)) << first.seen();
        EXPECT_EQ(lines_of(first.seen()), (std::vector<std::string> {
            "Halvorn server starting (data: " + typed + ")",
            "Data directory: " + data,
            "Created a new database: " + data + "/halvorn.db, with the demo accounts",
            sync_token_line,
            listening_line,
        }));
    }
    auto const mode = std::filesystem::status(data).permissions() & std::filesystem::perms::all;
    EXPECT_EQ(mode, std::filesystem::perms::owner_all);
    std::filesystem::permissions(data, std::filesystem::perms(0755));

    test::ProgramProcess second(std::vector<std::string> { HALVORN_BINARY_DIR "/halvorn_server" },
        { "HALVORN_DATA_DIR=" + data, "HALVORN_DEMO_TEACHER_PASSWORD=another1" }, test::ProgramProcess::Read::standard_error);
    ASSERT_TRUE(second.wait_for_line(listening_line)) << second.seen();
    EXPECT_EQ(lines_of(second.seen()), (std::vector<std::string> {
        "Halvorn server starting (data: " + data + ")",
        "Data directory: " + data,
        "HALVORN_DEMO_TEACHER_PASSWORD only seeds an empty database: " + data
            + "/halvorn.db already has users, and their passwords stay as they are",
        sync_token_line,
        listening_line,
    }));
    // An existing directory open to others is made owner-only at the start.
    EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
}

// HALVORN_DATA_DIR set but empty would put the database in the working
// directory: the server stops with a message instead, and makes nothing.
TEST(HeadlessServerStart, AnEmptyDataDirectoryStopsItAndMakesNothing)
{
    fixtures::TempDir cwd;
    auto run = test::run_program({ HALVORN_BINARY_DIR "/halvorn_server" }, "", { "HALVORN_DATA_DIR=" }, cwd.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
        "HALVORN_DATA_DIR is set but empty: set it to the data directory, or unset it for /var/lib/halvorn\n");
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}
