// Finding the default route's interface and its IPv4 address.
#include "net/local_address.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
    using Addresses = std::vector<InterfaceAddress<std::string>>;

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

TEST(LocalAddress, WithoutADefaultRouteTakesTheFirstInterfaceThatIsUpAndNotTheLoopback)
{
    Ipv4Address classroom { { 192, 168, 50, 10 } };
    Ipv4Address wifi { { 10, 0, 0, 5 } };
    Ipv4Address loopback { { 127, 0, 0, 1 } };
    Ipv4Address docker { { 172, 17, 0, 1 } };
    using Addresses = std::vector<InterfaceAddress<std::string>>;
    struct Case {
        char const* why;
        std::vector<std::string> defaults;
        Addresses addresses;
        std::optional<Ipv4Address> expected;
    };
    Case const cases[] = {
        { "a classroom network with no gateway", {}, { { "lo", loopback, true, true }, { "eth0", classroom } }, classroom },
        { "a default route still wins", { "wlan0" }, { { "eth0", classroom }, { "wlan0", wifi } }, wifi },
        { "a default route on a downed interface still wins", { "wlan0" },
          { { "eth0", classroom }, { "wlan0", wifi, false } }, wifi },
        { "interfaces that are down are passed over", {}, { { "eth0", classroom, false }, { "wlan0", wifi } }, wifi },
        { "adapter order among those up", {}, { { "docker0", docker }, { "eth0", classroom } }, docker },
        { "only the loopback", {}, { { "lo", loopback, true, true } }, std::nullopt },
        { "nothing up", {}, { { "eth0", classroom, false } }, std::nullopt },
        { "no interfaces at all", {}, {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(lan_address(c.defaults, c.addresses), c.expected);
    }
}

// A network namespace of the test's own, in a child process, with one
// interface pair and no route out, as on a classroom's own access point.
// Skipped where the system gives no such namespace.
TEST(LocalAddress, FindsTheClassroomAddressInANetworkWithNoGateway)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        auto answer = [&](std::string const& text) {
            (void)!write(pipe_ends[1], text.data(), text.size());
            _exit(0);
        };
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(uid == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0)
            answer("skip: no network namespace");
        if (uid != 0) {
            auto write_file = [](char const* path, std::string const& text) {
                std::FILE* f = std::fopen(path, "w");
                bool ok = f && std::fputs(text.c_str(), f) >= 0;
                if (f)
                    ok = std::fclose(f) == 0 && ok;
                return ok;
            };
            if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
                || !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                answer("skip: no user namespace");
        }
        if (std::system("ip link set lo up && ip link add hv0 type veth peer name hv1 "
                        "&& ip addr add 192.168.50.10/24 dev hv0 && ip link set hv0 up && ip link set hv1 up")
            != 0)
            answer("skip: no veth pair");
        answer(local_ipv4_text().value_or("none"));
    }
    close(pipe_ends[1]);
    std::string found;
    char chunk[128];
    for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
        found.append(chunk, std::size_t(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (found.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << found;
    EXPECT_EQ(found, "192.168.50.10");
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
