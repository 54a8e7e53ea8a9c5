// The bounded name look-up of every outgoing connection: a resolver that
// never answers costs the bound and no more, for the look-up itself, for
// mail and for HTTP requests alike, and the answer says it was the look-up;
// the addresses a resolver gives are the ones connected to.
#include "net/name_lookup.h"

#include "net/http_client.h"
#include "net/servers.h"
#include "net/smtp_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace hv;
using namespace std::chrono_literals;

namespace {

// A resolver as a DNS server that never answers makes the system's: each
// look-up waits until the test is over (then fails), however long that is.
// Names in `known` answer 127.0.0.1 at once.
class Resolvers {
public:
    explicit Resolvers(std::vector<std::string> known = {})
    {
        auto gate = m_gate;
        net::set_name_resolver([gate, known](std::string const& host, std::uint16_t) -> Result<std::vector<std::string>> {
            if (std::find(known.begin(), known.end(), host) != known.end())
                return std::vector<std::string> { "127.0.0.1" };
            if (host.ends_with(".unknown.test"))
                return Error { "Could not resolve host: " + host, ErrorKind::unavailable };
            std::unique_lock lock(gate->mutex);
            ++gate->waiting;
            gate->changed.wait(lock, [&] { return gate->open; });
            return Error { "Could not resolve host: " + host, ErrorKind::unavailable };
        });
    }
    ~Resolvers()
    {
        net::set_name_resolver({});
        std::lock_guard lock(m_gate->mutex);
        m_gate->open = true;
        m_gate->changed.notify_all();
    }
    int waiting() const
    {
        std::lock_guard lock(m_gate->mutex);
        return m_gate->waiting;
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int waiting = 0;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

template<class F>
auto timed(F&& work)
{
    auto started = std::chrono::steady_clock::now();
    auto result = work();
    return std::pair { std::move(result), std::chrono::steady_clock::now() - started };
}

net::SmtpSettings plain_smtp(std::string host, std::uint16_t port)
{
    net::SmtpSettings settings;
    settings.host = std::move(host);
    settings.port = port;
    settings.from = "office@school.example";
    settings.security = net::SmtpSecurity::none;
    settings.connect_timeout = 300ms;
    settings.total_timeout = 20s;
    return settings;
}

net::MailMessage test_mail()
{
    return { { "parent@example.org" }, "Halvorn SMTP test", "<p>Halvorn SMTP connection test succeeded.</p>", "" };
}

} // namespace

TEST(NameLookup, ANameNobodyAnswersForTimesOutAtTheBound)
{
    Resolvers resolvers;
    auto [found, took] = timed([] { return net::look_up_name("smtp.silent.test", 25, 300ms); });
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "Name look-up of smtp.silent.test timed out after 300 milliseconds");
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(resolvers.waiting(), 1) << "the resolver was asked and is still waiting";

    // Address literals are their own answer and ask no resolver.
    for (auto literal : { "127.0.0.1", "::1" }) {
        auto same = net::look_up_name(literal, 25, 300ms);
        ASSERT_TRUE(same.ok()) << same.error();
        EXPECT_EQ(same.value(), std::vector<std::string> { literal });
    }
    EXPECT_EQ(resolvers.waiting(), 1);
}

TEST(NameLookup, TheSystemsResolverAnswersForTheLoopbackName)
{
    auto found = net::look_up_name("localhost", 80, 10s);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(std::any_of(found.value().begin(), found.value().end(),
        [](std::string const& a) { return a == "127.0.0.1" || a == "::1"; }));
    auto unknown = net::look_up_name("no-such-host.invalid", 80, 10s);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error(), "Could not resolve host: no-such-host.invalid");
}

