// Finding the default route's interface and its IPv4 address: from the IP
// helper tables on Windows, from /proc/net/route and getifaddrs on Linux.
#include "net/local_address.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstddef>
#include <memory>
#include <new>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace hv::net {

// Reduces the system's view of the network to two lists, the interfaces with a default route and
// the IPv4 addresses with their interface's state, and lets `lan_address` pick one address from
// them. The platform branches differ in how they fill the lists and in the key that joins them: an
// interface index on Windows, an interface name on Linux. Both lists must be complete before the
// choice, since an empty route list is valid and selects the fallback. The small functions around
// the lookup turn its result into dotted text and then a URL.
std::string Ipv4Address::text() const
{
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "."
        + std::to_string(octets[3]);
}

// Both kinds of error become an empty optional here, so a caller that needs the reason has to use
// `local_ipv4_address` itself.
std::optional<std::string> local_ipv4_text()
{
    auto found = local_ipv4_address();
    if (auto* address = std::get_if<Ipv4Address>(&found))
        return address->text();
    return std::nullopt;
}

std::optional<std::string> lan_http_url(std::optional<std::string> const& address, std::uint16_t port,
    std::string_view path)
{
    if (!address)
        return std::nullopt;
    return "http://" + *address + ":" + std::to_string(port) + std::string(path);
}

namespace local_address_detail {

// A name appears twice when an interface has two such rows; that does no harm, as `lan_address`
// merely tests for membership. Empty text gives an empty list.
std::vector<std::string> default_route_interfaces(std::string_view proc_net_route)
{
    std::vector<std::string> names;
    bool header = true;
    while (!proc_net_route.empty()) {
        auto end = proc_net_route.find('\n');
        auto line = proc_net_route.substr(0, end);
        // A last line without a newline has to be dropped by its size: `npos + 1` wraps to 0,
        // which would remove nothing and loop forever.
        proc_net_route.remove_prefix(end == std::string_view::npos ? proc_net_route.size() : end + 1);
        // The first line holds the column titles; `exchange` yields true for it and false from
        // then on.
        if (std::exchange(header, false))
            continue;
        // Each call consumes its column from `line`, so the calls below must follow the column
        // order. A line that has run out yields an empty view.
        auto field = [&line]() {
            auto start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                return std::string_view();
            line.remove_prefix(start);
            auto stop = line.find_first_of(" \t");
            auto piece = line.substr(0, stop);
            line.remove_prefix(stop == std::string_view::npos ? line.size() : stop);
            return piece;
        };
        auto name = field();
        // "eth0 00000000 ..." is kept as "eth0", while a destination of "0001A8C0" contains other
        // digits and is skipped.
        auto destination = field();
        // The destination is hexadecimal; 0.0.0.0 may be written with any
        // number of zeros.
        if (name.empty() || destination.empty()
            || destination.find_first_not_of('0') != std::string_view::npos)
            continue;
        names.emplace_back(name);
    }
    return names;
}

} // namespace local_address_detail

using local_address_detail::InterfaceAddress;
using local_address_detail::lan_address;

static LocalAddressError not_found()
{
    return { LocalAddressError::Kind::not_found, {} };
}

#ifdef _WIN32

// The system's text for an error code, in UTF-8 (an unpaired surrogate
// becomes U+FFFD), line end included as the system gives it.
static std::string system_message(DWORD code)
{
    wchar_t* text = nullptr;
    // With the allocate flag the system creates the buffer and stores its address in `text`, hence
    // the cast of a pointer to a pointer; it must be released with `LocalFree`.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code, 0,
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (length && text) {
        // The first call just measures. As the length is passed explicitly, no terminator is
        // counted and `out` gets exactly the text's bytes.
        int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        if (bytes > 0) {
            out.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), bytes, nullptr, nullptr);
        }
    }
    if (text)
        LocalFree(text);
    return out;
}

static LocalAddressError system_error(DWORD code)
{
    return { LocalAddressError::Kind::system_error, system_message(code) };
}

