// The headless server: one data directory's database served by the sync
// server (sync routes, web portal, webhook, help pages) for good.
#include "servers/sync/commands.h"
#include "db/database.h"
#include "app/app_state.h"
#include "base/allocator.h"
#include "base/paths.h"
#include "base/primitives.h"
#include "features/accounts/accounts.h"
#include "servers/sync/sync_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr char const* default_data_dir = "/var/lib/halvorn";

std::string data_directory()
{
    char const* configured = std::getenv("HALVORN_DATA_DIR");
    // Taken unchanged when set, even empty (the working directory).
    if (!configured || !hv::is_valid_utf8(configured))
        return default_data_dir;
    return configured;
}

// Returns only when the start fails, with the text to report.
std::string run_headless_server()
{
    auto dir = data_directory();
    if (!dir.empty()) {
        if (auto made = hv::create_data_directory(dir); !made.ok())
            return made.error();
    }
    auto db_path = (std::filesystem::path(dir) / "halvorn.db").string();
    std::fprintf(stderr, "Halvorn server starting (data: %s)\n", dir.c_str());

    auto conn = hv::open_database(db_path);
    if (!conn.ok())
        return conn.error();
    hv::Database db(std::move(conn).value());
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

    // Lives as long as the process, since this function never returns once
    // the server runs: its signal never fires.
    hv::SyncServerState state;
    if (auto started = hv::spawn_sync_server(state, db, token); !started.ok())
        return started.error();
    // The token is a secret: say where it is kept, never what it is.
    std::fprintf(stderr, "Sync token is set (setting sync_token in %s)\n", db_path.c_str());
    std::fprintf(stderr, "Sync + WhatsApp webhook listening on 0.0.0.0:%u\n", unsigned(hv::sync_port));
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace

int main()
{
    hv::tune_allocator();
    auto failure = run_headless_server();
    std::fprintf(stderr, "%s\n", failure.c_str());
    return EXIT_FAILURE;
}