// Mail: the connect bound holds for the look-up, and the answer says what
// timed out; a name the resolver answers is where the mail goes.
TEST(NameLookup, MailReachesItsServerByNameWithinTheConnectBound)
{
    test::SmtpStandIn server;
    Resolvers resolvers({ "mail.school.test" });
    struct Case {
        char const* why;
        std::string host;
        char const* error;
    };
    Case const cases[] = {
        { "a name nobody answers for", "smtp.silent.test",
            "network error: Name look-up of smtp.silent.test timed out after 300 milliseconds" },
        { "an unknown name", "smtp.unknown.test", "Connection error: could not resolve to any address" },
        { "a name that is answered", "mail.school.test", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto [sent, took] = timed([&] { return net::send_mail(plain_smtp(c.host, server.port()), test_mail()); });
        EXPECT_LT(took, 5s);
        if (c.error) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error(), c.error);
        } else {
            EXPECT_TRUE(sent.ok()) << sent.error();
        }
    }
    EXPECT_EQ(server.mails().size(), 1u);
}

// HTTP: every request has the same bounded look-up.
TEST(NameLookup, HttpRequestsReachTheirServerByNameWithinTheConnectBound)
{
    test::HttpStandIn server;
    Resolvers resolvers({ "peer.school.test" });
    auto const port = std::to_string(server.port());
    struct Case {
        char const* why;
        std::string url;
        std::string error;
    };
    Case const cases[] = {
        { "a name nobody answers for", "http://peer.silent.test:" + port + "/status/200",
            "http://peer.silent.test:" + port
                + "/status/200: Name look-up of peer.silent.test timed out after 300 milliseconds" },
        { "an unknown name", "http://peer.unknown.test:" + port + "/status/200",
            "http://peer.unknown.test:" + port + "/status/200: Could not resolve host: peer.unknown.test" },
        { "a name that is answered", "http://peer.school.test:" + port + "/status/200", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        net::HttpRequest request;
        request.url = c.url;
        request.options.connect_timeout = 300ms;
        auto [reply, took] = timed([&] { return net::send(request); });
        EXPECT_LT(took, 5s);
        if (!c.error.empty()) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), c.error);
        } else {
            ASSERT_TRUE(reply.ok()) << reply.error();
            EXPECT_EQ(reply.value().status, 200);
        }
    }
}

// The system's own resolver asking a DNS server that reads every query and
// never answers: this test, on 127.0.0.1 port 53 of a network of its own,
// which scripts/silent-resolver gives it with a resolver configuration that
// names only that server.
TEST(NameLookupSilentResolver, MailAndRequestsGiveUpAtTheirBoundAndSayItWasTheLookUp)
{
    if (!std::getenv("HALVORN_SILENT_RESOLVER"))
        GTEST_SKIP() << "this machine gives the test no network and resolver configuration of its own";
    int server = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::atomic<int> queries { 0 };
    std::atomic<bool> done { false };
    std::thread silent([&] {
        while (!done) {
            pollfd ready { server, POLLIN, 0 };
            char query[512];
            if (::poll(&ready, 1, 50) > 0 && ::recv(server, query, sizeof query, 0) > 0)
                ++queries;
        }
    });

    // The mail sender's own bound, ten seconds, holds for the look-up too.
    auto settings = plain_smtp("smtp.example.org", 587);
    settings.connect_timeout = net::SmtpSettings {}.connect_timeout;
    EXPECT_EQ(settings.connect_timeout, 10s);
    auto [sent, took] = timed([&] { return net::send_mail(settings, test_mail()); });
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "network error: Name look-up of smtp.example.org timed out after 10000 milliseconds");
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 13s);

    net::HttpRequest request;
    request.url = "https://peer.example.org/api/sync/info";
    request.options.connect_timeout = 1s;
    auto [reply, waited] = timed([&] { return net::send(request); });
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), request.url + ": Name look-up of peer.example.org timed out after 1000 milliseconds");
    EXPECT_LT(waited, 4s);

    done = true;
    silent.join();
    ::close(server);
    EXPECT_GT(queries.load(), 0) << "the resolver asked the silent server";
}
