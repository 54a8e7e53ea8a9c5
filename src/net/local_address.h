// The IPv4 address by which other devices on the local network reach this
// machine: that of the interface that carries the default route, or, on a
// network without one (a classroom's own access point with no way out), that
// of the first interface that is up and not the loopback.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hv::net {

struct Ipv4Address {
    std::array<std::uint8_t, 4> octets {};

    // Dotted decimal: "192.168.1.20".
    std::string text() const;
    friend bool operator==(Ipv4Address const&, Ipv4Address const&) = default;
};

struct LocalAddressError {
    enum class Kind {
        // No adapter data, or no IPv4 address on a default-route interface
        // nor on one that is up and not a loopback.
        not_found,
        // Any other failure of the system's interfaces; `message` is the
        // system's text for it.
        system_error,
    };
    Kind kind = Kind::not_found;
    std::string message;
};

// The first IPv4 unicast address, in the system's adapter order, of the
// interfaces with a route to 0.0.0.0 (routing table order and metrics play no
// part; an adapter's state is not looked at); without such an address, the
// first of an interface that is up and not a loopback. Keeps no state; any
// thread.
std::variant<Ipv4Address, LocalAddressError> local_ipv4_address();

// The dotted form of `local_ipv4_address`, or none: what every caller uses.
std::optional<std::string> local_ipv4_text();

// "http://<address>:<port><path>", the address of a server of this machine
// on the local network; none without an address.
std::optional<std::string> lan_http_url(std::optional<std::string> const& address, std::uint16_t port,
    std::string_view path = {});

// The pieces of the lookup, for the platform code and its tests.
namespace local_address_detail {

// The interfaces named by the rows of Linux's /proc/net/route text whose
// destination is 0.0.0.0, in table order.
std::vector<std::string> default_route_interfaces(std::string_view proc_net_route);

// One IPv4 address as the system lists it, with its interface's state.
template<class Key>
struct InterfaceAddress {
    Key interface;
    Ipv4Address address;
    bool up = true;
    bool loopback = false;
};

// The first address, in `addresses` order, whose interface is one of
// `default_interfaces`.
template<class Key>
std::optional<Ipv4Address> first_on_default_route(std::vector<Key> const& default_interfaces,
                                                  std::vector<InterfaceAddress<Key>> const& addresses)
{
    for (auto const& a : addresses) {
        for (auto const& d : default_interfaces) {
            if (d == a.interface)
                return a.address;
        }
    }
    return std::nullopt;
}

// The address `local_ipv4_address` chooses from the system's lists.
template<class Key>
std::optional<Ipv4Address> lan_address(std::vector<Key> const& default_interfaces,
                                       std::vector<InterfaceAddress<Key>> const& addresses)
{
    if (auto routed = first_on_default_route(default_interfaces, addresses))
        return routed;
    for (auto const& a : addresses) {
        if (a.up && !a.loopback)
            return a.address;
    }
    return std::nullopt;
}

} // namespace local_address_detail

} // namespace hv::net
