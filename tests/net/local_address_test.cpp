// Finding the default route's interface and its IPv4 address.
#include "net/local_address.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace hv::net;
using namespace hv::net::local_address_detail;

TEST(LocalAddress, ReadsDefaultRouteInterfacesFromTheRoutingTable)
{
    struct Case {
        char const* why;
        char const* table;
        std::vector<std::string> interfaces;
    };
    char const* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    Case const cases[] = {
        { "one default route", "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                               "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
          { "eth0" } },
        { "two default routes keep table order, metric aside",
          "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
          "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
          { "wlan0", "eth0" } },
        { "only other routes", "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n", {} },
        { "no routes at all", "", {} },
        { "a line without a destination", "eth0\n", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(default_route_interfaces(std::string(header) + c.table), c.interfaces);
    }
    EXPECT_TRUE(default_route_interfaces("").empty());
}

TEST(LocalAddress, TakesTheFirstAddressInAdapterOrder)
{
    Ipv4Address lan { { 192, 168, 1, 20 } };
    Ipv4Address second { { 192, 168, 1, 21 } };
    Ipv4Address wifi { { 10, 0, 0, 5 } };
    Ipv4Address loopback { { 127, 0, 0, 1 } };
    using Addresses = std::vector<std::pair<std::string, Ipv4Address>>;

    struct Case {
        char const* why;
        std::vector<std::string> defaults;
        Addresses addresses;
        std::optional<Ipv4Address> expected;
    };
    Case const cases[] = {
        { "adapter order, not route order", { "wlan0", "eth0" }, { { "lo", loopback }, { "eth0", lan }, { "wlan0", wifi } }, lan },
        { "first of two addresses", { "eth0" }, { { "eth0", lan }, { "eth0", second } }, lan },
        { "the only address is on another interface", { "eth0" }, { { "wlan0", wifi } }, std::nullopt },
        { "no default route", {}, { { "eth0", lan } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(first_on_default_route(c.defaults, c.addresses), c.expected);
    }
    EXPECT_EQ(lan.text(), "192.168.1.20");
    EXPECT_EQ((Ipv4Address { { 0, 10, 255, 1 } }).text(), "0.10.255.1");
}

TEST(LocalAddress, AnswersADottedQuadOrNotFound)
{
    auto found = local_ipv4_address();
    if (auto* address = std::get_if<Ipv4Address>(&found)) {
        // Reads back as four numbers of one octet each, nothing left over.
        unsigned a = 256, b = 256, c = 256, d = 256;
        char rest = 0;
        auto text = address->text();
        EXPECT_EQ(std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest), 4) << text;
        EXPECT_TRUE(a < 256 && b < 256 && c < 256 && d < 256) << text;
        EXPECT_EQ(local_ipv4_text(), address->text());
    } else {
        auto const& error = std::get<LocalAddressError>(found);
        EXPECT_EQ(error.kind, LocalAddressError::Kind::not_found) << error.message;
        EXPECT_FALSE(local_ipv4_text());
    }
}

TEST(LocalAddress, LanUrlsNameTheAddressAndPortOrNothing)
{
    struct Case {
        char const* why;
        std::optional<std::string> address;
        std::uint16_t port;
        std::string_view path;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { "a server at its root", "192.168.1.20", 8766, {}, "http://192.168.1.20:8766" },
        { "a page below it", "10.0.0.7", 8765, "/student", "http://10.0.0.7:8765/student" },
        { "the highest port", "10.0.0.7", 65535, "/", "http://10.0.0.7:65535/" },
        { "no address on the network", std::nullopt, 8765, "/student", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(lan_http_url(c.address, c.port, c.path), c.expected) << c.why;
}
