// The setup step of the desktop application and its start-up pass.
#include "app/startup.h"

#include "db/database.h"
#include "db/schema.h"
#include "app/app_state.h"
#include "app/data_directory.h"
#include "base/paths.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace hv {

void startup_jobs(std::string data_dir, Database db, std::span<StartupJob const> jobs)
{
    try {
        auto guard = db.lock();
        if (!guard.ok())
            return;
        for (auto const& job : jobs)
            (void)job(guard.value().conn(), data_dir);
    } catch (...) {
        // The guard has marked the lock poisoned on the way out; the pass is
        // over and nobody waits for this thread to learn how it ended.
    }
}

Result<PreparedApp> prepare_app()
{
    auto resolved = resolve_app_data_dir();
    if (!resolved.ok())
        return prefixed("failed to resolve app data directory: ", resolved.failure());
    auto dir = absolute_data_directory(resolved.value());
    if (!dir.ok())
        return prefixed("failed to resolve app data directory: ", dir.failure());
    if (auto demo = db::check_demo_passwords(); !demo.ok())
        return prefixed("failed to initialize database: ", demo.failure());
    auto temp = prepare_data_directory(dir.value());
    if (!temp.ok())
        return prefixed("failed to create app data directory: ", temp.failure());
    auto opened = open_data_database(dir.value());
    if (!opened.ok())
        return prefixed("failed to initialize database: ", opened.failure());
    auto app = std::make_unique<AppState>(Database(std::move(opened.value().conn)));
    app->temp_dir = std::move(temp).value();
    return PreparedApp { std::move(app), std::move(dir).value() };
}

StartedApp app_setup()
{
    auto prepared = prepare_app();
    if (!prepared.ok())
        fatal_stop(prepared.error());
    // The shared state is never freed: server threads and the detached pass
    // may still use it while the process ends.
    static AppState* const app = prepared.value().app.release();
    auto& data_dir = prepared.value().data_dir;
    try {
        // The pass owns a copy of the job list: the process may end while it
        // still runs, and the static list is destroyed on the way out.
        auto list = startup_job_list();
        std::thread([dir = data_dir, db = app->db, jobs = std::vector<StartupJob>(list.begin(), list.end())] {
            startup_jobs(dir, db, jobs);
        }).detach();
    } catch (std::system_error const& e) {
        fatal_stop("failed to spawn thread", e.what());
    }
    return { *app, std::move(data_dir) };
}

void fatal_stop(std::string_view message, std::string_view detail)
{
    if (detail.empty())
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    else
        std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
            static_cast<int>(detail.size()), detail.data());
    std::exit(EXIT_FAILURE);
}

} // namespace hv
