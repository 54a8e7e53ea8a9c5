// A small HTTP/1.1 client over a raw loopback socket, so tests control every
// byte they send (split headers, pipelining, Expect, oversized bodies).
#pragma once

#include "http/request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::test {

struct ClientResponse {
    int status = 0;
    std::vector<http::Header> headers;
    std::string body;

    std::optional<std::string_view> header(std::string_view name) const { return http::find_header(headers, name); }
};

// One connection to 127.0.0.1. Every wait is bounded (a few seconds), and a
// failure throws, so a broken server fails the test instead of hanging it.
class TestConnection {
public:
    // `from`: the local address to connect from ("127.0.0.2"); none: any.
    explicit TestConnection(std::uint16_t port, char const* from = nullptr);
    ~TestConnection();
    TestConnection(TestConnection const&) = delete;
    TestConnection& operator=(TestConnection const&) = delete;

    // Sends all of it; false when the server has closed or reset.
    bool send(std::string_view bytes);
    // One response, framed by its Content-Length or chunks; HEAD answers
    // carry no body.
    ClientResponse read_response(bool head_request = false);
    // The status line and headers of an interim answer ("100 Continue").
    ClientResponse read_interim();
    // True when the server ends the connection (nothing more to read) before
    // the wait runs out.
    bool closed_by_server();
    // Closed by the server without a byte of an answer.
    bool closed_without_answer();

private:
    std::string read_head();
    std::string read_line();
    bool fill();

    int m_fd = -1;
    std::string m_pending;
};

// A request's bytes: request line, the headers given, Host, Content-Length
// when there is a body, and the body.
std::string request_text(std::string_view method, std::string_view target, std::vector<http::Header> const& headers = {},
                         std::string_view body = {});

// One request on a fresh connection that the client asks to close.
ClientResponse fetch(std::uint16_t port, std::string_view method, std::string_view target,
                     std::vector<http::Header> headers = {}, std::string_view body = {});

// Whether a TCP connect to 127.0.0.1:port is refused.
bool connection_refused(std::uint16_t port);

// A plain listening socket on 127.0.0.1 that holds a port (0: one of the
// system's choice), so that a server's bind there fails, also one on every
// interface. Throws when the port cannot be had.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port = 0);
    ~HeldPort();
    HeldPort(HeldPort const&) = delete;
    HeldPort& operator=(HeldPort const&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace hv::test
