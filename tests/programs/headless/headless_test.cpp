// The headless server as a process: it serves a database that the desktop
// code wrote, with the desktop's token, and stops with status 1 when its
// port cannot be had. It always listens on 8766, so these tests run one at
// a time (*OnPort8766*).
#include "features/settings/settings.h"
#include "servers/sync/commands.h"
#include "db/schema.h"
#include "fixtures/temp_db.h"
#include "http/test_client.h"
#include "app/app_state.h"
#include "app/command_table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

using namespace hv;
using hv::test::fetch;

namespace {

// A token as the system makes one: 12 lower-case hexadecimal digits.
bool is_generated_token(std::string const& token)
{
    return token.size() == 12 && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

constexpr char const* listening_line = "Sync + WhatsApp webhook listening on 0.0.0.0:8766";
// Bounds every wait for the process, generously: a sanitised build seeding
// a new database hashes four bcrypt passwords.
constexpr int wait_ms = 60000;

// halvorn_server with HALVORN_DATA_DIR set, its standard error read line by
// line. Killed when it goes out of scope.
class ServerProcess {
public:
    explicit ServerProcess(std::string const& data_dir)
    {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        m_stderr = pipe_fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        std::vector<std::string> env_text { "HALVORN_DATA_DIR=" + data_dir };
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).rfind("HALVORN_DATA_DIR=", 0) != 0)
                env_text.emplace_back(*e);
        }
        std::vector<char*> env;
        for (auto& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        std::string program = HALVORN_BINARY_DIR "/halvorn_server";
        char* argv[] = { program.data(), nullptr };
        int spawned = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + program);
    }

    ~ServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_stderr);
    }

    // The next line of standard error; none at its end.
    std::optional<std::string> line()
    {
        for (;;) {
            if (auto end = m_pending.find('\n'); end != std::string::npos) {
                auto line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                m_seen += line + '\n';
                return line;
            }
            pollfd p { m_stderr, POLLIN, 0 };
            if (::poll(&p, 1, wait_ms) <= 0)
                throw std::runtime_error("no output from the server; so far: " + m_seen);
            char buf[4096];
            auto n = ::read(m_stderr, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            m_pending.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Reads until `wanted` (true) or the end of the output (false).
    bool wait_for_line(std::string const& wanted)
    {
        while (auto l = line()) {
            if (*l == wanted)
                return true;
        }
        return false;
    }

    // The exit status once the process has ended by itself.
    int exit_status()
    {
        while (line()) {
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string const& seen() const { return m_seen; }

private:
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::string m_pending;
    std::string m_seen;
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
    EXPECT_NE(first.seen().find("Failed to bind sync port: Address already in use\n"), std::string::npos)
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
