// Check-ins that try to fill the class hub: 300 with the right PIN and a name
// of 1 MiB, then 600 with names of 100 characters, each on a connection of
// its own. Prints how they were answered and what the hub process and its
// database grew by after each wave. Run by hand (release build):
//
//     bench_check_in_flood [large=300] [small=600]
//
// The hub runs in this process on a real database file in a temporary
// folder, on a port of the system's choice; the check-ins come from a child
// process started before any thread, so that the memory measured is the
// hub's alone.
#include "base/clock.h"
#include "base/uuid.h"
#include "bench_support.h"
#include "db/database.h"
#include "servers/hub/hub_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

using bench::must;

// The status of one request sent on a new connection: the head first, and
// the body only if the server has not answered the head already (a body
// over the route's limit is refused from its head). None when no answer
// came.
std::optional<int> exchange(std::uint16_t port, std::string const& head, std::string const& body)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<int> status;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0) {
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            ::send(fd, body.data(), body.size(), MSG_NOSIGNAL);
        std::string answer;
        char buf[4096];
        while (answer.find("\r\n") == std::string::npos) {
            p = { fd, POLLIN, 0 };
            if (::poll(&p, 1, 30000) <= 0)
                break;
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
        if (answer.size() > 12 && answer.starts_with("HTTP/1."))
            status = std::atoi(answer.c_str() + 9);
    }
    ::close(fd);
    return status;
}

std::optional<int> check_in(std::uint16_t port, std::string const& name)
{
    auto body = R"({"pin":"123456","name":")" + name + "\"}";
    auto head = "POST /api/hub/join HTTP/1.1\r\nHost: hub\r\nContent-Type: application/json\r\nConnection: close\r\n"
                "Content-Length: "
        + std::to_string(body.size()) + "\r\n\r\n";
    return exchange(port, head, body);
}

// The child: one wave of check-ins, then its tally on stdout.
void send_wave(std::uint16_t port, int count, std::size_t name_length)
{
    std::map<std::string, int> outcomes;
    for (int i = 0; i < count; ++i) {
        auto suffix = std::to_string(i);
        auto name = std::string(name_length - suffix.size(), 'A') + suffix;
        auto got = check_in(port, name);
        ++outcomes[got ? std::to_string(*got) : "no answer"];
    }
    std::printf("%d check-ins with names of %zu bytes answered:", count, name_length);
    for (auto const& [outcome, n] : outcomes)
        std::printf(" %s x%d", outcome.c_str(), n);
    std::printf("\n");
    std::fflush(stdout);
}

double resident_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double database_mib(fs::path const& dir)
{
    std::uintmax_t bytes = 0;
    for (auto const* name : { "halvorn.db", "halvorn.db-wal" }) {
        std::error_code ec;
        auto size = fs::file_size(dir / name, ec);
        if (!ec)
            bytes += size;
    }
    return double(bytes) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv)
{
    int const large = argc > 1 ? std::atoi(argv[1]) : 300;
    int const small = argc > 2 ? std::atoi(argv[2]) : 600;

    // Parent to child: the port, then one byte per wave to start; child to
    // parent: one byte when a wave is done.
    int to_child[2], to_parent[2];
    if (::pipe(to_child) != 0 || ::pipe(to_parent) != 0)
        return 2;
    pid_t child = ::fork();
    if (child == 0) {
        std::uint16_t port = 0;
        char go = 0;
        if (::read(to_child[0], &port, sizeof port) != sizeof port)
            ::_exit(2);
        struct Wave {
            int count;
            std::size_t length;
        };
        for (auto wave : { Wave { large, std::size_t(1) << 20 }, Wave { small, 100 } }) {
            if (::read(to_child[0], &go, 1) != 1)
                ::_exit(2);
            send_wave(port, wave.count, wave.length);
            if (::write(to_parent[1], &go, 1) != 1)
                ::_exit(2);
        }
        ::_exit(0);
    }

    auto dir = fs::temp_directory_path() / ("halvorn-check-in-flood-" + hv::new_uuid());
    fs::create_directories(dir);
    int status = 0;
    try {
        hv::Database db(must(hv::open_database((dir / "halvorn.db").string())));
        std::string course, session = hv::new_uuid();
        {
            auto g = must(db.lock());
            course = must(g->query_row("SELECT id FROM courses LIMIT 1"))->text(0);
            auto now = hv::now_rfc3339();
            must(g->execute("INSERT INTO class_sessions (id, course_id, title, pin, status, started_at, created_at) "
                            "VALUES (?1, ?2, 'Flood', '123456', 'live', ?3, ?3)",
                { session, course, now }));
        }
        hv::HubState hub;
        hub.port = 0;
        hv::HubServerOptions options;
        options.address = "127.0.0.1";
        auto port = must(hv::spawn_hub_server(hub, db, { session, course, "Flood", "123456", std::nullopt }, options));

        auto rows = [&] {
            auto g = must(db.lock());
            return must(g->query_row("SELECT COUNT(*) FROM attendance WHERE session_id = ?1", { session }))->integer(0);
        };
        std::printf("%-28s %10s %10s %12s\n", "", "RSS MiB", "DB MiB", "check-ins");
        auto report = [&](char const* when) {
            std::printf("%-28s %10.1f %10.2f %12lld\n", when, resident_mib(), database_mib(dir),
                static_cast<long long>(rows()));
            std::fflush(stdout);
        };
        report("hub started");
        if (::write(to_child[1], &port, sizeof port) != sizeof port)
            throw std::runtime_error("the child is gone");
        char done = 0;
        for (auto const* when : { "after the 1 MiB names", "after the 100-character names" }) {
            if (::write(to_child[1], &done, 1) != 1 || ::read(to_parent[0], &done, 1) != 1)
                throw std::runtime_error("the child is gone");
            report(when);
        }
        hv::stop_hub_server(hub);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "check-in flood: %s\n", e.what());
        status = 2;
    }
    ::close(to_child[1]);
    int child_status = 0;
    ::waitpid(child, &child_status, 0);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status != 0 ? status : (WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 2);
}
