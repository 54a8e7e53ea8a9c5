// The name look-up of every outgoing connection, bounded in time. The
// system's resolver cannot be interrupted (and libcurl waits for its
// resolver thread whatever its own time-outs say), so the look-up runs on a
// thread of its own that is not waited for past the bound: a DNS server that
// never answers costs the caller the bound, no more.
#pragma once

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hv::net {

// The addresses of `host` for TCP connections to `port`, as numeric texts
// ("192.0.2.7", "2001:db8::1"). An address literal is its own answer, at
// once. Errors:
//   "Name look-up of <host> timed out after <bound> milliseconds"
//   "Could not resolve host: <host>"    (no address, or the name is unknown)
Result<std::vector<std::string>> look_up_name(std::string const& host, std::uint16_t port,
    std::chrono::milliseconds bound);

// What a resolver answers for one name: its addresses, or why there are none.
using NameResolver = std::function<Result<std::vector<std::string>>(std::string const& host, std::uint16_t port)>;

// For tests: the resolver that look-ups use in place of the system's
// (getaddrinfo); an empty one puts the system's back.
void set_name_resolver(NameResolver resolver);

} // namespace hv::net
