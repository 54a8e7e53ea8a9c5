// Export and import of a school-sized database through the backup document,
// beside SQLite doing the same work its own way: the streamed export into a
// file, the whole-tree export and the `export_backup` and
// `run_auto_backup_now` commands against the sqlite3 shell's JSON dump of
// the same tables; the import from a file, from a tree and through the
// `import_backup` command, each replacing the same full database, against
// SQLite copying the same rows in one transaction with the same deletes and
// foreign keys checked once before the commit (and, beside it, with the keys
// deferred to the commit, and with SQLite's own transfer of whole records).
// Throughput in MB/s and the peak resident memory of each run.
//
// Each measured run is a child process of its own, so its peak memory
// (ru_maxrss of that child) is its own and not the sum of the runs before.
// The commands run in halvorn-invoke, as a script or the desktop's page
// calls them, timed from the sign-in's reply to the command's; their peak is
// that program's.
//     bench_backup_bench                               (three sizes, up to 10000 200 500000)
//     bench_backup_bench [pupils] [courses] [grades]   (one size)
//     HALVORN_INVOKE=path/to/halvorn-invoke            (default: beside this program)
//     HALVORN_BENCH_KEEP=1                             (the files stay, for a profiler)
#include "features/backup/backup.h"

#include "base/uuid.h"
#include "db/database.h"
#include "db/schema.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Sizes {
    int pupils = 10'000;
    int courses = 200;
    int grades = 500'000;
};

[[noreturn]] void die(std::string const& what)
{
    std::fprintf(stderr, "backup_bench: %s\n", what.c_str());
    std::exit(1);
}

template<class T>
T must(hv::Result<T> r, char const* what)
{
    if (!r.ok())
        die(std::string(what) + ": " + r.error());
    return std::move(r).value();
}

// Fills the file in one transaction with prepared (cached) statements:
// pupils enrolled in courses evenly, assignments per course, and one grade
// per enrolled pupil and assignment.
void generate(std::string const& path, Sizes sizes)
{
    auto conn = must(hv::open_database(path), "open");
    auto tx = must(hv::db::Transaction::begin(*conn), "begin");
    std::string const when = "2026-12-15T04:06:11.123456789+00:00";
    std::string const school = must(conn->query_row("SELECT id FROM schools ORDER BY created_at LIMIT 1"), "school")->text(0);
    std::string const teacher = must(conn->query_row("SELECT id FROM users WHERE role = 'teacher' LIMIT 1"), "teacher")->text(0);

    std::vector<std::string> pupils;
    for (int i = 0; i < sizes.pupils; ++i) {
        pupils.push_back(hv::new_uuid());
        must(conn->execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at, phone) "
                           "VALUES (?1, ?2, ?3, 'student', ?4, ?5, ?5, ?6)",
                 { pupils.back(), "pupil" + std::to_string(i) + "@school.example", "Pupil Number " + std::to_string(i),
                     std::string("$2b$12$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ012"), when,
                     "+47" + std::to_string(40000000 + i) }),
            "user");
    }

    int per_course = std::max(1, sizes.pupils * 5 / sizes.courses);
    std::int64_t grades_left = sizes.grades;
    int assignments_per_course = std::max<std::int64_t>(1, (sizes.grades + std::int64_t(sizes.courses) * per_course - 1) / (std::int64_t(sizes.courses) * per_course));
    for (int c = 0; c < sizes.courses; ++c) {
        auto course = hv::new_uuid();
        std::string code = "C";
        code += std::to_string(c);
        must(conn->execute("INSERT INTO courses (id, title, code, description, teacher_id, term, created_at, updated_at, school_id) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, '2026 Autumn', ?6, ?6, ?7)",
                 { course, "Course " + std::to_string(c), code, std::string("A course of the school"), teacher, when, school }),
            "course");
        std::vector<std::string const*> enrolled;
        for (int k = 0; k < per_course; ++k) {
            auto const& pupil = pupils[(std::size_t(c) * per_course + k) % pupils.size()];
            if (must(conn->execute("INSERT OR IGNORE INTO enrollments (id, course_id, student_id, status, enrolled_at) "
                                   "VALUES (?1, ?2, ?3, 'active', ?4)",
                         { hv::new_uuid(), course, pupil, when }),
                    "enrollment")
                == 1)
                enrolled.push_back(&pupil);
        }
        for (int a = 0; a < assignments_per_course && grades_left > 0; ++a) {
            auto assignment = hv::new_uuid();
            must(conn->execute("INSERT INTO assignments (id, course_id, title, description, due_at, max_points, created_at) "
                               "VALUES (?1, ?2, ?3, 'Hand in by Friday', ?4, 100.0, ?4)",
                     { assignment, course, "Assignment " + std::to_string(a), when }),
                "assignment");
            for (auto const* pupil : enrolled) {
                if (grades_left-- <= 0)
                    break;
                must(conn->execute("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at) "
                                   "VALUES (?1, ?2, ?3, ?4, 'Good work', ?5)",
                         { hv::new_uuid(), assignment, *pupil, double(grades_left % 1000) / 10.0, when }),
                    "grade");
            }
        }
    }
    must(tx.commit(), "commit");
}

