// One HTTP request as our handlers see it: plain data, filled by the server
// from the wire and by the router with the path's parameters.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::http {

struct Header {
    std::string name;
    std::string value;
};

// Name comparison as HTTP defines it: ASCII letters without regard to case.
bool names_equal(std::string_view a, std::string_view b);

// The first header of that name, or none. Later headers of the same name are
// kept in `headers` in arrival order but never win a lookup.
std::optional<std::string_view> find_header(std::vector<Header> const& headers, std::string_view name);

struct Request {
    // As sent: "GET", "POST", ... (methods are case-sensitive).
    std::string method;
    // The request target's path, still percent-encoded, without the query.
    std::string path;
    // The text after the first "?", undecoded; empty when there is none.
    std::string query;
    // `query` decoded into name-value pairs in their order, repeats included.
    std::vector<std::pair<std::string, std::string>> query_params;
    // In arrival order, names as sent.
    std::vector<Header> headers;
    // The whole body, as bytes; empty when the route receives it into a file.
    std::string body;
    // The whole body, when the route receives it into a file: an owner-only
    // temporary file, removed once the handler has answered (a handler may
    // rename it away to keep it). Empty otherwise.
    std::filesystem::path body_file;
    // The `{name}` segments of the route's pattern, percent-decoded.
    std::vector<std::pair<std::string, std::string>> path_params;
    // The client's IP address in its text form ("127.0.0.1").
    std::string peer_address;

    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    // The first pair of that name, or none.
    std::optional<std::string_view> query_param(std::string_view name) const;
    // The value of a `{name}` segment; none when the pattern has no such one.
    std::optional<std::string_view> path_param(std::string_view name) const;
};

} // namespace hv::http
