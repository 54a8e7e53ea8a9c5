// The status line and headers of an answer, written by hand: each one is
// made on a worker's thread for every answer, so it allocates only `out`.
#include "http/head_writer.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace hv::http {

namespace {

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

} // namespace hv::http
