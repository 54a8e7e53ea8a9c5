// Connections that hold the server's table, from many addresses, beside a
// signed-in teacher and newcomers: each of `addresses` client addresses
// (127.0.2.1, 127.0.2.2, ..., all loopback on Linux) opens `connections`
// connections that either send the start of a request head and never its
// end (`heads`), or send one request, read its answer and stay open idle
// (`idle`), or send a wrong sign-in and leave it waiting out its delay
// (`refused`). While they stay open the teacher asks for the course list
// again and again, each time on a new connection (where a full server
// refuses first) and on one connection kept alive since an answer before
// the flood, and a newcomer from an address of its own signs in and asks
// for "/api/sync/info", each on a new connection. Prints how they were
// answered and how long they took, beside what they must reach. Run by
// hand, release build (see bench/isolation/README.md):
//
//     bench_slow_heads [addresses=9] [connections=1024] [seconds=10] [heads|idle|refused]
//     bench_slow_heads 9 920 10 idle
//
// The sync server runs in this process with the options the programs use,
// on a real database file in a temporary folder and a port of the system's
// choice.
#include "servers/sync/sync_server.h"
#include "db/database.h"
#include "db/schema.h"
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::must;

// A connection from a chosen loopback address; -1 when it cannot be had.
int connect_from(char const* from, std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `request` and reads one answer, its body by its Content-Length:
// the status, or none when the connection ended or `timeout` passed first.
// The answer's head goes to `head_out` when asked for.
std::optional<int> exchange(int fd, std::string const& request, std::chrono::milliseconds timeout,
                            std::string* head_out = nullptr)
{
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return std::nullopt;
    auto deadline = Clock::now() + timeout;
    std::string got;
    std::optional<std::size_t> total;
    for (;;) {
        if (!total) {
            if (auto end = got.find("\r\n\r\n"); end != std::string::npos) {
                std::size_t length = 0;
                if (auto at = got.find("Content-Length: "); at != std::string::npos && at < end)
                    length = std::strtoull(got.c_str() + at + 16, nullptr, 10);
                total = end + 4 + length;
            }
        }
        if (total && got.size() >= *total)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p { fd, POLLIN, 0 };
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char buffer[16384];
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    if (head_out)
        *head_out = got.substr(0, got.find("\r\n\r\n"));
    if (got.rfind("HTTP/1.1 ", 0) != 0)
        return std::nullopt;
    return std::atoi(got.c_str() + 9);
}

struct Tally {
    std::map<std::string, int> outcomes;
    std::vector<double> answered_ms;

    void add(std::optional<int> status, Clock::time_point began)
    {
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        outcomes[status ? std::to_string(*status) : "no answer"] += 1;
        if (status == 200)
            answered_ms.push_back(ms);
    }

    void print(char const* what)
    {
        std::printf("%s:", what);
        for (auto const& [outcome, n] : outcomes)
            std::printf(" %s x%d", outcome.c_str(), n);
        std::sort(answered_ms.begin(), answered_ms.end());
        if (!answered_ms.empty()) {
            auto at = [&](double q) { return answered_ms[std::min(answered_ms.size() - 1, std::size_t(q * answered_ms.size()))]; };
            std::printf("; 200 in p50 %.2f ms, p99 %.2f ms, max %.2f ms", at(0.5), at(0.99), answered_ms.back());
        }
        std::printf("\n");
    }
};

} // namespace

int main(int argc, char** argv)
{
    int addresses = argc > 1 ? std::atoi(argv[1]) : 9;
    int per_address = argc > 2 ? std::atoi(argv[2]) : 1024;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    std::string kind = argc > 4 ? argv[4] : "heads";
    if (kind != "heads" && kind != "idle" && kind != "refused") {
        std::fprintf(stderr, "usage: bench_slow_heads [addresses] [connections] [seconds] [heads|idle|refused]\n");
        return 2;
    }

    // Both ends of every connection are in this process.
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    auto dir = fs::temp_directory_path() / ("halvorn-slow-heads-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        hv::Database db(must(hv::open_database((dir / "halvorn.db").string())));
        hv::SyncServerState state;
        hv::SyncServerOptions options;
        options.address = "127.0.0.1";
        options.port = 0;
        auto port = must(hv::spawn_sync_server(state, db, "bench-token", options));

        auto teacher = hv::db::demo_accounts()[1];
        // The newcomer signs in as another, so that the teacher's session
        // stays among the account's latest.
        auto pupil = hv::db::demo_accounts()[2];
        auto login_request = [](std::string const& email, std::string const& password) {
            std::string body = "{\"email\":\"" + email + "\",\"password\":\"" + password + "\"}";
            return "POST /api/web/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body.size()) + "\r\n\r\n" + body;
        };
        int login = connect_from("127.0.0.1", port);
        std::string head;
        auto signed_in = exchange(login, login_request(teacher.email, teacher.password), std::chrono::seconds(10), &head);
        ::close(login);
        auto cookie_at = head.find("halvorn_web_session=");
        if (signed_in != 200 || cookie_at == std::string::npos) {
            std::fprintf(stderr, "the teacher's sign-in failed\n");
            return 1;
        }
        auto cookie = head.substr(cookie_at, head.find(';', cookie_at) - cookie_at);
        std::string const courses
            = "GET /api/web/teacher/courses HTTP/1.1\r\nHost: x\r\nCookie: " + cookie + "\r\n\r\n";
        // A browser's connection kept alive after a first answer.
        int kept = connect_from("127.0.0.1", port);
        if (exchange(kept, courses, std::chrono::seconds(10)) != 200) {
            std::fprintf(stderr, "the teacher's course list failed\n");
            return 1;
        }

        std::vector<int> flood;
        int refused = 0;
        auto flood_began = Clock::now();
        for (int a = 0; a < addresses; ++a) {
            auto from = "127.0.2." + std::to_string(a + 1);
            for (int i = 0; i < per_address; ++i) {
                int fd = connect_from(from.c_str(), port);
                if (fd < 0) {
                    ++refused;
                    continue;
                }
                static constexpr std::string_view endless = "GET /api/web/me HTTP/1.1\r\nHost: x\r\nX-Slow: ";
                if (kind == "heads") {
                    ::send(fd, endless.data(), endless.size(), MSG_NOSIGNAL);
                } else if (kind == "idle") {
                    if (exchange(fd, "GET /api/sync/info HTTP/1.1\r\nHost: x\r\n\r\n", std::chrono::seconds(10)) != 200)
                        ++refused;
                } else {
                    auto guess = login_request(teacher.email, "guess-" + std::to_string(i));
                    ::send(fd, guess.data(), guess.size(), MSG_NOSIGNAL);
                }
                flood.push_back(fd);
            }
        }
        char const* what = kind == "heads" ? "sending heads that never end"
            : kind == "idle"                 ? "kept open idle after one answer"
                                             : "each with a wrong sign-in waiting out its delay";
        std::printf("%d addresses x %d connections %s, opened in %.1f s (%d not connected or not answered); for %d s:\n",
            addresses, per_address, what, std::chrono::duration<double>(Clock::now() - flood_began).count(), refused,
            seconds);

        Tally fresh;
        Tally alive;
        Tally newcomer_sign_in;
        Tally newcomer_info;
        // A request on a new connection from `from`.
        auto once = [&](Tally& tally, char const* from, std::string const& request) {
            auto began = Clock::now();
            int fd = connect_from(from, port);
            tally.add(fd < 0 ? std::nullopt : exchange(fd, request, std::chrono::seconds(5)), began);
            if (fd >= 0)
                ::close(fd);
        };
        auto end = Clock::now() + std::chrono::seconds(seconds);
        for (int i = 0; Clock::now() < end; ++i) {
            once(fresh, "127.0.0.1", courses);
            auto began = Clock::now();
            alive.add(exchange(kept, courses, std::chrono::seconds(5)), began);
            auto newcomer = "127.0.3." + std::to_string(1 + i % 250);
            once(newcomer_sign_in, newcomer.c_str(), login_request(pupil.email, pupil.password));
            once(newcomer_info, newcomer.c_str(), "GET /api/sync/info HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        fresh.print("teacher, new connection each time");
        alive.print("teacher, one kept-alive connection");
        newcomer_sign_in.print("a newcomer's sign-in (must: all 200, p99 < 1000 ms)");
        newcomer_info.print("a newcomer's /api/sync/info (must: all 200, p99 < 1000 ms)");

        // How many of the flood's connections the server still holds open.
        int open = 0;
        for (int fd : flood) {
            pollfd p { fd, POLLIN, 0 };
            char byte;
            if (::poll(&p, 1, 0) == 0 || ::recv(fd, &byte, 1, MSG_DONTWAIT) > 0)
                ++open;
            ::close(fd);
        }
        std::printf("flood connections still open at the end: %d of %zu\n", open, flood.size());
        ::close(kept);
        state.shutdown.reset();
    }
    fs::remove_all(dir);
    return 0;
}