// Seconds since the last lap.
struct Stopwatch {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    double lap()
    {
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        return seconds;
    }
};

struct Run {
    double seconds = 0;
    std::size_t bytes = 0;
    long peak_kib = 0;
};

// Runs `work` in a child process; it reports the bytes it handled.
Run in_child(std::function<std::size_t()> const& work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        die("pipe");
    std::fflush(stdout);
    // The child starts with this process's resident memory: the heap that
    // earlier work freed is handed back first, so it is not counted again.
    ::malloc_trim(0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        ::close(fds[0]);
        std::size_t bytes = work();
        std::fflush(stdout);
        (void)!::write(fds[1], &bytes, sizeof bytes);
        ::_exit(0);
    }
    ::close(fds[1]);
    Run run;
    (void)!::read(fds[0], &run.bytes, sizeof run.bytes);
    ::close(fds[0]);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("a measured run failed");
    run.peak_kib = usage.ru_maxrss;
    return run;
}

void report(char const* what, Run const& run)
{
    double mb = double(run.bytes) / 1e6;
    std::printf("%-34s %8.1f MB  %7.2f s  %8.1f MB/s  peak %7.1f MiB\n", what, mb, run.seconds, mb / run.seconds,
        double(run.peak_kib) / 1024.0);
}

std::string read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string invoke_program()
{
    if (char const* given = std::getenv("HALVORN_INVOKE"))
        return given;
    return (fs::read_symlink("/proc/self/exe").parent_path() / "halvorn-invoke").string();
}

