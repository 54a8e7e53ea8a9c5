// The gradebook and its CSV export of a course of 40 pupils and 60
// assignments (each with a rubric of three criteria, every cell graded with
// criterion points), against the same data read by one plain SQL join.
//
//     bench_gradebook_bench [Google Benchmark flags]
//
// The commands run through the dispatcher, so their times include the JSON
// reply; the join only reads the rows into memory, which is the floor that
// any gradebook built on this database pays.
#include "db/database.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "base/primitives.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int pupil_count = 40;
constexpr int assignment_count = 60;

template<class T>
T must(hv::Result<T> result)
{
    if (!result.ok())
        throw std::runtime_error(result.error());
    return std::move(result).value();
}

struct Course {
    fs::path dir;
    std::unique_ptr<hv::AppState> app;
    std::string course_id;

    Course()
    {
        std::string pattern = (fs::temp_directory_path() / "gradebook-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary directory");
        dir = pattern;
        app = std::make_unique<hv::AppState>(hv::Database(must(hv::open_database((dir / "halvorn.db").string()))));
        auto db = must(app->db.lock());
        auto& conn = db.conn();
        auto const now = hv::now_rfc3339();
        must(conn.begin());
        auto school = must(conn.query_row("SELECT id FROM schools WHERE code = 'MAIN'"))->text(0);
        auto teacher = must(conn.query_row("SELECT id, email, name, role, phone, created_at FROM users WHERE role = 'teacher'"));
        course_id = hv::new_uuid();
        must(conn.execute("INSERT INTO courses (id, title, code, school_id, created_at, updated_at) VALUES (?1, 'Bench', 'B-1', ?2, ?3, ?3)",
            { course_id, school, now }));
        std::vector<std::string> pupils;
        for (int p = 0; p < pupil_count; ++p) {
            auto id = hv::new_uuid();
            must(conn.execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, 'student', 'x', ?4, ?4)",
                { id, id + "@bench", "Pupil, number " + std::to_string(p), now }));
            must(conn.execute("INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) VALUES (?1, ?2, ?3, 'active', ?4)",
                { hv::new_uuid(), course_id, id, now }));
            pupils.push_back(id);
        }
        for (int a = 0; a < assignment_count; ++a) {
            auto id = hv::new_uuid();
            char created[40];
            std::snprintf(created, sizeof created, "2026-01-01T00:%02d:%02d+00:00", a / 60, a % 60);
            must(conn.execute("INSERT INTO assignments (id, course_id, title, max_points, created_at) VALUES (?1, ?2, ?3, 30, ?4)",
                { id, course_id, "Assignment " + std::to_string(a), std::string(created) }));
            must(conn.execute("INSERT INTO assignment_rubrics (assignment_id, criteria_json, updated_at) VALUES (?1, ?2, ?3)",
                { id, R"([{"id":"c1","name":"Ideas","description":null,"max_points":10.0},)"
                      R"({"id":"c2","name":"Style","description":null,"max_points":10.0},)"
                      R"({"id":"c3","name":"Sources","description":null,"max_points":10.0}])",
                    now }));
            for (int p = 0; p < pupil_count; ++p) {
                double c1 = (p + a) % 11, c2 = (p * 3 + a) % 11, c3 = 7.5;
                auto scores = R"([{"criterion_id":"c1","points":)" + std::to_string(c1) + R"(},{"criterion_id":"c2","points":)"
                    + std::to_string(c2) + R"(},{"criterion_id":"c3","points":7.5}])";
                must(conn.execute("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at, rubric_scores_json) "
                                  "VALUES (?1, ?2, ?3, ?4, 'Well done', ?5, ?6)",
                    { hv::new_uuid(), id, pupils[p], c1 + c2 + c3, now, scores }));
            }
        }
        must(conn.commit());
        auto const& t = *teacher;
        *must(app->session.lock()) = hv::User { t.text(0), t.text(1), t.text(2), t.text(3), t.opt_text(4), t.text(5) };
    }
    ~Course()
    {
        app.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Course& course()
{
    static Course c;
    return c;
}

void run_command(benchmark::State& state, char const* name)
{
    auto& c = course();
    nlohmann::json args = { { "courseId", c.course_id } };
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reply = hv::invoke_command(*c.app, name, args);
        if (!reply.ok()) {
            state.SkipWithError(reply.error().c_str());
            return;
        }
        bytes = reply->size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_GetGradebook(benchmark::State& state)
{
    run_command(state, "get_gradebook");
}
BENCHMARK(BM_GetGradebook)->Unit(benchmark::kMillisecond);

void BM_ExportGradebookCsv(benchmark::State& state)
{
    run_command(state, "export_gradebook_csv");
}
BENCHMARK(BM_ExportGradebookCsv)->Unit(benchmark::kMillisecond);

// Every pupil against every assignment with the grade and its criterion
// points, in one statement, rows read into memory and nothing built of them.
void BM_PlainJoin(benchmark::State& state)
{
    auto& c = course();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto db = must(c.app->db.lock());
        auto read = must(db->query("SELECT u.id, u.name, a.id, a.title, a.max_points, g.points, g.feedback, g.graded_at, "
                                   "g.rubric_scores_json FROM enrollments e JOIN users u ON u.id = e.student_id "
                                   "JOIN assignments a ON a.course_id = e.course_id "
                                   "LEFT JOIN grades g ON g.assignment_id = a.id AND g.student_id = u.id "
                                   "WHERE e.course_id = ?1 AND e.status = 'active' "
                                   "ORDER BY u.name COLLATE NOCASE, a.created_at",
            { c.course_id }));
        rows = read.size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PlainJoin)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
