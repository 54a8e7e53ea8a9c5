// A child program owned by one handle: started from an argument vector
// (never through a shell), stopped and reaped when the handle lets go of it.
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

namespace hv {

class ChildProcess {
public:
    // Runs `program` (a full path; no search of PATH) with `arguments` after
    // its own name. The child keeps this program's environment, working
    // directory and standard input; its standard output and error go
    // nowhere; it gets none of this program's other open files (database,
    // listening sockets). On Linux it dies with the thread that started it,
    // so a program that ends in any way takes it along: start it from a
    // thread that lives as long as the program.
    // Fails with the system's text ("No such file or directory",
    // "Permission denied").
    static Result<ChildProcess> start(std::string const& program, std::vector<std::string> const& arguments);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;
    // Stops the child, as `stop` does.
    ~ChildProcess();

    // Whether the child has ended, asked without waiting. Only an answer
    // that it ended counts: a failing question reads as still running.
    bool has_ended();

    // Terminates the child at once and waits for it to end. Nothing to do
    // for one that has already ended or been stopped; never fails.
    void stop();

    // The system's process id, for tests and diagnostics.
    int id() const { return m_pid; }

private:
    explicit ChildProcess(int pid)
        : m_pid(pid)
    {
    }
    int m_pid = -1;
    // Set once the child has been reaped: its id may then belong to another
    // process, which must never be signalled.
    bool m_reaped = false;
};

} // namespace hv