// A buffer aligned for the structures the IP helper writes into it.
class TableBuffer {
public:
    bool resize(ULONG bytes)
    {
        // Rounds up to whole elements: with a 16-byte `max_align_t`, 60 bytes take 4 elements. The
        // old contents are not carried over, so the caller has to fill the buffer again.
        m_data.reset(new (std::nothrow) std::max_align_t[(bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
        return m_data != nullptr;
    }
    template<class T>
    T* as() { return reinterpret_cast<T*>(m_data.get()); }

private:
    std::unique_ptr<std::max_align_t[]> m_data;
};

std::variant<Ipv4Address, LocalAddressError> local_ipv4_address()
{
    // Room for the row count and one row; the call says when it needs more.
    ULONG size = 60;
    TableBuffer routes;
    DWORD code;
    // A call that finds the buffer too small writes the needed size into `size`. It is a loop
    // because the table can grow again between two calls.
    for (;;) {
        if (!routes.resize(size))
            return system_error(ERROR_NOT_ENOUGH_MEMORY);
        code = GetIpForwardTable(routes.as<MIB_IPFORWARDTABLE>(), &size, FALSE);
        if (code != ERROR_INSUFFICIENT_BUFFER)
            break;
    }
    // No routing data at all is a network without a default route.
    std::vector<DWORD> default_interfaces;
    // With either of these codes the table is not read, and the empty list sends `lan_address` to
    // its fallback.
    if (code != ERROR_NOT_SUPPORTED && code != ERROR_NO_DATA) {
        if (code != NO_ERROR)
            return system_error(code);
        auto* table = routes.as<MIB_IPFORWARDTABLE>();
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            if (table->table[i].dwForwardDest == 0)
                default_interfaces.push_back(table->table[i].dwForwardIfIndex);
        }
    }

    size = 15000;
    TableBuffer adapters;
    ULONG result;
    for (;;) {
        if (!adapters.resize(size))
            return system_error(ERROR_NOT_ENOUGH_MEMORY);
        result = GetAdaptersAddresses(AF_INET, 0, nullptr, adapters.as<IP_ADAPTER_ADDRESSES>(), &size);
        if (result != ERROR_BUFFER_OVERFLOW)
            break;
    }
    // Unlike missing routes, missing adapters end the lookup, because there is no address left to
    // fall back on.
    if (result == ERROR_NO_DATA || result == ERROR_ADDRESS_NOT_ASSOCIATED)
        return not_found();
    if (result != NO_ERROR)
        return system_error(result);

    // Each adapter's first IPv4 unicast address, in the adapter list's order.
    std::vector<InterfaceAddress<DWORD>> addresses;
    for (auto* adapter = adapters.as<IP_ADAPTER_ADDRESSES>(); adapter; adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            auto* socket_address = unicast->Address.lpSockaddr;
            if (!socket_address || socket_address->sa_family != AF_INET)
                continue;
            auto const* in = reinterpret_cast<sockaddr_in const*>(socket_address);
            // `sin_addr` is in network byte order, so its bytes in memory are already the octets
            // from left to right, whatever the processor's byte order.
            auto const* bytes = reinterpret_cast<std::uint8_t const*>(&in->sin_addr);
            addresses.push_back({ adapter->IfIndex, Ipv4Address { { bytes[0], bytes[1], bytes[2], bytes[3] } },
                adapter->OperStatus == IfOperStatusUp, adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK });
            // Leaves the inner loop alone; the next adapter still gets its turn.
            break;
        }
    }
    if (auto found = lan_address(default_interfaces, addresses))
        return *found;
    return not_found();
}

#else

static LocalAddressError system_error(int error)
{
    return { LocalAddressError::Kind::system_error, std::error_code(error, std::generic_category()).message() };
}

std::variant<Ipv4Address, LocalAddressError> local_ipv4_address()
{
    // A system without that table has no routing data to offer: a network
    // without a default route.
    std::string text;
    if (std::FILE* file = std::fopen("/proc/net/route", "r")) {
        char chunk[4096];
        // Read in chunks until `fread` returns 0, since files under /proc do not report a usable
        // size beforehand. 0 can also mean an error, which `ferror` tells apart.
        while (auto n = std::fread(chunk, 1, sizeof chunk, file))
            text.append(chunk, n);
        bool failed = std::ferror(file);
        // Saved before `fclose`, which may overwrite `errno`.
        int error = errno;
        std::fclose(file);
        if (failed)
            return system_error(error);
    } else if (errno != ENOENT) {
        return system_error(errno);
    }
    auto default_interfaces = local_address_detail::default_route_interfaces(text);

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return system_error(errno);
    std::vector<InterfaceAddress<std::string>> addresses;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        // An entry may have no address at all, so the pointer is tested before its family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        auto const* in = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
        auto const* bytes = reinterpret_cast<std::uint8_t const*>(&in->sin_addr);
        // Name and octets are copied, which is what allows the list to be freed before the choice
        // is made. An interface with several IPv4 addresses adds several items, and the earliest
        // one wins.
        addresses.push_back({ entry->ifa_name, Ipv4Address { { bytes[0], bytes[1], bytes[2], bytes[3] } },
            (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0 });
    }
    freeifaddrs(list);
    if (auto found = lan_address(default_interfaces, addresses))
        return *found;
    return not_found();
}

#endif

} // namespace hv::net
