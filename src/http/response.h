// One HTTP answer as our handlers give it: status, content type, extra
// headers and the body, held whole or produced in pieces while it is sent.
// The server adds Content-Length (or chunked framing) and Date itself.
#pragma once

#include "http/request.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::http {

inline constexpr char const* json_content_type = "application/json";
inline constexpr char const* text_content_type = "text/plain; charset=utf-8";
inline constexpr char const* html_content_type = "text/html; charset=utf-8";
inline constexpr char const* javascript_content_type = "text/javascript";

// A reply body read in pieces while it goes out, so that a large one (a
// file, an export) is never held in memory whole.
struct BodySource {
    // The length in bytes when known before the first byte is sent (it goes
    // out as Content-Length); none: the body is sent chunked.
    std::optional<std::uint64_t> size;
    // Fills `out` from its start with the next bytes and tells how many; 0
    // at the end. None when it cannot go on: the head is already sent, so
    // the server cuts the connection, and the client sees a short reply
    // rather than a complete-looking one. Runs on a server thread, one call
    // at a time; whatever it holds is released when the reply has gone.
    std::function<std::optional<std::size_t>(std::span<char> out)> next;
};

struct Response;
// Takes an answer that was not ready when its handler returned. Call it once,
// from any thread; later calls are ignored.
using Reply = std::function<void(Response)>;

struct Response {
    int status = 200;
    // Sent as Content-Type unless empty; an empty body with no content type
    // is a bare status.
    std::string content_type;
    // Further headers (Set-Cookie, Content-Disposition, ...). A name or value
    // holding a line break, NUL or other control byte cannot be sent: the
    // server answers 500 instead of splitting the response.
    std::vector<Header> headers;
    std::string body;
    // When set, the body is read from here as it is sent and `body` is not.
    std::optional<BodySource> stream;
    // When set, the answer is not ready: the server calls this with the
    // Reply that finishes the request, and serves its other connections
    // meanwhile. For work that must not hold a server thread (password
    // hashing on a pool of its own); the rest of the answer is unused.
    std::function<void(Reply)> pending;
    // When set, the answer is not ready either: a handler of a quick route
    // found that the rest of its work may have to wait (a read that could
    // not be had at once), and the server runs this on its work pool and
    // sends what it returns instead. The rest of the answer is unused.
    std::function<Response()> on_pool;
    // Sent only this long after the handler answered: the connection waits
    // on a timer meanwhile and holds no thread (a refusal slowed down
    // against guessing).
    std::chrono::milliseconds delay {};

    // A body that already is JSON text, as application/json.
    static Response json(int status, std::string json_text);
    static Response text(int status, std::string body);
    static Response html(int status, std::string page);
    // A bare status: no content type, no body.
    static Response empty(int status);
    // {"error": message} as application/json, the refusal form of the portal.
    static Response json_error(int status, std::string_view message);
    // The bytes of a regular file, sent in pieces. The file is opened here,
    // so it may be renamed or removed as soon as this returns; none when it
    // cannot be opened or is not a regular file.
    static std::optional<Response> file(int status, std::string content_type, std::filesystem::path const& path);
    static Response streamed(int status, std::string content_type, BodySource source);
    // A deferred answer; `start` hands the work on and returns at once.
    static Response later(std::function<void(Reply)> start);
    // The rest of a quick handler's work, to be done on the work pool.
    static Response from_work_pool(std::function<Response()> work);

    Response& with_header(std::string name, std::string value);
    Response& delayed_by(std::chrono::milliseconds wait);
    // The first header of that name among `headers`, or none.
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

} // namespace hv::http