// One command of halvorn-invoke over `data_dir` after an administrator's
// sign-in. `call` is the command's line (its arguments may be a whole
// document); the run's time is from the sign-in's reply to the command's, and
// `reply_bytes` the size of the command's reply line. Its reply must begin
// with `expect`.
Run invoke_command_run(std::string const& data_dir, std::string const& call_file, std::string_view expect)
{
    int out[2];
    if (::pipe(out) != 0)
        die("pipe");
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid < 0)
        die("fork");
    if (pid == 0) {
        int in = ::open(call_file.c_str(), O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        auto program = invoke_program();
        ::execl(program.c_str(), program.c_str(), data_dir.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::vector<char> piece(std::size_t(1) << 20);
    std::string head;
    std::size_t lines = 0;
    std::size_t reply_bytes = 0;
    std::chrono::steady_clock::time_point signed_in, answered;
    for (;;) {
        auto got = ::read(out[0], piece.data(), piece.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        char const* p = piece.data();
        char const* end = p + got;
        while (p != end) {
            auto const* feed = static_cast<char const*>(std::memchr(p, '\n', std::size_t(end - p)));
            auto* stop = feed ? feed + 1 : end;
            if (lines == 1) {
                head.append(p, std::min<std::size_t>(std::size_t(stop - p), 256 - std::min<std::size_t>(head.size(), 256)));
                reply_bytes += std::size_t(stop - p);
            }
            if (feed) {
                ++lines;
                (lines == 1 ? signed_in : answered) = std::chrono::steady_clock::now();
            }
            p = stop;
        }
    }
    ::close(out[0]);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lines != 2)
        die("halvorn-invoke failed");
    if (!head.starts_with(expect))
        die("unexpected reply: " + head.substr(0, 200));
    return Run { std::chrono::duration<double>(answered - signed_in).count(), reply_bytes, usage.ru_maxrss };
}

std::string sign_in_line()
{
    for (auto const& account : hv::db::demo_accounts()) {
        if (account.role == "admin")
            return nlohmann::json { { "cmd", "login" }, { "args", { { "input", { { "email", account.email }, { "password", account.password } } } } } }.dump() + "\n";
    }
    die("no administrator among the demo accounts");
}

void compare(Sizes sizes);

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        Sizes sizes;
        sizes.pupils = std::atoi(argv[1]);
        if (argc > 2)
            sizes.courses = std::atoi(argv[2]);
        if (argc > 3)
            sizes.grades = std::atoi(argv[3]);
        compare(sizes);
        return 0;
    }
    for (Sizes sizes : { Sizes { 1'000, 20, 50'000 }, Sizes { 4'000, 80, 200'000 }, Sizes {} })
        compare(sizes);
    return 0;
}

