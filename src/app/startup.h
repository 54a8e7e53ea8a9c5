// Start-up of the desktop application: the setup step that prepares the data
// directory, the database and the shared state, and the one pass of due jobs
// that runs beside the first commands.
#pragma once

#include "base/result.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace hv {

struct AppState;
class Database;

namespace db {
class Connection;
}

// One due-job of the start-up pass. It runs with the Database lock held,
// decides from its own settings whether it is due, and gets the application
// data directory. The pass discards what it answers.
using StartupJob = std::function<Result<Done>(db::Connection&, std::string const& data_dir)>;

// Wraps a job body whatever its result type, so the job list stays one line
// per job:
//     startup_job([](db::Connection& c, std::string const& dir) { return run_auto_backup_if_due(c, dir); }),
template<class Body>
StartupJob startup_job(Body body)
{
    return [body = std::move(body)](db::Connection& conn, std::string const& data_dir) -> Result<Done> {
        auto result = body(conn, data_dir);
        if (!result.ok())
            return std::move(result).take_error();
        return Done {};
    };
}

// The jobs of every start, in the order they run. Defined with the programs
// (programs/registry.cpp), so that this layer names no feature.
std::span<StartupJob const> startup_job_list();

// Exactly one pass: takes the Database lock (a poisoned lock skips the pass:
// no job runs), runs every job in order while holding it, and goes on after
// a job that fails. An exception leaving a job ends the pass and poisons the
// lock, as for any holder that fails inside it; it never leaves this function.
void startup_jobs(std::string data_dir, Database db, std::span<StartupJob const> jobs);

// The shared state and the data directory it was built in.
struct PreparedApp {
    std::unique_ptr<AppState> app;
    std::string data_dir;
};

// Resolves the application data directory, creates it (owner-only) with
// every missing parent, prepares its temporary folder (removing what a run
// that ended abruptly left), opens "halvorn.db" in it, saying so on the
// standard error stream (app/data_directory.h), and builds the shared state
// around it.
// Refusals are the fatal message and the underlying error:
// "failed to resolve app data directory: ...",
// "failed to create app data directory: ...",
// "failed to initialize database: ...".
Result<PreparedApp> prepare_app();

// What the setup step leaves for the window: the one shared state, which
// lives until the process ends, and its data directory.
struct StartedApp {
    AppState& app;
    std::string data_dir;
};

// The setup step: `prepare_app`, then the detached thread of the start-up
// pass. Runs once per process. Every failure is a fatal stop, among them
// "failed to spawn thread".
StartedApp app_setup();

// Writes "message: detail" (or the message alone) to the standard error
// stream and ends the process with a failure status.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view detail = {});

} // namespace hv
