// The raw-socket test client.
#include "http/test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace hv::test {

// Milliseconds, so 10 seconds. It limits each single poll, not a whole call: a peer that keeps
// sending a little at a time can hold a reader for longer.
constexpr int wait_ms = 10000;

// Returns a connected descriptor that the caller must close, or -1 with the reason in error when
// connect fails. A failed socket or bind throws instead and leaves error untouched. The
// destination is the IPv4 loopback address; from, if given, is a numeric IPv4 address to use as
// the source.
static int connect_to(std::uint16_t port, int& error, char const* from = nullptr)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    if (from) {
        // The port stays zero, so the kernel picks a free source port.
        sockaddr_in local {};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from, &local.sin_addr) != 1
            || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            throw std::runtime_error(std::string("cannot bind to ") + from);
        }
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved before close, which may overwrite errno.
        error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

TestConnection::TestConnection(std::uint16_t port, char const* from)
{
    int error = 0;
    m_fd = connect_to(port, error, from);
    if (m_fd < 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

TestConnection::~TestConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns false once the socket reports an error, such as a peer that has closed, and throws only
// when the wait fails or times out.
bool TestConnection::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        pollfd p { m_fd, POLLOUT, 0 };
        if (::poll(&p, 1, wait_ms) <= 0)
            throw std::runtime_error("timed out sending");
        // send may take only part of the bytes, so the loop drops what was taken and goes on.
        // MSG_NOSIGNAL makes a closed peer an error return rather than a SIGPIPE that would end
        // the test process.
        auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// More bytes into m_pending; false at the end of the stream.
bool TestConnection::fill()
{
    pollfd p { m_fd, POLLIN, 0 };
    if (::poll(&p, 1, wait_ms) <= 0)
        throw std::runtime_error("timed out waiting for the server");
    char buf[65536];
    auto n = ::recv(m_fd, buf, sizeof buf, 0);
    // A receive error, such as a reset, counts as the end of the stream too.
    if (n <= 0)
        return false;
    m_pending.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::string TestConnection::read_head()
{
    for (;;) {
        auto end = m_pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            // The head keeps the first CRLF of the blank-line pair, so every line in it, the last
            // included, ends in CRLF as parse_head expects. Bytes after the head stay in m_pending
            // for the body or the next response.
            auto head = m_pending.substr(0, end + 2);
            m_pending.erase(0, end + 4);
            return head;
        }
        if (!fill())
            throw std::runtime_error("connection closed before a response head");
    }
}

static ClientResponse parse_head(std::string const& head)
{
    ClientResponse r;
    auto line_end = head.find("\r\n");
    auto status_line = head.substr(0, line_end);
    // "HTTP/1.1 " is 9 characters, so the code sits at offset 9 and three digits need a length of
    // at least 12.
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12)
        throw std::runtime_error("not a status line: " + status_line);
    r.status = std::atoi(status_line.c_str() + 9);
    // For "HTTP/1.1 200 OK\r\nA: b\r\n" line_end is 15 and pos starts at 17. The header line ends
    // at 21, pos becomes 23, the size of the head, and the loop stops.
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        auto line = head.substr(pos, end - pos);
        pos = end + 2;
        auto colon = line.find(':');
        auto value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        r.headers.push_back({ line.substr(0, colon), value });
    }
    return r;
}

// Takes one head and no body, leaving whatever follows in m_pending for the next read.
ClientResponse TestConnection::read_interim()
{
    return parse_head(read_head());
}

std::string TestConnection::read_line()
{
    for (;;) {
        auto end = m_pending.find("\r\n");
        if (end != std::string::npos) {
            auto line = m_pending.substr(0, end);
            m_pending.erase(0, end + 2);
            return line;
        }
        if (!fill())
            throw std::runtime_error("connection closed inside a chunked body");
    }
}

// With neither chunked coding nor a Content-Length, the body comes back empty and later bytes stay
// in m_pending. head_request must be true for a HEAD request, whose answer may announce a length
// but carries no body; waiting for one would time out.
ClientResponse TestConnection::read_response(bool head_request)
{
    auto r = parse_head(read_head());
    auto encoding = r.header("Transfer-Encoding");
    if (encoding && *encoding == "chunked" && !head_request) {
        for (;;) {
            auto size = std::stoul(read_line(), nullptr, 16);
            // The 2 extra bytes are the CRLF after the chunk data. A size line of "a" means 10
            // data bytes, so 12 must be buffered; the closing chunk of size 0 still waits for its
            // blank line.
            while (m_pending.size() < size + 2) {
                if (!fill())
                    throw std::runtime_error("connection closed inside a chunk");
            }
            r.body += m_pending.substr(0, size);
            m_pending.erase(0, size + 2);
            if (size == 0)
                return r;
        }
    }
    std::size_t length = 0;
    if (auto l = r.header("Content-Length"); l && !head_request)
        length = std::stoul(std::string(*l));
    while (m_pending.size() < length) {
        if (!fill())
            throw std::runtime_error("connection closed inside a response body");
    }
    r.body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    return r;
}

bool TestConnection::closed_without_answer()
{
    // The order matters: closed_by_server reads until the end and may fill m_pending, which is
    // only then checked for an answer.
    return closed_by_server() && m_pending.empty();
}

bool TestConnection::closed_by_server()
{
    // Unread bytes from earlier reads give false at once, without looking at the socket. Bytes
    // that arrive during the loop below do not change the result.
    if (!m_pending.empty())
        return false;
    try {
        while (fill()) {
        }
    } catch (std::runtime_error const&) {
        // fill throws when its wait runs out, which here means the connection is still open.
        return false;
    }
    return true;
}

std::string request_text(std::string_view method, std::string_view target, std::vector<http::Header> const& headers,
                         std::string_view body)
{
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (auto const& h : headers)
        text += h.name + ": " + h.value + "\r\n";
    // An empty body gets no Content-Length; a test that needs "Content-Length: 0" passes it in
    // headers.
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

ClientResponse fetch(std::uint16_t port, std::string_view method, std::string_view target,
                     std::vector<http::Header> headers, std::string_view body)
{
    // Asks the server to close after this answer, as the connection serves one request only.
    headers.push_back({ "Connection", "close" });
    TestConnection c(port);
    c.send(request_text(method, target, headers, body));
    return c.read_response(method == "HEAD");
}

bool connection_refused(std::uint16_t port)
{
    int error = 0;
    int fd = connect_to(port, error);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Any other connect failure gives false, just as a successful connection does.
    return error == ECONNREFUSED;
}

HeldPort::HeldPort(std::uint16_t port)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket failed");
    // Connections of an earlier test that linger on the port must not stop
    // this one; listening still keeps every other bind off it.
    int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 1) != 0) {
        ::close(m_fd);
        throw std::runtime_error("cannot hold port " + std::to_string(port));
    }
    // With port 0 the kernel chooses the port at bind, so the real number is read back from the
    // socket.
    socklen_t length = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
}

HeldPort::~HeldPort()
{
    ::close(m_fd);
}

} // namespace hv::test
