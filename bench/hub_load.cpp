// A class of 60 pupils on the class hub over loopback: each checks in, loads
// the page's content, reloads the live poll every 4 seconds, and at one
// moment every pupil votes and hands in the quiz at once. Prints the
// latencies per route (p50, p95, p99) and checks in the database afterwards
// that no check-in, vote or attempt was lost. Run by hand:
//
//     bench_hub_load [seconds=24] [pupils=60]
//
// The hub runs in this process on a real database file in a temporary
// folder, on a port of the system's choice; the pupils are threads that
// speak HTTP through the system's one client.
#include "base/clock.h"
#include "base/uuid.h"
#include "bench_support.h"
#include "db/database.h"
#include "json/json.h"
#include "net/http_client.h"
#include "servers/hub/hub_server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::must;

// Shared by all the pupil threads, so add() takes the mutex. main reads both maps without it,
// which holds only because every pupil has been joined by then.
struct Timings {
    std::mutex mutex;
    std::map<std::string, std::vector<double>> ms;
    // A route gets an entry here at its first failure; the final table reads it with operator[],
    // which supplies 0 for the rest.
    std::map<std::string, int> failures;

    void add(std::string const& route, double elapsed, bool ok)
    {
        std::lock_guard lock(mutex);
        // Failed calls keep their elapsed time too, so one that runs into a timeout pulls up the
        // route's percentiles as well as its failure count.
        ms[route].push_back(elapsed);
        if (!ok)
            ++failures[route];
    }
};

// One simulated pupil, owned by a single thread. Only the referenced Timings is shared, and it
// must outlive that thread.
struct Pupil {
    std::uint16_t port;
    Timings& timings;
    std::string token;

    // The route is the label the times are grouped under, the path is what is requested: every
    // quiz detail counts as "/api/student/quiz/{id}" whatever its id. On failure a default
    // response comes back and the error's body is dropped, so callers look at the status before
    // they parse.
    hv::net::HttpResponse call(std::string const& route, std::string const& method, std::string const& path,
        std::string body = {})
    {
        hv::net::HttpRequest request;
        request.method = method;
        request.url = "http://127.0.0.1:" + std::to_string(port) + path;
        request.options.connect_timeout = std::chrono::seconds(5);
        request.options.total_timeout = std::chrono::seconds(30);
        // The token is empty until the join has answered, so the join itself goes out without the
        // header.
        if (!token.empty())
            request.headers.push_back({ hv::hub_token_header, token });
        if (method == "POST") {
            request.body = std::move(body);
            request.content_type = "application/json";
        }
        // Only the send is timed; building the request and waiting for the Timings mutex stay
        // outside.
        auto start = Clock::now();
        auto answer = hv::net::send(request);
        double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bool ok = answer.ok() && answer.value().status / 100 == 2;
        timings.add(route, elapsed, ok);
        return ok ? std::move(answer).value() : hv::net::HttpResponse {};
    }
};

