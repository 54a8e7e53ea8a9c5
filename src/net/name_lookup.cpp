// Bounded name look-ups: the system's resolver on a thread of its own.
#include "net/name_lookup.h"

#include "base/endpoint_slot.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace hv::net {

namespace {

// Turns a host name into numeric address texts within a time limit. Unless the host is already an
// address, look_up_name starts a detached thread that runs the resolver set here, or getaddrinfo
// when none is set, and waits for its answer. Caller and thread share one Pending, guarded by its
// mutex.
EndpointSlot<NameResolver> test_resolver;

Result<std::vector<std::string>> system_resolver(std::string const& host, std::uint16_t port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    auto service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return Error { "Could not resolve host: " + host, ErrorKind::unavailable };
    std::vector<std::string> addresses;
    for (auto* entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // Stays null for any other address family, and the entry is then skipped.
        void const* raw = nullptr;
        if (entry->ai_family == AF_INET)
            raw = &reinterpret_cast<sockaddr_in const*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6)
            raw = &reinterpret_cast<sockaddr_in6 const*>(entry->ai_addr)->sin6_addr;
        if (raw && ::inet_ntop(entry->ai_family, raw, text, sizeof text)) {
            std::string address = text;
            bool seen = false;
            // Keeps the first of equal addresses and the resolver's order: A, B, A becomes A, B.
            for (auto const& a : addresses)
                seen = seen || a == address;
            if (!seen)
                addresses.push_back(std::move(address));
        }
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        return Error { "Could not resolve host: " + host, ErrorKind::unavailable };
    return addresses;
}

bool is_address_literal(std::string const& host)
{
    // Sized for IPv6's 16 bytes, which also holds IPv4's 4.
    unsigned char raw[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), raw) == 1 || ::inet_pton(AF_INET6, host.c_str(), raw) == 1;
}

// What the look-up thread hands over; shared, since the thread may outlive
// the caller who stopped waiting for it.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    // Empty while the look-up runs; a failed look-up fills it too, with its error.
    std::optional<Result<std::vector<std::string>>> answer;
};

} // namespace

void set_name_resolver(NameResolver resolver) { test_resolver.set(std::move(resolver)); }

Result<std::vector<std::string>> look_up_name(std::string const& host, std::uint16_t port,
    std::chrono::milliseconds bound)
{
    if (is_address_literal(host))
        return std::vector<std::string> { host };
    auto resolver = test_resolver.get();
    if (!resolver)
        resolver = system_resolver;
    auto pending = std::make_shared<Pending>();
    try {
        // Everything is captured by value, because `host` may be gone once the caller has timed
        // out.
        std::thread([pending, resolver, host, port] {
            // Runs without the lock, since wait_for must retake the mutex before it can report a
            // time-out.
            auto answer = resolver(host, port);
            std::lock_guard lock(pending->mutex);
            pending->answer = std::move(answer);
            pending->done.notify_all();
        }).detach();
    } catch (std::system_error const& e) {
        return Error { "Name look-up of " + host + " failed: " + e.what(), ErrorKind::unavailable };
    }
    std::unique_lock lock(pending->mutex);
    // The predicate covers an answer stored before the wait began, as well as spurious wake-ups.
    if (!pending->done.wait_for(lock, bound, [&] { return pending->answer.has_value(); }))
        return Error { "Name look-up of " + host + " timed out after " + std::to_string(bound.count())
            + " milliseconds", ErrorKind::unavailable };
    return std::move(*pending->answer);
}

} // namespace hv::net