namespace {

void compare(Sizes sizes)
{
    auto dir = fs::temp_directory_path() / ("halvorn-backup-bench-" + std::to_string(::getpid()) + "-" + std::to_string(sizes.grades));
    fs::create_directories(dir);
    // Each in a data directory of its own, which the commands run over.
    auto source_dir = (dir / "source-data").string();
    auto target_dir = (dir / "target-data").string();
    fs::create_directories(source_dir);
    fs::create_directories(target_dir);
    auto source = (fs::path(source_dir) / "halvorn.db").string();
    auto target = (fs::path(target_dir) / "halvorn.db").string();
    auto document = (dir / "document.json").string();

    auto t0 = std::chrono::steady_clock::now();
    generate(source, sizes);
    must(hv::open_database(target), "open target");
    std::printf("fixture: %d pupils, %d courses, %d grades, %.1f MB file, built in %.1f s\n", sizes.pupils,
        sizes.courses, sizes.grades, double(fs::file_size(source)) / 1e6,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

    // The streamed export, and the tree it replaced, stamped alike so their
    // bytes can be compared.
    auto const stamp = std::chrono::system_clock::now();
    auto tree_document = (dir / "tree.json").string();
    auto streamed = in_child([&] {
        auto conn = must(hv::open_database(source), "open");
        return std::size_t(must(hv::export_backup_to_file(*conn, document, { stamp }), "export").bytes);
    });
    auto tree = in_child([&] {
        auto conn = must(hv::open_database(source), "open");
        Stopwatch clock;
        auto payload = must(hv::export_database(*conn, stamp), "export");
        auto exported = clock.lap();
        auto text = hv::serialize_backup_payload(payload);
        std::printf("  export_database %.2f s, serialize_backup_payload %.2f s\n", exported, clock.lap());
        std::ofstream(tree_document, std::ios::binary) << text;
        return text.size();
    });

    // The shell's dump of the same 37 tables, as a yardstick.
    std::string sql;
    for (auto const& table : hv::backup_tables)
        sql += "SELECT * FROM " + std::string(table.table) + ";";
    auto dump = (dir / "sqlite3.json").string();
    auto shell = in_child([&] {
        pid_t pid = ::fork();
        if (pid == 0) {
            int out = ::open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::execlp("sqlite3", "sqlite3", "-json", source.c_str(), sql.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            die("sqlite3 failed");
        return std::size_t(fs::file_size(dump));
    });
    // The two commands that write the document, in the program: the reply
    // of export_backup and the indented file of the automatic backups.
    auto export_call = (dir / "export-call.jsonl").string();
    std::ofstream(export_call) << sign_in_line() << R"({"cmd":"export_backup","args":{}})" << "\n";
    auto exported = invoke_command_run(source_dir, export_call, R"({"ok":{"version":"2.0",)");
    auto auto_call = (dir / "auto-call.jsonl").string();
    std::ofstream(auto_call) << sign_in_line() << R"({"cmd":"run_auto_backup_now","args":{}})" << "\n";
    auto automatic = invoke_command_run(source_dir, auto_call, R"({"ok":{"filename":")");
    for (auto const& file : fs::directory_iterator(fs::path(source_dir) / "backups"))
        automatic.bytes = std::size_t(fs::file_size(file));

    report("export streamed into a file", streamed);
    report("export as a tree, then written", tree);
    report("export_backup (halvorn-invoke)", exported);
    report("run_auto_backup_now (indented file)", automatic);
    report("sqlite3 -json of the same tables", shell);
    std::printf("  streamed / sqlite3 -json: %.2fx the speed; streamed and tree documents %s\n",
        shell.seconds / streamed.seconds, read_file(document) == read_file(tree_document) ? "byte-identical" : "DIFFER");
    std::printf("  export_backup / sqlite3 -json: %.2fx the speed, peak %.2fx the document\n",
        shell.seconds / exported.seconds, double(exported.peak_kib) * 1024.0 / double(fs::file_size(document)));

    // Every import below replaces the same full database, as an import
    // replaces a school's: the document imported once into the empty target,
    // the file kept aside and put back before each measured run.
    auto full_target = (dir / "target-full.db").string();
    // In a child, so that what it leaves of its memory is not in the runs'.
    in_child([&] {
        auto conn = must(hv::open_database(target), "open");
        must(hv::import_backup_from_file(*conn, document), "first import");
        must(conn->exec_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
        return std::size_t(0);
    });
    auto put_back = [&] {
        for (auto const* suffix : { "-wal", "-shm" })
            fs::remove(target + suffix);
        fs::copy_file(full_target, target, fs::copy_options::overwrite_existing);
        // Written out before the run, so that no run shares the disk with
        // the copy's write-back.
        ::sync();
    };
    fs::copy_file(target, full_target, fs::copy_options::overwrite_existing);

    put_back();
    auto from_file = in_child([&] {
        auto conn = must(hv::open_database(target), "open");
        Stopwatch clock;
        auto checked = must(hv::check_backup_file(document), "check");
        auto check = clock.lap();
        must(hv::import_checked_backup(*conn, checked), "import");
        std::printf("  check_backup_file %.2f s, import_checked_backup %.2f s\n", check, clock.lap());
        return std::size_t(fs::file_size(document));
    });
    put_back();
    auto from_tree = in_child([&] {
        auto text = read_file(document);
        Stopwatch clock;
        auto payload = must(hv::BackupPayload::from_json_text(text), "read");
        auto read = clock.lap();
        auto conn = must(hv::open_database(target), "open");
        must(hv::import_database(*conn, std::move(payload)), "import");
        std::printf("  from_json_text %.2f s, import_database %.2f s\n", read, clock.lap());
        return text.size();
    });
    // The same rows from the source file, copied by SQLite itself in one
    // transaction with the import's deletes and orders, and a page cache of
    // 64 MiB (twice the import's, which keeps within its memory goal). The
    // tables the document does not carry hold only the seed's few rows
    // here; they are emptied so the deletes cannot leave them pointing at
    // nothing. Three ways: with the keys deferred to the commit, as the
    // import once did; with the keys checked once before the commit, row
    // by row, as the import does; and the same letting SQLite copy each
    // table's records and index entries whole (its transfer of a table into
    // an empty one of the same shape), which no reader of a document can.
    enum class Copy { keys_deferred, keys_checked, transferred };
    auto copy_by_sqlite = [&](Copy how) {
        return in_child([&] {
            auto conn = must(hv::open_database(target), "open");
            std::string copy = how == Copy::keys_deferred ? "" : "PRAGMA foreign_keys = OFF;";
            copy += "ATTACH DATABASE '" + source + "' AS source; PRAGMA cache_size = -65536; BEGIN; "
                    "PRAGMA defer_foreign_keys = ON;";
            must(conn->each_row("SELECT name FROM main.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'", {},
                     [&](hv::db::RowCursor const& row) -> hv::Result<hv::Done> {
                         std::string name(row.text(0));
                         bool carried = false;
                         for (auto const& table : hv::backup_tables)
                             carried = carried || name == table.table;
                         if (!carried)
                             copy += "DELETE FROM main." + name + ";";
                         return hv::Done {};
                     }),
                "tables");
            // In the import's orders: a parent emptied before its children
            // would have each of its rows looked for in them.
            for (auto table : hv::full_import_delete_order())
                copy += "DELETE FROM main." + std::string(table) + ";";
            // A WHERE clause keeps SQLite from its transfer.
            for (auto table : hv::full_import_insert_order())
                copy += "INSERT INTO main." + std::string(table) + " SELECT * FROM source." + std::string(table)
                    + (how == Copy::keys_checked ? " WHERE true;" : ";");
            must(conn->exec_batch(copy), "copy");
            if (how != Copy::keys_deferred
                && must(conn->query_row("SELECT 1 FROM pragma_foreign_key_check LIMIT 1"), "keys").has_value())
                die("the copy broke a foreign key");
            must(conn->exec_batch("COMMIT; DETACH DATABASE source;"), "commit");
            return std::size_t(fs::file_size(document));
        });
    };
    put_back();
    auto copied_deferred = copy_by_sqlite(Copy::keys_deferred);
    put_back();
    auto copied = copy_by_sqlite(Copy::keys_checked);
    put_back();
    auto transferred = copy_by_sqlite(Copy::transferred);
    // The document as the page sends it: one call line with the document as
    // its argument.
    auto import_call = (dir / "import-call.jsonl").string();
    {
        std::ofstream call(import_call, std::ios::binary);
        call << sign_in_line() << R"({"cmd":"import_backup","args":{"payload":)";
        call << std::ifstream(document, std::ios::binary).rdbuf();
        call << "}}\n";
    }
    put_back();
    auto command = invoke_command_run(target_dir, import_call, R"({"ok":null})");
    command.bytes = std::size_t(fs::file_size(document));

    report("import from the file, row by row", from_file);
    report("import from a tree", from_tree);
    report("import_backup (halvorn-invoke)", command);
    report("SQLite's copy, keys checked once", copied);
    report("SQLite's copy, keys at the commit", copied_deferred);
    report("SQLite's copy, records transferred", transferred);
    std::printf("  file import / SQLite's copy: %.2fx the speed (sizes are the document's)\n",
        copied.seconds / from_file.seconds);
    std::printf("  import_backup / SQLite's copy: %.2fx the speed (keys at the commit: %.2fx; transferred: %.2fx), "
                "peak %.1f MiB over the document\n",
        copied.seconds / command.seconds, copied_deferred.seconds / command.seconds, transferred.seconds / command.seconds,
        (double(command.peak_kib) * 1024.0 - double(fs::file_size(document))) / 1048576.0);
    std::printf("(the sqlite3 run's peak is the larger of the shell and this process's small child)\n\n");

    // Kept for a profiler's runs when asked: the databases and the call files.
    if (std::getenv("HALVORN_BENCH_KEEP")) {
        std::printf("(kept in %s)\n", dir.c_str());
        return;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace
