// Importing a large OneRoster users file: rows per second, and how long the
// Database lock stays taken while the passwords are hashed.
//
//     bench_oneroster_bench [--rows=N] [Google Benchmark flags]
//
// N defaults to 10000. Every new account costs one bcrypt hash at cost 12
// (about a quarter of a second of one core), so a full run takes minutes.
// The lock is watched from outside: a second thread takes and drops it
// again and again, timing how long each taking waits; the waits add up to
// the time the import held the lock, and the longest one is its longest
// single hold.
#include "features/courses/oneroster.h"

#include "db/database.h"
#include "db/schema.h"
#include "app/app_state.h"
#include "app/command_table.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t row_count = 10000;

std::string users_file(std::size_t rows)
{
    std::string csv = "sourcedId,email,givenName,familyName,role\n";
    for (std::size_t i = 0; i < rows; ++i) {
        auto n = std::to_string(i);
        csv += "id-" + n + ",pupil" + n + "@bench.example,Given" + n + ",Family" + n + (i % 20 == 0 ? ",teacher\n" : ",student\n");
    }
    return csv;
}

struct LockWatch {
    std::chrono::duration<double> total_wait {};
    std::chrono::duration<double> longest_wait {};
    std::size_t takings = 0;
};

// Takes the lock until `stop`, leaving it free for a moment after each
// taking so the import is not starved of it.
LockWatch watch_lock(hv::Database const& db, std::atomic<bool> const& stop)
{
    LockWatch watch;
    while (!stop.load()) {
        auto asked = Clock::now();
        {
            auto guard = db.lock();
            if (!guard.ok())
                throw std::runtime_error(guard.error());
        }
        std::chrono::duration<double> waited = Clock::now() - asked;
        watch.total_wait += waited;
        watch.longest_wait = std::max(watch.longest_wait, waited);
        ++watch.takings;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return watch;
}

void bench_import(benchmark::State& state)
{
    auto dir = fs::temp_directory_path() / ("halvorn-oneroster-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto csv = users_file(row_count);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(dir / "halvorn.db");
        auto conn = hv::open_database((dir / "halvorn.db").string());
        if (!conn.ok())
            throw std::runtime_error(conn.error());
        hv::AppState app { hv::Database(std::move(conn).value()) };
        auto admin = hv::db::demo_accounts().front();
        auto signed_in = hv::invoke_command(app, "login",
            nlohmann::json { { "input", { { "email", admin.email }, { "password", admin.password } } } });
        if (!signed_in.ok())
            throw std::runtime_error(signed_in.error());
        state.ResumeTiming();

        std::atomic<bool> stop { false };
        LockWatch watch;
        std::thread watcher([&] { watch = watch_lock(app.db, stop); });
        auto started = Clock::now();
        auto imported = hv::import_oneroster_csv(app, csv);
        std::chrono::duration<double> took = Clock::now() - started;
        stop = true;
        watcher.join();
        if (!imported.ok())
            throw std::runtime_error(imported.error());
        if (imported->imported != row_count)
            throw std::runtime_error("imported " + std::to_string(imported->imported) + " of " + std::to_string(row_count));

        // The same file again: every row is skipped, nothing is hashed.
        auto again_started = Clock::now();
        auto again = hv::import_oneroster_csv(app, csv);
        std::chrono::duration<double> again_took = Clock::now() - again_started;
        if (!again.ok() || again->skipped != row_count)
            throw std::runtime_error("the second import did not skip every row");

        state.counters["rows"] = static_cast<double>(row_count);
        state.counters["rows_per_s"] = static_cast<double>(row_count) / took.count();
        state.counters["lock_held_total_s"] = watch.total_wait.count();
        state.counters["lock_held_share"] = watch.total_wait.count() / took.count();
        state.counters["lock_longest_hold_ms"] = watch.longest_wait.count() * 1000;
        state.counters["watcher_takings"] = static_cast<double>(watch.takings);
        state.counters["reimport_rows_per_s"] = static_cast<double>(row_count) / again_took.count();
    }
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg.starts_with("--rows=")) {
            row_count = std::stoul(std::string(arg.substr(7)));
            continue;
        }
        rest.push_back(argv[i]);
    }
    int rest_count = static_cast<int>(rest.size());
    benchmark::Initialize(&rest_count, rest.data());
    benchmark::RegisterBenchmark("import_oneroster_csv", bench_import)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kSecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
