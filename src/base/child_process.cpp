// Child programs: fork and exec, with what the child may do before exec
// kept to calls that are safe in the copy of a threaded process.
#include "base/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

namespace hv {

namespace {

// Marks every descriptor from 3 up close-on-exec, so the child starts
// with none of ours. Runs in the child between fork and exec.
void close_ours_on_exec(int highest)
{
#if defined(__linux__) && defined(SYS_close_range)
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = 3; fd <= highest; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

int highest_descriptor()
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 1 << 20)
        return 1 << 16;
    return static_cast<int>(limit.rlim_cur) - 1;
}

} // namespace

Result<ChildProcess> ChildProcess::start(std::string const& program, std::vector<std::string> const& arguments)
{
    // Everything the child needs is made before the fork: after it, the
    // child may not allocate or take a lock another thread might hold.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull < 0)
        return Error { std::strerror(errno), ErrorKind::internal };
    // The child writes exec's errno here; a pipe closed empty means exec
    // succeeded.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(devnull);
        return Error { std::strerror(err), ErrorKind::internal };
    }
    sigset_t no_signals;
    sigemptyset(&no_signals);
    int const highest = highest_descriptor();
    pid_t const parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(devnull);
        ::close(report[0]);
        ::close(report[1]);
        return Error { std::strerror(err), ErrorKind::internal };
    }
    if (pid == 0) {
#ifdef __linux__
        // Dies with us however we end; and if we already ended before the
        // request was made, it goes now.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
#endif
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        // A blocked or ignored signal would stay so in the new program.
        ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        close_ours_on_exec(highest);
        ::execv(program.c_str(), argv.data());
        int err = errno;
        [[maybe_unused]] auto written = ::write(report[1], &err, sizeof err);
        ::_exit(127);
    }

    ::close(devnull);
    ::close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    ChildProcess child(pid);
    if (got == static_cast<ssize_t>(sizeof err)) {
        child.stop();
        return Error { std::strerror(err), ErrorKind::internal };
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_reaped(other.m_reaped)
{
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = other.m_reaped;
    }
    return *this;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::has_ended()
{
    if (m_pid <= 0 || m_reaped)
        return true;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return false;
    m_reaped = true;
    return true;
}

void ChildProcess::stop()
{
    if (m_pid <= 0 || m_reaped)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

} // namespace hv