// Nearest rank on a sorted copy, taken by value so the recorded order stays as it was. With 60
// values, p = 0.95 gives 0.95 × 59 + 0.5 = 56.55, so index 56, the 57th smallest.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    int const seconds = argc > 1 ? std::atoi(argv[1]) : 24;
    int const pupil_count = argc > 2 ? std::atoi(argv[2]) : 60;
    auto dir = fs::temp_directory_path() / ("halvorn-hub-load-" + hv::new_uuid());
    fs::create_directories(dir);
    int status = 0;
    try {
        hv::Database db(must(hv::open_database((dir / "halvorn.db").string())));
        std::string course, session = hv::new_uuid(), poll = hv::new_uuid(), quiz;
        {
            // The guard ends with this block, so the database is unlocked before the hub starts to
            // serve from it.
            auto g = must(db.lock());
            course = must(g->query_row("SELECT id FROM courses LIMIT 1"))->text(0);
            quiz = must(g->query_row("SELECT id FROM quizzes WHERE course_id = ?1 AND status = 'published'",
                            { course }))
                       ->text(0);
            auto now = hv::now_rfc3339();
            // The pin must be the same here, in the session given to the hub and in each pupil's
            // join request.
            must(g->execute("INSERT INTO class_sessions (id, course_id, title, pin, status, started_at, created_at) "
                            "VALUES (?1, ?2, 'Load', '123456', 'live', ?3, ?3)",
                { session, course, now }));
            must(g->execute("INSERT INTO session_polls (id, session_id, question, options_json, status, created_at) "
                            "VALUES (?1, ?2, 'Ready?', '[\"Yes\",\"No\",\"Almost\"]', 'open', ?3)",
                { poll, session, now }));
        }
        hv::HubState hub;
        hub.port = 0;
        hv::HubServerOptions options;
        options.address = "127.0.0.1";
        // Port 0 was asked for, so the pupils need the port returned here.
        auto port = must(hv::spawn_hub_server(hub, db, { session, course, "Load", "123456", std::nullopt }, options));

        Timings timings;
        // Everyone checks in and loads the page, then meets here; the answers
        // go in together once everyone has polled for a third of the run.
        std::barrier meet(pupil_count);
        // Called after the barrier, so a slow check-in does not shorten the measured run.
        auto const run_until = [&] { return Clock::now() + std::chrono::seconds(seconds); };
        std::vector<std::thread> pupils;
        for (int i = 0; i < pupil_count; ++i) {
            pupils.emplace_back([&, i] {
                Pupil p { port, timings, {} };
                auto name = "Pupil " + std::to_string(i);
                auto joined = p.call("POST /api/hub/join", "POST", "/api/hub/join",
                    nlohmann::json { { "pin", "123456" }, { "name", name } }.dump());
                if (joined.status == 200)
                    p.token = nlohmann::json::parse(joined.body).at("token").get<std::string>();
                for (char const* path : { "/api/student/materials", "/api/student/assignments",
                         "/api/student/announcements", "/api/student/forum", "/api/student/quizzes" })
                    p.call(std::string("GET ") + path, "GET", path);
                auto detail = p.call("GET /api/student/quiz/{id}", "GET", "/api/student/quiz/" + quiz);
                // Stays empty if the quiz could not be loaded; the pupil still submits, and the
                // failure shows in the table.
                nlohmann::json answers = nlohmann::json::array();
                if (detail.status == 200) {
                    auto const shown = nlohmann::json::parse(detail.body);
                    for (auto const& q : shown.at("questions"))
                        answers.push_back(q.at("kind") == "short_answer"
                                ? nlohmann::json { { "question_id", q.at("id") }, { "text_answer", "Observation" } }
                                : nlohmann::json { { "question_id", q.at("id") }, { "selected_index", 1 } });
                }
                // Each thread must arrive exactly once or the others wait forever, so no failed
                // request above may leave the thread early.
                meet.arrive_and_wait();
                auto const end = run_until();
                // Whole seconds: 24 gives 8, 25 also gives 8, and anything below 3 gives 0, which
                // sends the answers at once.
                auto const answer_at = Clock::now() + std::chrono::seconds(seconds / 3);
                bool answered = false;
                // Each pupil's poll timer starts at its own moment, as pages do.
                auto next_poll = Clock::now() + std::chrono::milliseconds(4000 * i / pupil_count);
                while (Clock::now() < end) {
                    if (!answered && Clock::now() >= answer_at) {
                        // Set before the calls, so a failed vote or quiz is not sent again and
                        // each pupil tries once.
                        answered = true;
                        // i % 3 stays within the poll's three options; 60 pupils give each option
                        // 20 votes.
                        p.call("POST /api/student/poll/vote", "POST", "/api/student/poll/vote",
                            nlohmann::json { { "poll_id", poll }, { "student_name", name }, { "option_index", i % 3 } }
                                .dump());
                        p.call("POST /api/student/quiz/submit", "POST", "/api/student/quiz/submit",
                            nlohmann::json { { "quiz_id", quiz }, { "student_name", name }, { "answers", answers } }
                                .dump());
                    }
                    if (Clock::now() >= next_poll) {
                        p.call("GET /api/student/poll", "GET", "/api/student/poll");
                        // Steps from the planned time, not from now, so slow answers do not thin
                        // out the load. If a poll due at 1000 ms is answered at 10000 ms, those
                        // due at 5000 and 9000 follow directly, then the next waits for 13000.
                        next_poll += std::chrono::milliseconds(4000);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
        // Joining comes first: it ends all requests before the hub stops, and all writes to the
        // timings before they are printed.
        for (auto& t : pupils)
            t.join();
        hv::stop_hub_server(hub);

        std::printf("%-34s %7s %9s %9s %9s %6s\n", "route", "count", "p50 ms", "p95 ms", "p99 ms", "failed");
        for (auto const& [route, values] : timings.ms)
            std::printf("%-34s %7zu %9.2f %9.2f %9.2f %6d\n", route.c_str(), values.size(), percentile(values, 0.50),
                percentile(values, 0.95), percentile(values, 0.99), timings.failures[route]);

        auto g = must(db.lock());
        auto count = [&](char const* sql, std::string const& id) {
            return must(g->query_row(sql, { id }))->integer(0);
        };
        auto checked_in = count("SELECT COUNT(*) FROM attendance WHERE session_id = ?1", session);
        auto votes = count("SELECT COUNT(*) FROM session_poll_votes WHERE poll_id = ?1", poll);
        auto attempts = count("SELECT COUNT(*) FROM quiz_attempts WHERE quiz_id = ?1", quiz);
        std::printf("\nin the database: %lld check-ins, %lld votes, %lld quiz attempts of %d pupils\n",
            (long long)checked_in, (long long)votes, (long long)attempts, pupil_count);
        // Tests for equality, so a surplus row fails the run just as a missing one does. The exit
        // status is 0 when all three match, 1 when one differs and 2 after an exception.
        if (checked_in != pupil_count || votes != pupil_count || attempts != pupil_count) {
            std::printf("LOST: the database does not hold one of each per pupil\n");
            status = 1;
        }
    } catch (std::exception const& e) {
        std::fprintf(stderr, "hub load: %s\n", e.what());
        status = 2;
    }
    // The database object went out of scope with the try block, before its folder is removed. The
    // error code keeps a failed removal from throwing or changing the exit status.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
