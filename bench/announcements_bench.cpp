// The announcement lists of a course that has 20,000 announcements (one in a
// hundred of them general), on a real database file: the list of the
// desktop page and the portal (the course's within the school, with the
// general ones), the class hub's (the course's with the general ones), and
// the list of every course of the school.
//
//     bench_announcements_bench [Google Benchmark flags]
//
// Each list holds the newest 100; times are per list, with the Database lock
// taken as the commands take it.
#include "app/caller.h"
#include "bench_support.h"
#include "db/database.h"
#include "features/classroom/announcements.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int announcement_count = 20'000;

using bench::must;

// A seeded database whose demo course has the announcements.
struct School {
    fs::path dir;
    std::unique_ptr<hv::Database> db;
    std::string course_id;
    hv::Caller caller;

    School()
    {
        std::string pattern = (fs::temp_directory_path() / "announcements-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary directory");
        dir = pattern;
        db = std::make_unique<hv::Database>(must(hv::open_database((dir / "halvorn.db").string())));
        auto held = must(db->lock());
        auto course = must(held->query_row("SELECT id, school_id FROM courses"));
        course_id = course->text(0);
        caller.school_id = course->text(1);
        caller.user.role = hv::Role::admin;
        must(held->exec_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
            + std::to_string(announcement_count)
            + ") INSERT INTO announcements (id, course_id, title, body, created_at) "
              "SELECT 'bench-' || i, CASE WHEN i % 100 = 0 THEN NULL ELSE '"
            + course_id
            + "' END, 'Notice ' || i, 'Bring your lab book.', "
              "strftime('%Y-%m-%dT%H:%M:%S+00:00', '2026-01-01', '+' || i || ' minutes') FROM n"));
    }
    ~School() { fs::remove_all(dir); }
};

School& school()
{
    static School s;
    return s;
}

template<class List>
void run(benchmark::State& state, List list)
{
    auto& s = school();
    for (auto _ : state) {
        auto held = s.db->lock();
        if (!held.ok()) {
            state.SkipWithError(held.error().c_str());
            return;
        }
        auto listed = list(held.value().conn(), s);
        if (!listed.ok() || listed.value().size() != 100) {
            state.SkipWithError(listed.ok() ? "not the newest 100" : listed.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(listed);
    }
}

void CourseListOfThePage(benchmark::State& state)
{
    run(state, [](hv::db::Connection& conn, School& s) {
        return hv::list_school_announcements(conn, s.caller, s.course_id);
    });
}

void CourseListOfTheHub(benchmark::State& state)
{
    run(state, [](hv::db::Connection& conn, School& s) { return hv::query_course_announcements(conn, s.course_id); });
}

void EveryCourseOfTheSchool(benchmark::State& state)
{
    run(state, [](hv::db::Connection& conn, School& s) {
        return hv::list_school_announcements(conn, s.caller, std::nullopt);
    });
}

} // namespace

BENCHMARK(CourseListOfThePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(CourseListOfTheHub)->Unit(benchmark::kMicrosecond);
BENCHMARK(EveryCourseOfTheSchool)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
