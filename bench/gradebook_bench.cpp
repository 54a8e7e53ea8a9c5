// The gradebook and its CSV export of one course at three sizes (pupils ×
// assignments: 40 × 60, 200 × 200 and 1,000 × 400), beside the floor that
// any gradebook on this database pays: the gradebook's own statements
// stepped to the end, every column read and nothing built of it, in this
// process and in the sqlite3 shell (which prints every row to /dev/null).
//
//     bench_gradebook_bench [Google Benchmark flags]
//     HALVORN_BENCH_LARGE=0 bench_gradebook_bench     (without 1,000 × 400)
//
// Every assignment has a rubric of three criteria; one cell in seven has no
// grade, one grade in five has no points, the others carry criterion points
// and feedback. The commands run through the dispatcher, so their times
// include the lock, the rights check and the JSON reply; the gradebook also
// with the framing that halvorn-invoke and the desktop's page put around a
// reply ({"ok":...}), written into the same buffer.
#include "app/app_state.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "base/allocator.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "bench_support.h"
#include "db/database.h"
#include "features/assessment/gradebook.h"
#include "json/pieces.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bench::must;

struct Course {
    fs::path dir;
    std::unique_ptr<hv::AppState> app;
    std::string course_id;
    std::size_t grades = 0;

    Course(int pupil_count, int assignment_count)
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
        auto teacher = must(conn.query_row("SELECT id, email, name, role, phone, created_at, password_hash FROM users WHERE role = 'teacher'"));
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
        auto insert = must(conn.prepare_uncached("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at, "
                                                 "rubric_scores_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
        for (int a = 0; a < assignment_count; ++a) {
            auto id = hv::new_uuid();
            char created[40];
            std::snprintf(created, sizeof created, "2026-01-01T%02d:%02d:%02d+00:00", a / 3600, a / 60 % 60, a % 60);
            must(conn.execute("INSERT INTO assignments (id, course_id, title, max_points, created_at) VALUES (?1, ?2, ?3, 30, ?4)",
                { id, course_id, "Assignment " + std::to_string(a), std::string(created) }));
            must(conn.execute("INSERT INTO assignment_rubrics (assignment_id, criteria_json, updated_at) VALUES (?1, ?2, ?3)",
                { id, R"([{"id":"c1","name":"Ideas","description":null,"max_points":10.0},)"
                      R"({"id":"c2","name":"Style","description":null,"max_points":10.0},)"
                      R"({"id":"c3","name":"Sources","description":null,"max_points":10.0}])",
                    now }));
            for (int p = 0; p < pupil_count; ++p) {
                int cell = a * pupil_count + p;
                if (cell % 7 == 3)
                    continue;
                double c1 = (p + a) % 11, c2 = (p * 3 + a) % 11;
                auto scores = R"([{"criterion_id":"c1","points":)" + std::to_string(c1) + R"(},{"criterion_id":"c2","points":)"
                    + std::to_string(c2) + R"(},{"criterion_id":"c3","points":7.5}])";
                auto grade_id = "grade-" + std::to_string(cell);
                insert.bind_text(1, grade_id);
                insert.bind_text(2, id);
                insert.bind_text(3, pupils[p]);
                if (cell % 5 == 1)
                    insert.bind_null(4);
                else
                    insert.bind_real(4, c1 + c2 + 7.5);
                insert.bind_text(5, "Well done");
                insert.bind_text(6, now);
                insert.bind_text(7, scores);
                must(insert.run());
                ++grades;
            }
        }
        must(conn.commit());
        auto const& t = *teacher;
        *must(app->session.lock()) = hv::DesktopSession {
            must(hv::user_of_row(t)), t.text(6) };
    }
    ~Course()
    {
        app.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// One course per size, seeded on first use and kept for the run.
Course& course(benchmark::State const& state)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Course>> courses;
    auto size = std::pair { static_cast<int>(state.range(0)), static_cast<int>(state.range(1)) };
    auto& c = courses[size];
    if (!c)
        c = std::make_unique<Course>(size.first, size.second);
    return *c;
}

void count_cells(benchmark::State& state, Course const& c)
{
    auto cells = static_cast<double>(state.range(0) * state.range(1));
    state.counters["cells"] = cells;
    state.counters["grades"] = static_cast<double>(c.grades);
    state.counters["cells_per_s"] = benchmark::Counter(cells, benchmark::Counter::kIsIterationInvariantRate);
}

void run_command(benchmark::State& state, char const* name)
{
    auto& c = course(state);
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
    count_cells(state, c);
}

// The reply as the programs answer it: framed, in one buffer.
void BM_GetGradebookFramed(benchmark::State& state)
{
    auto& c = course(state);
    nlohmann::json args = { { "courseId", c.course_id } };
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string reply = "{\"ok\":";
        auto answered = hv::invoke_command_into(reply, *c.app, hv::desktop_app_handle(), "get_gradebook", args);
        if (!answered.ok()) {
            state.SkipWithError(answered.error().c_str());
            return;
        }
        reply += '}';
        bytes = reply.size();
        benchmark::DoNotOptimize(reply.data());
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    count_cells(state, c);
}

// The portal's gradebook of the same course: written as it is read, a block
// of pupils at a time, from a reader's read transaction, its pieces counted
// and thrown away (the portal writes them to a file). Its memory is a
// block's grades and a piece; its time beside the command's whole reply
// above.
void BM_WriteGradebookInPieces(benchmark::State& state)
{
    auto& c = course(state);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        auto reader = must(c.app->db.read());
        hv::json::Writer w;
        hv::json::PieceSink count = [&](std::string_view piece) -> hv::Result<hv::Done> {
            bytes += piece.size();
            return hv::Done {};
        };
        must(hv::db::in_read_transaction(reader.conn(), [&] {
            return hv::write_gradebook(reader.conn(), c.course_id, c.app->temp_dir, w, count);
        }));
    }
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    count_cells(state, c);
}

// Steps the statements under the lock, each value looked at once.
void run_statements(benchmark::State& state, std::vector<char const*> const& statements)
{
    auto& c = course(state);
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        std::size_t touched = 0;
        auto db = must(c.app->db.lock());
        for (auto const* sql : statements) {
            must(db->each_row(sql, { c.course_id }, [&](hv::db::RowCursor const& row) -> hv::Result<hv::Done> {
                ++rows;
                for (int i = 0; i < row.size(); ++i) {
                    if (row.type(i) == hv::db::ColumnType::real)
                        touched += static_cast<std::size_t>(row.real(i));
                    else
                        touched += row.text(i).size();
                }
                return hv::Done {};
            }));
        }
        benchmark::DoNotOptimize(touched);
    }
    state.counters["rows"] = static_cast<double>(rows);
    count_cells(state, c);
}

