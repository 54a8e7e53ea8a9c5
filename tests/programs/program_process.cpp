// Programs run as processes of their own for the tests.
#include "programs/program_process.h"

#include "base/temp_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string_view>

// Starts other programs with posix_spawn and talks to them through pipes or collects what they
// write. A ProgramProcess keeps its child running: line() cuts lines out of m_pending and keeps
// them in m_seen for error texts, send() feeds the child's input, and the calls that wait for the
// end set m_pid to -1 so that nothing is signalled or reaped twice. run_program feeds one input,
// waits for the end and reads the output back from temporary files. Both ways share
// environment_with, spawn and status_of, and the sqlite3 and halvorn-invoke helpers are built on
// run_program.
extern char** environ;

namespace hv::test {

namespace {

// Bounds every wait for a program, generously: a sanitised build seeding a
// new database hashes four bcrypt passwords.
constexpr int wait_ms = 60000;

// "PATH=/bin" gives "PATH"; an entry without an equals sign is its own name, since substr cuts
// npos down to the end.
std::string name_of(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// This process's environment with `changes` added or put in place.
std::vector<std::string> environment_with(std::vector<std::string> const& changes)
{
    // The changes go in first, then the inherited entries whose names they do not use: change
    // "A=1" over inherited "A=0" and "B=2" gives "A=1", "B=2".
    std::vector<std::string> text(changes);
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (auto const& change : changes)
            replaced = replaced || name_of(*e) == name_of(change);
        if (!replaced)
            text.emplace_back(*e);
    }
    return text;
}

// Makes the null-ended pointer array that posix_spawn takes. The pointers lead into the strings of
// `text`, so `text` must stay alive and unchanged for as long as the list is used.
std::vector<char*> pointers(std::vector<std::string>& text)
{
    std::vector<char*> list;
    for (auto& t : text)
        list.push_back(t.data());
    list.push_back(nullptr);
    return list;
}

// Destroys `actions` once the start was tried, whether it worked or not, so callers must not
// destroy or reuse them. `argv` must not be empty.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, posix_spawn_file_actions_t& actions)
{
    auto args = pointers(argv);
    auto env = pointers(environment);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv.front().c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv.front());
    return pid;
}

// An exit code exists only for a normal exit: exit(3) gives 3, an end by SIGKILL gives -1.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

} // namespace

ProgramProcess::ProgramProcess(std::string const& program, std::vector<std::string> const& environment, Read read)
    : ProgramProcess(std::vector<std::string> { program }, environment, read)
{
}

ProgramProcess::ProgramProcess(std::vector<std::string> argv, std::vector<std::string> const& environment, Read read)
{
    int output[2];
    int input[2];
    // O_CLOEXEC keeps these descriptors out of the started program, while the copies made by dup2
    // below stay open in it. A child that held the write end of its own input would never see the
    // end of that input.
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1],
        read == Read::standard_output ? STDOUT_FILENO : STDERR_FILENO);
    try {
        m_pid = spawn(std::move(argv), environment_with(environment), actions);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the pipes are
        // closed here.
        for (int fd : { output[0], output[1], input[0], input[1] })
            ::close(fd);
        throw;
    }
    ::close(output[1]);
    ::close(input[0]);
    // The child's ends are closed by now. While this process still held the output's write end,
    // line() could not see the end of the stream.
    m_output = output[0];
    m_input = input[1];
}

ProgramProcess::~ProgramProcess()
{
    if (m_pid > 0)
        terminate();
    close_input();
    ::close(m_output);
}

