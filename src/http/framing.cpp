// The framing checks of a request head.
#include "http/framing.h"

#include "base/ascii.h"

#include <algorithm>
#include <cstring>

namespace hv::http {

std::size_t leading_empty_lines(std::string_view bytes)
{
    std::size_t skipped = 0;
    while (skipped < bytes.size()) {
        if (bytes[skipped] == '\n')
            skipped += 1;
        else if (bytes[skipped] == '\r' && skipped + 1 < bytes.size() && bytes[skipped + 1] == '\n')
            skipped += 2;
        else
            break;
    }
    return skipped;
}

std::optional<std::size_t> head_length(std::string_view bytes, std::size_t scanned)
{
    // The empty line is a line break right after another: "\n\r\n" or
    // "\n\n". Two bytes back from where the last search stopped, so that a
    // break split across two reads is still seen.
    std::size_t from = scanned > 2 ? scanned - 2 : 0;
    while (from < bytes.size()) {
        auto lf = bytes.find('\n', from);
        if (lf == std::string_view::npos)
            return std::nullopt;
        if (lf + 1 < bytes.size() && bytes[lf + 1] == '\n')
            return lf + 2;
        if (lf + 2 < bytes.size() && bytes[lf + 1] == '\r' && bytes[lf + 2] == '\n')
            return lf + 3;
        from = lf + 1;
    }
    return std::nullopt;
}

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

std::optional<int> check_head_bytes(std::span<char> head)
{
    std::string_view text(head.data(), head.size());
    auto line_end = text.find('\n');
    if (line_end == std::string_view::npos)
        return 400;
    auto request_line = text.substr(0, line_end);
    if (request_line.ends_with('\r'))
        request_line.remove_suffix(1);
    // "HTTP/" DIGIT "." DIGIT ends the line; anything else is the parser's
    // to refuse.
    if (auto space = request_line.rfind(' '); space != std::string_view::npos) {
        auto version = request_line.substr(space + 1);
        if (version.size() == 8 && version.starts_with("HTTP/") && is_digit(version[5]) && version[6] == '.'
            && is_digit(version[7])) {
            if (version[5] >= '2')
                return 505;
            if (version[5] == '1' && version[7] > '1')
                head[space + 1 + 7] = '1';
        }
    }
    // Every later line up to the empty one is a field line.
    for (auto at = line_end + 1; at < text.size();) {
        auto next = text.find('\n', at);
        auto line = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        if (line.empty() || line == "\r")
            break;
        if (line.front() == ' ' || line.front() == '\t')
            return 400;
        if (next == std::string_view::npos)
            break;
        at = next + 1;
    }
    return std::nullopt;
}

// Characters of a host and port as a Host field may give them: a name or
// an IPv4 address (unreserved, sub-delims, percent-encoding), an IPv6 one
// in brackets, a port after a colon.
static bool is_host_text(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c))
            return true;
        return c != '\0' && std::strchr("-._~!$&'()*+,;=%:[]", c) != nullptr;
    });
}

// Optional white space, as HTTP has it: blanks and tabs.
static std::string_view trim_blanks(std::string_view text)
{
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A list field's elements, each trimmed of blanks; empty elements, which a
// list may hold, are dropped.
static std::vector<std::string_view> list_elements(std::string_view value, std::vector<std::string_view> into)
{
    while (!value.empty()) {
        auto comma = value.find(',');
        auto element = trim_blanks(value.substr(0, comma));
        if (!element.empty())
            into.push_back(element);
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return into;
}

std::optional<int> check_fields(int version, std::vector<Header> const& fields)
{
    std::size_t hosts = 0;
    std::size_t lengths = 0;
    bool has_coding_field = false;
    std::vector<std::string_view> codings;
    for (auto const& f : fields) {
        if (names_equal(f.name, "Host")) {
            if (++hosts > 1 || !is_host_text(f.value))
                return 400;
        } else if (names_equal(f.name, "Content-Length")) {
            bool digits = !f.value.empty() && std::all_of(f.value.begin(), f.value.end(), is_digit);
            if (++lengths > 1 || !digits)
                return 400;
        } else if (names_equal(f.name, "Transfer-Encoding")) {
            has_coding_field = true;
            codings = list_elements(f.value, std::move(codings));
        }
    }
    if (version >= 11 && hosts == 0)
        return 400;
    if (!has_coding_field)
        return std::nullopt;
    // Without chunked last the body's end cannot be known, and a length
    // beside it is the classic way to make two readers disagree.
    if (version < 11 || lengths > 0 || codings.empty() || !ascii_iequals(codings.back(), "chunked"))
        return 400;
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (ascii_iequals(codings[i], "chunked"))
            return 400;
    }
    if (codings.size() > 1)
        return 501;
    return std::nullopt;
}

} // namespace hv::http
