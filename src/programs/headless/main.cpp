// The headless server: one data directory's database served by the sync
// server (sync routes, web portal, webhook, help pages) for good.
#include "app/app_state.h"
#include "app/data_directory.h"
#include "base/allocator.h"
#include "base/unicode.h"
#include "db/database.h"
#include "db/schema.h"
#include "features/accounts/accounts.h"
#include "http/server.h"
#include "programs/usage.h"
#include "servers/sync/commands.h"
#include "servers/sync/sync_server.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr char const* default_data_dir = "/var/lib/halvorn";
// How long a stop lets the requests in progress finish and answer.
constexpr auto stop_limit = std::chrono::seconds(30);

// SIGTERM and SIGINT, blocked in every thread (threads started later take
// the mask over), so that they wait for `wait_for_stop_signal` instead of
// ending the process at once.
sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

void block_stop_signals()
{
    auto set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void wait_for_stop_signal()
{
    auto set = stop_signals();
    int received = 0;
    while (sigwait(&set, &received) != 0) {
    }
}

// The variable's value unchanged when it is set; a value that is empty
// would be the working directory, and is refused instead.
hv::Result<std::string> data_directory()
{
    char const* configured = std::getenv("HALVORN_DATA_DIR");
    if (!configured || !hv::is_valid_utf8(configured))
        return std::string(default_data_dir);
    if (!*configured)
        return hv::Error { "HALVORN_DATA_DIR is set but empty: set it to the data directory, or unset it for "
                           + std::string(default_data_dir),
            hv::ErrorKind::refused };
    return std::string(configured);
}

// The bind failure's own line stays first; the port and what most likely
// holds it follow.
std::string bind_failure(std::string const& failure)
{
    if (failure.find("Address already in use") == std::string::npos)
        return failure;
    return failure + "\nPort " + std::to_string(hv::sync_port)
        + " is already taken, most likely by another Halvorn program on this machine (a desktop application whose "
          "sync server is on, or another halvorn_server): stop it, or run this server on another machine";
}

char const usage[] = "usage: halvorn_server\n"
                     "Serves one data directory's database for good, on port 8766 of every interface: the sync\n"
                     "routes, the web portal, the messaging webhook and the help and download pages. It takes no\n"
                     "arguments. HALVORN_DATA_DIR names the data directory (default /var/lib/halvorn; set\n"
                     "but empty, it stops the server), HALVORN_DOWNLOAD_DIR the folder of the installer\n"
                     "downloads (default /var/lib/halvorn/downloads). The data directory opened is written to\n"
                     "standard error as an absolute path. A database without users gets the demo accounts, whose\n"
                     "passwords come from HALVORN_DEMO_ADMIN_PASSWORD, HALVORN_DEMO_TEACHER_PASSWORD,\n"
                     "HALVORN_DEMO_STUDENT_PASSWORD and HALVORN_DEMO_PARENT_PASSWORD (at least 6 characters\n"
                     "each). It runs until stopped with Ctrl+C or SIGTERM.\n";

// Serves until SIGTERM or SIGINT, then stops accepting, lets the requests
// in progress finish and answer, and returns none; or returns the text to
// report when the start fails.
std::optional<std::string> run_headless_server()
{
    if (auto demo = hv::db::check_demo_passwords(); !demo.ok())
        return demo.error();
    auto dir = data_directory();
    if (!dir.ok())
        return dir.error();
    auto absolute = hv::absolute_data_directory(dir.value());
    if (!absolute.ok())
        return absolute.error();
    auto temp_dir = hv::prepare_data_directory(absolute.value());
    if (!temp_dir.ok())
        return temp_dir.error();
    std::fprintf(stderr, "Halvorn server starting (data: %s)\n", dir.value().c_str());

    auto opened = hv::open_data_database(absolute.value());
    if (!opened.ok())
        return opened.error();
    auto const db_path = opened.value().path;
    hv::Database db(std::move(opened.value().conn));
    // The portal's first sign-in with an unknown e-mail would make it.
    std::thread(hv::prepare_sign_in).detach();

    std::string token;
    {
        auto guard = db.lock();
        if (!guard.ok())
            return guard.error();
        auto stored = hv::get_or_create_sync_token(guard->conn());
        if (!stored.ok())
            return stored.error();
        token = std::move(stored).value();
    }

    hv::SyncServerState state;
    hv::SyncServerOptions options;
    options.stop_timeout = stop_limit;
    options.temp_dir = std::move(temp_dir).value();
    options.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
    if (auto started = hv::spawn_sync_server(state, db, token, options); !started.ok())
        return bind_failure(started.error());
    // The token is a secret: say where it is kept, never what it is.
    std::fprintf(stderr, "Sync token is set (setting sync_token in %s)\n", db_path.c_str());
    std::fprintf(stderr, "Sync + WhatsApp webhook listening on 0.0.0.0:%u\n", unsigned(hv::sync_port));

    wait_for_stop_signal();
    // The listener closes at once; what is answered as saved is saved.
    hv::stop_sync_instance(state);
    // A little beyond the server's own limit, for its threads to end.
    if (!hv::http::wait_for_fired_stops(stop_limit + std::chrono::seconds(2))) {
        std::fprintf(stderr, "Stopped with requests still running after %lld seconds\n",
                     static_cast<long long>(stop_limit.count()));
        std::fflush(stderr);
        // Their threads still run: end without tearing down under them.
        std::_Exit(EXIT_SUCCESS);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answered = hv::programs::answer_arguments(argc, argv, usage))
        return *answered;
    block_stop_signals();
    hv::tune_allocator();
    auto failure = run_headless_server();
    if (!failure)
        return EXIT_SUCCESS;
    std::fprintf(stderr, "%s\n", failure->c_str());
    return EXIT_FAILURE;
}
