// The status line and headers of an answer, written by hand: each one is
// made on a worker's thread for every answer, so it allocates only `out`.
// A stream's pieces are read and framed in one buffer kept for the answer.
#include "http/head_writer.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace hv::http {

namespace {

// The most a stream is asked for at once.
constexpr std::size_t piece_size = 64 * 1024;

std::string_view reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

// IMF-fixdate, spelled out by hand (strftime follows the process locale) and
// made once a second per thread.
std::string_view http_date()
{
    static constexpr char const* days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr char const* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    thread_local std::time_t cached_second = -1;
    thread_local char text[40];
    thread_local std::size_t length = 0;
    std::time_t now = std::time(nullptr);
    if (now != cached_second) {
        std::tm t {};
        gmtime_r(&now, &t);
        int n = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.tm_wday], t.tm_mday,
                              months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        length = n > 0 ? static_cast<std::size_t>(n) : 0;
        cached_second = now;
    }
    return { text, length };
}

void append_number(std::string& out, std::uint64_t n)
{
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

} // namespace

bool is_bodiless_status(int status)
{
    return status < 200 || status == 204 || status == 304;
}

HeadFraming frame_answer(int status, std::optional<std::uint64_t> length, bool head, bool http10, bool close)
{
    bool bodiless = head || is_bodiless_status(status);
    HeadFraming framing;
    framing.chunked = !length && !http10 && !bodiless;
    framing.close = close || (!length && !framing.chunked && !bodiless);
    framing.body = !bodiless;
    framing.http10 = http10;
    if (!is_bodiless_status(status))
        framing.length = length;
    return framing;
}

void write_head(std::string& out, Response const& response, HeadFraming const& framing)
{
    out += "HTTP/1.1 ";
    append_number(out, static_cast<std::uint64_t>(response.status));
    out += ' ';
    out += reason_phrase(response.status);
    out += "\r\n";
    if (!response.content_type.empty()) {
        out += "Content-Type: ";
        out += response.content_type;
        out += "\r\n";
    }
    for (auto const& h : response.headers) {
        out += h.name;
        out += ": ";
        out += h.value;
        out += "\r\n";
    }
    if (framing.length) {
        out += "Content-Length: ";
        append_number(out, *framing.length);
        out += "\r\n";
    }
    if (framing.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    out += "Date: ";
    out += http_date();
    out += "\r\n";
    if (framing.close)
        out += "Connection: close\r\n";
    else if (framing.http10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
}

std::string_view frame_chunk(std::span<char> buffer, std::size_t size)
{
    char line[chunk_line_room];
    auto end = std::to_chars(line, line + chunk_line_room - 2, size, 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    auto line_size = static_cast<std::size_t>(end - line);
    char* start = buffer.data() + chunk_line_room - line_size;
    std::memcpy(start, line, line_size);
    std::memcpy(buffer.data() + chunk_line_room + size, "\r\n", chunk_end_room);
    return { start, line_size + size + chunk_end_room };
}

void begin_answer(OutgoingAnswer& out, Response response, bool head, bool http10, bool close)
{
    out.head.clear();
    out.body.clear();
    out.stream.reset();
    auto length = response.stream ? response.stream->size : std::optional<std::uint64_t>(response.body.size());
    auto framing = frame_answer(response.status, length, head, http10, close);
    write_head(out.head, response, framing);
    out.left = length;
    out.chunked = framing.chunked;
    out.close = framing.close;
    if (!framing.body)
        return;
    if (response.stream)
        out.stream = std::move(response.stream);
    else
        out.body = std::move(response.body);
}

std::optional<std::string_view> next_piece(OutgoingAnswer& out)
{
    if (!out.stream)
        return std::string_view();
    out.piece.resize(chunk_line_room + piece_size + chunk_end_room);
    std::optional<std::size_t> n;
    try {
        n = out.stream->next(std::span<char>(out.piece.data() + chunk_line_room, piece_size));
    } catch (...) {
        n.reset();
    }
    bool overrun = n && out.left && *n > *out.left;
    bool short_body = n && *n == 0 && out.left && *out.left > 0;
    if (!n || *n > piece_size || overrun || short_body) {
        out.stream.reset();
        return std::nullopt;
    }
    if (out.left)
        *out.left -= *n;
    if (*n == 0)
        out.stream.reset();
    if (out.chunked)
        return frame_chunk(out.piece, *n);
    return std::string_view(out.piece.data() + chunk_line_room, *n);
}

} // namespace hv::http
