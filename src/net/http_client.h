// The one outgoing HTTP client: a blocking request and its whole reply, with
// TLS always verified and every exchange bounded in time and size.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::net {

struct Header {
    std::string name;
    std::string value;
};

enum class HttpVersion {
    // HTTP/2 when an https server offers it by ALPN, HTTP/1.1 otherwise.
    automatic,
    http1_1,
    // HTTP/2 or nothing: ALPN for https, prior knowledge for plain http. A
    // server that answers in HTTP/1.1 fails the request.
    http2,
};

enum class Redirects {
    // Every 3xx comes back as the reply.
    none,
    // Followed while they stay on the scheme, host and port of the request;
    // one that leaves them fails the request, so the request's headers (a
    // sync token, a bearer token) never reach another server, and https is
    // never downgraded to http.
    same_origin,
};

struct HttpOptions {
    std::chrono::milliseconds connect_timeout { std::chrono::seconds { 10 } };
    // The whole exchange, redirects included.
    std::chrono::milliseconds total_timeout { std::chrono::seconds { 60 } };
    // A reply body (after content decoding) beyond this fails the request.
    std::size_t max_response_bytes = std::size_t { 256 } << 20;
    HttpVersion version = HttpVersion::automatic;
    Redirects redirects = Redirects::same_origin;
    int max_redirects = 5;
    // A PEM bundle trusted instead of the system's certificate authorities,
    // for servers with a private CA (tests). Verification itself is never off.
    std::string ca_file;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    // Sent for every method but GET and HEAD when not empty, and always for
    // POST, PUT and PATCH.
    std::string body;
    // When set, the body is read from this file as it goes out (its size at
    // each attempt is the Content-Length) and `body` is not sent: a large
    // upload never sits in memory whole. Counts as a body like `body`.
    std::filesystem::path body_file;
    // When set, the final reply's body is written into this file (created
    // owner-only, or emptied) instead of `HttpResponse::body`, within the
    // same `max_response_bytes`. A failed request may leave part of a body
    // there. "Failed to write <path>: <cause>" when it cannot be written.
    std::filesystem::path reply_file;
    // The "Content-Type" header; a request with a body and no content type
    // sends none rather than a made-up one.
    std::string content_type;
    HttpOptions options;
};

struct HttpResponse {
    int status = 0;
    // The final reply's headers in arrival order, names as the server sent
    // them (lower case over HTTP/2).
    std::vector<Header> headers;
    // Empty when the request named a `reply_file`.
    std::string body;
    // The address that answered: the request's, or the last redirect target.
    std::string url;
    // The request's address when a redirect was followed, else empty.
    std::string redirected_from;
    // 1 for HTTP/1.x, 2 for HTTP/2.
    int http_version = 1;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and returns the final reply whatever its status. Errors
// have one form, "<address>: <what went wrong>", the address being the one
// being fetched (user name and password taken out of it):
//   "http://127.0.0.1:1/x: Failed to connect to 127.0.0.1 port 1 ...: Couldn't connect to server"
//   ".../x: Operation timed out after 300 milliseconds with 0 bytes received"
//   ".../x: Name look-up of peer.example.org timed out after 10000 milliseconds"
//     (the look-up is bounded by the connect time-out, net/name_lookup.h)
//   ".../x: Could not resolve host: peer.example.org"
//   ".../x: SSL certificate problem: unable to get local issuer certificate"
//   ".../x: response body exceeds the limit of 1048576 bytes"
//   ".../x: redirect to http://elsewhere/ refused: it leaves the scheme, host and port of the request"
//   ".../x: more than 5 redirects"
//   ".../x: the server did not agree to HTTP/2"
//   ".../x: header \"x-a\" holds a line break"
// Transport failures are described in libcurl's words. Callers put their
// own prefix in front ("Push failed: ").
Result<HttpResponse> send(HttpRequest const& request);

// Turns a final status of 400 or above into an error:
//   "<address that answered>: status code 401"
// followed by " (redirected from <request address>)" after a redirect.
// Errors of `send` pass through unchanged.
Result<HttpResponse> require_success(Result<HttpResponse> response);

// The standard reason phrase of a status ("Bad Request"), empty for a status
// that has none.
std::string_view reason_phrase(int status);

} // namespace hv::net
