// A flood of wrong PINs at the class hub beside a pupil who is checked in:
// 200 client addresses (127.0.1.1 to 127.0.1.200, all of them loopback on
// Linux) each send 4 check-ins with a wrong PIN at once, while the pupil,
// from 127.0.0.1, keeps asking for the course's materials on one kept-alive
// connection. Prints the pupil's latencies before and during the flood and
// what the guesses were answered. Run by hand (release build, see
// bench/isolation/README.md):
//
//     bench_pin_flood [addresses=200] [guesses-per-address=4]
//
// The hub runs in this process on a real database file in a temporary
// folder, on a port of the system's choice.
#include "base/clock.h"
#include "base/uuid.h"
#include "bench_support.h"
#include "db/database.h"
#include "servers/hub/hub_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::Client;
using bench::must;
using bench::percentile;

namespace {

std::string join_request(std::string const& pin, std::string const& name, bool close)
{
    auto body = "{\"pin\":\"" + pin + "\",\"name\":\"" + name + "\"}";
    return "POST /api/hub/join HTTP/1.1\r\nHost: hub\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + (close ? "\r\nConnection: close" : "") + "\r\n\r\n" + body;
}

void print_row(char const* label, std::vector<double> const& ms)
{
    std::printf("%-30s %7zu %9.2f %9.2f %9.2f %9.2f\n", label, ms.size(), percentile(ms, 0.50), percentile(ms, 0.95),
        percentile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main(int argc, char** argv)
{
    int const addresses = argc > 1 ? std::atoi(argv[1]) : 200;
    int const per_address = argc > 2 ? std::atoi(argv[2]) : 4;
    // Both ends of every guess's connection live in this process.
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    auto dir = fs::temp_directory_path() / ("halvorn-pin-flood-" + hv::new_uuid());
    fs::create_directories(dir);
    int status = 0;
    try {
        hv::Database db(must(hv::open_database((dir / "halvorn.db").string())));
        hv::HubState hub;
        auto port = bench::start_live_hub(hub, db, "Flood");

        // The pupil checks in and then asks for the materials without a
        // pause until told to stop, noting when each answer came.
        Client pupil("127.0.0.1", port);
        std::string answer;
        if (pupil.exchange(join_request("123456", "Ada", false), std::chrono::seconds(10), &answer) != 200)
            throw std::runtime_error("the pupil could not check in");
        auto token_at = answer.find("\"token\":\"");
        auto token = answer.substr(token_at + 9, answer.find('"', token_at + 9) - token_at - 9);
        auto const materials = "GET /api/student/materials HTTP/1.1\r\nHost: hub\r\nx-hub-token: " + token + "\r\n\r\n";

        std::atomic<bool> flooding = false;
        std::atomic<bool> done = false;
        std::vector<double> before, during;
        int pupil_failures = 0;
        std::thread asking([&] {
            while (!done) {
                bool in_flood = flooding;
                auto start = Clock::now();
                auto got = pupil.exchange(materials, std::chrono::seconds(30));
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (got != 200)
                    ++pupil_failures;
                (in_flood ? during : before).push_back(ms);
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(2));

        // Every guess on a connection of its own, all sent at once.
        std::mutex mutex;
        std::map<std::string, int> outcomes;
        std::vector<double> guess_ms;
        std::atomic<int> ready = 0;
        std::atomic<bool> go = false;
        std::vector<std::thread> guessers;
        for (int a = 0; a < addresses; ++a) {
            for (int g = 0; g < per_address; ++g) {
                guessers.emplace_back([&, a, g] {
                    auto from = "127.0.1." + std::to_string(a + 1);
                    std::string outcome;
                    double ms = 0;
                    try {
                        Client guesser(from.c_str(), port);
                        ++ready;
                        while (!go)
                            std::this_thread::yield();
                        auto start = Clock::now();
                        auto got = guesser.exchange(join_request(std::to_string(100000 + a * 10 + g), "Eve", true),
                            std::chrono::seconds(60));
                        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                        outcome = got ? std::to_string(*got) : "no answer";
                    } catch (std::exception const& e) {
                        ++ready;
                        outcome = e.what();
                    }
                    std::lock_guard lock(mutex);
                    ++outcomes[outcome];
                    guess_ms.push_back(ms);
                });
            }
        }
        while (ready < addresses * per_address)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto flood_start = Clock::now();
        flooding = true;
        go = true;
        for (auto& t : guessers)
            t.join();
        double flood_ms = std::chrono::duration<double, std::milli>(Clock::now() - flood_start).count();
        done = true;
        asking.join();
        hv::stop_hub_server(hub);

        std::printf("%d addresses x %d wrong PINs at once; the last answered after %.0f ms\n", addresses, per_address,
            flood_ms);
        std::printf("%-30s %7s %9s %9s %9s %9s\n", "pupil's materials", "count", "p50 ms", "p95 ms", "p99 ms", "max ms");
        print_row("before the flood", before);
        print_row("during the flood", during);
        print_row("the guesses themselves", guess_ms);
        std::printf("pupil's failed requests: %d\nguesses answered:", pupil_failures);
        for (auto const& [outcome, count] : outcomes)
            std::printf(" %s x%d", outcome.c_str(), count);
        std::printf("\n");
    } catch (std::exception const& e) {
        std::fprintf(stderr, "pin flood: %s\n", e.what());
        status = 2;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