std::optional<std::string> ProgramProcess::line()
{
    // Buffered lines go out before more is read: a read that brings "a\nb\nc" serves two calls and
    // leaves "c" waiting for its newline.
    for (;;) {
        if (auto end = m_pending.find('\n'); end != std::string::npos) {
            auto line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            m_seen += line + '\n';
            return line;
        }
        pollfd p { m_output, POLLIN, 0 };
        if (::poll(&p, 1, wait_ms) <= 0)
            throw std::runtime_error("no output from the program; so far: " + m_seen);
        char buf[4096];
        auto n = ::read(m_output, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

bool ProgramProcess::wait_for_line(std::string const& wanted)
{
    while (auto l = line()) {
        if (*l == wanted)
            return true;
    }
    return false;
}

void ProgramProcess::send(std::string_view text)
{
    // A program that has ended makes the write fail, not this process end.
    static auto const ignored = std::signal(SIGPIPE, SIG_IGN);
    (void)ignored;
    while (!text.empty()) {
        auto n = ::write(m_input, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("the program takes no more input; so far: " + m_seen);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ProgramProcess::close_input()
{
    if (m_input >= 0)
        ::close(m_input);
    // Makes a second call harmless; the old number may belong to another file by then.
    m_input = -1;
}

int ProgramProcess::wait_for_end()
{
    int raw = 0;
    ::waitpid(m_pid, &raw, 0);
    // A reaped pid may be given to another process, so terminate() and kill() must not find it
    // here.
    m_pid = -1;
    return status_of(raw);
}

int ProgramProcess::exit_status()
{
    // Emptying the stream first keeps the child from blocking on a full pipe while this process
    // waits for it.
    while (line()) {
    }
    return wait_for_end();
}

int ProgramProcess::terminate()
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    return wait_for_end();
}

void ProgramProcess::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    (void)wait_for_end();
}

ProgramRun run_program(std::vector<std::string> const& argv, std::string const& input,
    std::vector<std::string> const& environment, std::string const& working_directory)
{
    // Files take the output instead of pipes, so the child can write any amount while it is still
    // being fed.
    auto out = TempFile::create("program-output-");
    auto err = TempFile::create("program-errors-");
    if (!out.ok() || !err.ok())
        throw std::runtime_error("cannot make the output files");
    int feed[2];
    if (::pipe2(feed, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.value().path().c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.value().path().c_str(), O_WRONLY | O_TRUNC, 0);
    // File actions run in the order they were added, so the output files are opened before the
    // directory changes.
    if (!working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    pid_t pid = -1;
    try {
        pid = spawn(argv, environment_with(environment), actions);
    } catch (...) {
        ::close(feed[0]);
        ::close(feed[1]);
        throw;
    }
    ::close(feed[0]);
    // The program reads as it goes, so a long input cannot fill the pipe for good.
    std::string_view rest = input;
    while (!rest.empty()) {
        auto n = ::write(feed[1], rest.data(), rest.size());
        if (n <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(feed[1]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    auto text = [](TempFile const& file) {
        auto read = read_file(file.path());
        return read.ok() ? std::move(read).value() : std::string();
    };
    return ProgramRun { status_of(raw), text(out.value()), text(err.value()) };
}

ProgramRun run_invoke(std::string const& data_dir, std::string const& calls)
{
    return run_program({ HALVORN_BINARY_DIR "/halvorn-invoke", data_dir }, calls);
}

ProgramRun run_sqlite3(std::string const& path, std::string const& sql)
{
    // The -cmd option runs ahead of the standard input, so the lock timeout already holds for the
    // first statement of `sql`.
    return run_program({ "/usr/bin/sqlite3", "-batch", "-bail", "-cmd", ".timeout 5000", path }, sql);
}

std::string expect_sqlite3(std::string const& path, std::string const& sql)
{
    auto run = run_sqlite3(path, sql);
    EXPECT_EQ(run.status, 0) << run.errors;
    return run.output;
}

void expect_invoke_lists_courses(std::string const& data_dir, std::string const& email, std::string const& password)
{
    nlohmann::json const login = { { "cmd", "login" },
        { "args", { { "input", { { "email", email }, { "password", password } } } } } };
    // dump() without an indent writes the login on one line, as the one-call-per-line input needs,
    // and it goes before the listing that relies on it.
    auto run = run_invoke(data_dir, login.dump() + "\n{\"cmd\":\"list_courses\"}\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output.find("\"error\""), std::string::npos) << run.output;
}

} // namespace hv::test
