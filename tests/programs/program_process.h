// Programs of this build, and the sqlite3 program, run as processes of their
// own: a long-running one read line by line while the test talks to it, or a
// short one run to its end over a given standard input.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::test {

// A program started with `environment` (NAME=value entries that are added to
// this process's environment or replace its entries of those names); one of
// its output streams is read line by line, and its standard input is a pipe
// the test may close. Ended by SIGTERM and reaped when it goes out of scope.
class ProgramProcess {
public:
    enum class Read { standard_output, standard_error };

    ProgramProcess(std::string const& program, std::vector<std::string> const& environment, Read read);
    // The same with arguments: `argv` begins with the program's full path.
    ProgramProcess(std::vector<std::string> argv, std::vector<std::string> const& environment, Read read);
    ~ProgramProcess();
    ProgramProcess(ProgramProcess const&) = delete;
    ProgramProcess& operator=(ProgramProcess const&) = delete;

    // The next line of the stream that is read; none at its end. Throws when
    // the program says nothing for a minute.
    std::optional<std::string> line();
    // Reads until `wanted` (true) or the end of the stream (false).
    bool wait_for_line(std::string const& wanted);
    // Writes `text` to its standard input.
    void send(std::string_view text);
    // Closes its standard input: the end of input, for a program that waits
    // for it.
    void close_input();
    // The exit status once the program has ended by itself (-1 for a signal).
    int exit_status();
    // Sends SIGTERM and waits for the end: the program's own status when it
    // handles the signal and exits, -1 when the signal ended it.
    int terminate();
    // Ends it with SIGKILL, as a crash or the out-of-memory killer would, and
    // reaps it.
    void kill();

    pid_t pid() const { return m_pid; }
    std::string const& seen() const { return m_seen; }

private:
    int wait_for_end();

    pid_t m_pid = -1;
    int m_output = -1;
    int m_input = -1;
    std::string m_pending;
    std::string m_seen;
};

struct ProgramRun {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs `argv` (a full path first) to its end with `input` as its standard
// input, in this process's environment with `environment`'s NAME=value
// entries added or put in place, and in `working_directory` when one is
// given; its standard output and error are collected.
ProgramRun run_program(std::vector<std::string> const& argv, std::string const& input = {},
    std::vector<std::string> const& environment = {}, std::string const& working_directory = {});

// halvorn-invoke of this build over `data_dir`, one call per line of `calls`.
ProgramRun run_invoke(std::string const& data_dir, std::string const& calls);

// The sqlite3 program over the database file at `path`, with `sql` as its
// input; it waits up to five seconds for a lock, as the system does.
ProgramRun run_sqlite3(std::string const& path, std::string const& sql);

// The second program of a two-process test, expected to succeed: sqlite3's
// output for `sql`, and halvorn-invoke signing in as `email` and listing
// the courses without an error.
std::string expect_sqlite3(std::string const& path, std::string const& sql);
void expect_invoke_lists_courses(std::string const& data_dir, std::string const& email, std::string const& password);

} // namespace hv::test
