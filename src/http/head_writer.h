// The server's side of an answer's head: the status line, the headers it
// adds (Content-Length, Transfer-Encoding, Date, Connection) and the fixed
// heads it sends of its own accord. Plain text, so that what goes on the
// wire can be read apart from the sockets that carry it.
#pragma once

#include "http/response.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::http {

// Sent on a connection turned away at accept time.
constexpr std::string_view busy_answer
    = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Sent when a client waits for leave to send its body.
constexpr std::string_view continue_answer = "HTTP/1.1 100 Continue\r\n\r\n";

// The statuses whose answers never carry a body, nor a length for one.
bool is_bodiless_status(int status);

// What the head of an answer says about its framing.
struct HeadFraming {
    // The Content-Length to send; none for a chunked or close-delimited
    // body, and for a bodiless status.
    std::optional<std::uint64_t> length;
    bool chunked = false;
    // A body follows the head: not for HEAD, nor for a bodiless status.
    bool body = true;
    // The connection closes after this answer.
    bool close = false;
    // The request came as HTTP/1.0, which closes after each answer unless
    // the server says it won't.
    bool http10 = false;
};

// How an answer of `status` goes out. `length`: its body's, none when not
// known before it is sent (a stream); `head`: the request was HEAD, so the
// length is told and no body follows; `close`: the connection closes after
// it anyway. Without a length a body is framed by chunks, or for an
// HTTP/1.0 client by the end of the connection.
HeadFraming frame_answer(int status, std::optional<std::uint64_t> length, bool head, bool http10, bool close);

// Appends the status line and headers of `response`, ending with the empty
// line, to `out`.
void write_head(std::string& out, Response const& response, HeadFraming const& framing);

} // namespace hv::http
