// A class of 60 pupils voting in one live poll at once, each from a thread of
// its own, through the core that the class hub and the desktop share (the
// Database lock, then `record_poll_vote`), on a real database file.
//
//     bench_poll_vote_bench [Google Benchmark flags]
//
// FirstVotes: every pupil casts one vote in a fresh poll (an insert each);
// ChangedVotes: the pupils keep changing their answers (an update each).
// After each run the poll must count exactly one vote per pupil, or the
// benchmark reports an error. Times are per vote, wall clock, with the 60
// threads contending for the one lock.
#include "base/clock.h"
#include "base/uuid.h"
#include "bench_support.h"
#include "db/database.h"
#include "features/classroom/polls.h"
#include "features/classroom/records.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int pupil_count = 60;

using bench::must;

// A seeded database with one course and one class session.
struct Classroom {
    fs::path dir;
    std::unique_ptr<hv::Database> db;
    std::string session_id = hv::new_uuid();

    Classroom()
    {
        std::string pattern = (fs::temp_directory_path() / "poll-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary directory");
        dir = pattern;
        db = std::make_unique<hv::Database>(must(hv::open_database((dir / "halvorn.db").string())));
        auto held = must(db->lock());
        auto now = hv::now_rfc3339();
        auto course = must(held->query_row("SELECT id FROM courses"))->text(0);
        must(held->execute("INSERT INTO class_sessions (id, course_id, title, pin, status, started_at, created_at) "
                           "VALUES (?1, ?2, 'Bench', '123456', 'live', ?3, ?3)",
            { session_id, course, now }));
    }
    ~Classroom() { fs::remove_all(dir); }

    // A new open poll of four options.
    std::string open_poll()
    {
        auto held = must(db->lock());
        auto id = hv::new_uuid();
        must(held->execute("INSERT INTO session_polls (id, session_id, question, options_json, status, created_at) "
                           "VALUES (?1, ?2, 'Which?', '[\"a\",\"b\",\"c\",\"d\"]', 'open', ?3)",
            { id, session_id, hv::now_rfc3339() }));
        return id;
    }

    // Empty when the poll counts exactly one vote per pupil.
    std::string check(std::string const& poll_id)
    {
        auto held = must(db->lock());
        auto results = must(hv::load_poll_results(held.conn(), must(hv::load_session_poll(held.conn(), poll_id))));
        auto rows = must(held->query_row("SELECT COUNT(*) FROM session_poll_votes WHERE poll_id = ?1", { poll_id }));
        if (results.total_votes != pupil_count || rows->integer(0) != pupil_count)
            return "counted " + std::to_string(results.total_votes) + " votes in " + std::to_string(rows->integer(0))
                + " rows for " + std::to_string(pupil_count) + " pupils";
        return {};
    }
};

Classroom& classroom()
{
    static Classroom room;
    return room;
}

std::string poll_id;

void vote(benchmark::State& state, std::int64_t option)
{
    hv::VotePollInput input { poll_id, "Pupil " + std::to_string(state.thread_index()), option };
    auto held = classroom().db->lock();
    if (!held.ok()) {
        state.SkipWithError(held.error().c_str());
        return;
    }
    auto results = hv::record_poll_vote(held.value().conn(), input);
    if (!results.ok())
        state.SkipWithError(results.error().c_str());
}

void report(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() != 0)
        return;
    if (auto fault = classroom().check(poll_id); !fault.empty())
        state.SkipWithError(fault.c_str());
}

void FirstVotes(benchmark::State& state)
{
    if (state.thread_index() == 0)
        poll_id = classroom().open_poll();
    for (auto _ : state)
        vote(state, state.thread_index() % 4);
    report(state);
}

void ChangedVotes(benchmark::State& state)
{
    if (state.thread_index() == 0)
        poll_id = classroom().open_poll();
    std::int64_t option = state.thread_index();
    for (auto _ : state)
        vote(state, ++option % 4);
    report(state);
}

} // namespace

BENCHMARK(FirstVotes)->Threads(pupil_count)->Iterations(1)->Repetitions(30)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ChangedVotes)->Threads(pupil_count)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
