// The server's side of an answer: the status line, the headers it adds
// (Content-Length, Transfer-Encoding, Date, Connection), the fixed heads it
// sends of its own accord, and the body after the head, whole or as the
// framed pieces of a stream. Plain bytes, so that what goes on the wire can
// be read apart from the sockets that carry it.
#pragma once

#include "http/response.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// The room a chunk's size line may take in front of its piece (a size_t in
// hex and the line's end), and the line end after the piece.
constexpr std::size_t chunk_line_room = 2 * sizeof(std::size_t) + 2;
constexpr std::size_t chunk_end_room = 2;

// Frames, in place, the `size` bytes that begin `chunk_line_room` bytes into
// `buffer` as one chunk: their size in hex and a line end go into the room
// in front, a line end after them. No bytes make the last chunk, with no
// trailer ("0\r\n\r\n"). `buffer` holds at least `chunk_line_room + size +
// chunk_end_room` bytes; the chunk returned lies within it.
std::string_view frame_chunk(std::span<char> buffer, std::size_t size);

// An answer on its way out, as bytes for the server to carry: its head and
// whole body, sent together, then the pieces of its stream if it has one.
struct OutgoingAnswer {
    std::string head;
    std::string body;
    // Read piece by piece after the head; none when the body went with it,
    // when no body follows, or once the last piece is out.
    std::optional<BodySource> stream;
    // What the head promised of the stream and has not come yet; none when
    // it told no length.
    std::optional<std::uint64_t> left;
    bool chunked = false;
    // The connection closes once the answer is sent.
    bool close = false;
    // Where each piece is read and framed, kept from one to the next.
    std::vector<char> piece;
};

// Makes `response` the answer `out` sends, in the buffers it had. `head`,
// `http10` and `close` are as for `frame_answer`.
void begin_answer(OutgoingAnswer& out, Response response, bool head, bool http10, bool close);

// The next bytes of the stream after the head, framed as the head said,
// valid until the next call: empty when the answer is all sent; none when
// the stream fails or breaks the head's promise (a piece larger than asked
// for, more or fewer bytes than the length told), so that the connection is
// cut and the client cannot take a part for the whole.
std::optional<std::string_view> next_piece(OutgoingAnswer& out);

} // namespace hv::http
