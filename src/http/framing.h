// The checks of a request's framing that the wire parser leaves to us: what
// HTTP/1.1 asks of a server beyond the grammar of the head, so that no two
// readers of the same bytes can disagree on where a request ends. Each
// refusal is a status to answer before the connection closes.
//
// A request is read in three steps: the empty lines a client may send
// before it are skipped (`leading_empty_lines`), its head is found whole
// (`head_length`) and checked as bytes (`check_head_bytes`) before the
// parser sees it, and the parser's fields are checked once it has them all
// (`check_fields`).
#pragma once

#include "http/request.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace hv::http {

// The bytes at the start of `bytes` that are empty lines (CRLF, or a bare
// LF) before a request line: a client that ends a body with an extra line
// break must not see its next request refused. A lone CR at the end may
// begin one more and is not counted.
std::size_t leading_empty_lines(std::string_view bytes);

// The length of the head at the start of `bytes` up to and including the
// empty line that ends it, or none when that line has not arrived. The
// first `scanned` bytes were searched before and are not searched again.
std::optional<std::size_t> head_length(std::string_view bytes, std::size_t scanned = 0);

// Checks a whole head as it came, mending in place what may be mended: a
// later minor version of HTTP/1 ("HTTP/1.2") is read as HTTP/1.1. Refuses
// another major version with 505, and with 400 a line that begins with a
// blank: a field folded onto the line before (no longer allowed, and read
// differently by different parsers) or a blank before the first field.
std::optional<int> check_head_bytes(std::span<char> head);

// Checks the fields of a head that the parser read; `version` is 10 or 11.
// Refuses with 400: an HTTP/1.1 request without Host, more than one Host or
// one that is no host and port, more than one Content-Length or one that is
// not plain digits, Content-Length beside Transfer-Encoding, a
// Transfer-Encoding in HTTP/1.0 or one whose last coding is not chunked (or
// that applies chunked twice). With 501: a coding before chunked, which
// this server does not undo.
std::optional<int> check_fields(int version, std::vector<Header> const& fields);

} // namespace hv::http