constexpr char const* assignments_sql = "SELECT id, course_id, title, description, due_at, max_points, created_at "
                                        "FROM assignments WHERE course_id = ?1 ORDER BY created_at ASC";
constexpr char const* pupils_sql = "SELECT u.id, u.name FROM enrollments e JOIN users u ON u.id = e.student_id "
                                   "WHERE e.course_id = ?1 AND e.status = 'active' ORDER BY u.name COLLATE NOCASE";

void BM_GetGradebook(benchmark::State& state)
{
    run_command(state, "get_gradebook");
}

void BM_ExportGradebookCsv(benchmark::State& state)
{
    run_command(state, "export_gradebook_csv");
}

// The gradebook's three statements: its assignments, its pupils, its grades.
void BM_GradebookStatements(benchmark::State& state)
{
    run_statements(state, { assignments_sql, pupils_sql,
                              "SELECT g.student_id, g.assignment_id, g.points, g.feedback, g.graded_at "
                              "FROM grades g JOIN assignments a ON a.id = g.assignment_id WHERE a.course_id = ?1" });
}

// The same three with the grades' criterion points, and the rubrics that
// name the CSV's criterion columns.
void BM_CsvStatements(benchmark::State& state)
{
    run_statements(state, { assignments_sql, pupils_sql,
                              "SELECT r.assignment_id, r.criteria_json FROM assignment_rubrics r "
                              "JOIN assignments a ON a.id = r.assignment_id WHERE a.course_id = ?1",
                              "SELECT g.student_id, g.assignment_id, g.points, g.rubric_scores_json "
                              "FROM grades g JOIN assignments a ON a.id = g.assignment_id WHERE a.course_id = ?1" });
}

// The same three statements in the sqlite3 shell, its output thrown away:
// the shell's own start (a few milliseconds) is in each iteration.
void BM_GradebookStatementsInShell(benchmark::State& state)
{
    auto& c = course(state);
    auto db_path = (c.dir / "halvorn.db").string();
    std::string script;
    for (auto const* sql : { assignments_sql, pupils_sql,
             "SELECT g.student_id, g.assignment_id, g.points, g.feedback, g.graded_at "
             "FROM grades g JOIN assignments a ON a.id = g.assignment_id WHERE a.course_id = ?1" }) {
        std::string statement = sql;
        statement.replace(statement.find("?1"), 2, "'" + c.course_id + "'");
        script += statement + ";\n";
    }
    for (auto _ : state) {
        int in[2];
        if (::pipe(in) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execlp("sqlite3", "sqlite3", "-readonly", db_path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        (void)!::write(in[1], script.data(), script.size());
        ::close(in[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
    }
    count_cells(state, c);
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({ "pupils", "assignments" });
    b->Args({ 40, 60 });
    b->Args({ 200, 200 });
    // Seeding 400,000 grades takes some seconds; HALVORN_BENCH_LARGE=0 leaves it out.
    char const* large = std::getenv("HALVORN_BENCH_LARGE");
    if (!large || std::string_view(large) != "0")
        b->Args({ 1000, 400 });
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_GetGradebook)->Apply(sizes);
BENCHMARK(BM_GetGradebookFramed)->Apply(sizes);
BENCHMARK(BM_WriteGradebookInPieces)->Apply(sizes);
BENCHMARK(BM_ExportGradebookCsv)->Apply(sizes);
BENCHMARK(BM_GradebookStatements)->Apply(sizes);
BENCHMARK(BM_GradebookStatementsInShell)->Apply(sizes);
BENCHMARK(BM_CsvStatements)->Apply(sizes);

} // namespace

// With the allocator set up as the programs set it up.
int main(int argc, char** argv)
{
    hv::tune_allocator();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
