// What the benches that play many clients share: one HTTP/1.1 connection
// from a chosen loopback address (127.0.0.0/8 is all loopback on Linux), a
// result's value or its error thrown, percentiles, and a live class session
// served by the hub.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "db/database.h"
#include "servers/hub/hub_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

template<class T>
T must(hv::Result<T> result)
{
    if (!result.ok())
        throw std::runtime_error(result.error());
    return std::move(result).value();
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    auto index = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// A live class session of the database's first course with the PIN
// "123456", its hub serving on 127.0.0.1 on a port of the system's choice;
// the port.
inline std::uint16_t start_live_hub(hv::HubState& hub, hv::Database const& db, std::string const& title)
{
    std::string course, session = hv::new_uuid();
    {
        auto g = must(db.lock());
        course = must(g->query_row("SELECT id FROM courses LIMIT 1"))->text(0);
        auto now = hv::now_rfc3339();
        must(g->execute("INSERT INTO class_sessions (id, course_id, title, pin, status, started_at, created_at) "
                        "VALUES (?1, ?2, ?3, '123456', 'live', ?4, ?4)",
            { session, course, title, now }));
    }
    hub.port = 0;
    hv::HubServerOptions options;
    options.address = "127.0.0.1";
    return must(hv::spawn_hub_server(hub, db, { session, course, title, "123456", std::nullopt }, options));
}

class Client {
public:
    using Clock = std::chrono::steady_clock;

    Client(char const* from, std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw std::runtime_error("socket failed");
        int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            throw std::runtime_error(std::string("cannot bind ") + from);
        sockaddr_in remote {};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~Client() { ::close(m_fd); }
    Client(Client const&) = delete;
    Client& operator=(Client const&) = delete;

    // The status of the answer, its body in `body` and its head in `head`;
    // none when the server closed or `timeout` passed first.
    std::optional<int> exchange(std::string const& request, std::chrono::milliseconds timeout, std::string* body = nullptr,
        std::string* head = nullptr)
    {
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return std::nullopt;
        auto until = Clock::now() + timeout;
        for (;;) {
            auto head_end = m_pending.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                auto length_at = m_pending.find("Content-Length: ");
                std::size_t length = length_at < head_end ? std::stoul(m_pending.substr(length_at + 16)) : 0;
                if (m_pending.size() >= head_end + 4 + length) {
                    int status = std::atoi(m_pending.c_str() + 9);
                    if (body)
                        *body = m_pending.substr(head_end + 4, length);
                    if (head)
                        *head = m_pending.substr(0, head_end);
                    m_pending.erase(0, head_end + 4 + length);
                    return status;
                }
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p { m_fd, POLLIN, 0 };
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return std::nullopt;
            char buf[16384];
            auto n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            m_pending.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_pending;
};

} // namespace bench
