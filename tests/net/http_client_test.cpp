// The outgoing HTTP client against real servers on loopback.
#include "net/http_client.h"

#include "fixtures/temp_db.h"
#include "net/servers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace hv;
using namespace std::chrono_literals;
using test::HttpStandIn;

namespace {

net::HttpRequest get(std::string url)
{
    net::HttpRequest request;
    request.url = std::move(url);
    return request;
}

test::StandInReply redirect_reply(std::string path, std::string location, int delay_ms = 0)
{
    test::StandInReply reply;
    reply.path = std::move(path);
    reply.status = 302;
    reply.headers = { { "Location", std::move(location) } };
    reply.delay_ms = delay_ms;
    return reply;
}

net::HttpRequest with(std::string method, std::string url, std::vector<net::Header> headers, std::string content_type)
{
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.content_type = std::move(content_type);
    return request;
}

} // namespace

TEST(HttpClient, PostsJsonAndReadsTheReply)
{
    HttpStandIn server;
    net::HttpRequest request;
    request.method = "POST";
    request.url = server.url("/echo");
    request.headers = { { "x-sync-token", "abc123def456" } };
    request.content_type = "application/json";
    request.body = R"({"version":"2","note":"Grüße"})";

    auto response = net::send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(response->url, request.url);
    EXPECT_EQ(response->redirected_from, "");
    EXPECT_EQ(response->http_version, 1);

    auto echo = nlohmann::json::parse(response->body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["body"], request.body);
    auto received = server.requests().at(0);
    EXPECT_EQ(received.header("x-sync-token"), "abc123def456");
    EXPECT_EQ(received.header("content-type"), "application/json");
    EXPECT_EQ(received.header("content-length"), std::to_string(request.body.size()));
    // No "Expect: 100-continue" stall, and a user agent of our own.
    EXPECT_EQ(received.header("expect"), std::nullopt);
    EXPECT_EQ(received.header("user-agent"), "Halvorn");
}

TEST(HttpClient, SendsEachMethodWithItsBody)
{
    struct Case {
        char const* method;
        std::string body;
        char const* content_type;
        std::string expected_body;
        std::optional<std::string> expected_content_type;
    };
    Case const cases[] = {
        { "GET", "", "", "", std::nullopt },
        { "DELETE", R"({"participants":["1"]})", "application/json", R"({"participants":["1"]})", "application/json" },
        { "PUT", "x=1", "application/x-www-form-urlencoded", "x=1", "application/x-www-form-urlencoded" },
        { "PATCH", "{}", "application/json", "{}", "application/json" },
        // An empty POST still says so; a body without a type gets none made up.
        { "POST", "", "", "", std::nullopt },
        { "POST", std::string("a\0b", 3), "", std::string("a\0b", 3), std::nullopt },
        { "HEAD", "", "", "", std::nullopt },
    };
    HttpStandIn server;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.method);
        server.clear_requests();
        net::HttpRequest request;
        request.method = c.method;
        request.url = server.url("/echo");
        request.body = c.body;
        request.content_type = c.content_type;
        auto response = net::send(request);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, 200);
        if (request.method == "HEAD") {
            EXPECT_EQ(response->body, "");
        }
        auto received = server.requests();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].method, c.method);
        EXPECT_EQ(received[0].body, c.expected_body);
        EXPECT_EQ(received[0].header("content-type"), c.expected_content_type);
    }
}

TEST(HttpClient, LargeBodiesGoOutWhole)
{
    HttpStandIn server;
    net::HttpRequest request;
    request.method = "POST";
    request.url = server.url("/status/204");
    request.content_type = "application/json";
    request.body = "[" + std::string(3 << 20, '7') + "]";
    auto response = net::send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 204);
    EXPECT_EQ(server.requests().at(0).body.size(), request.body.size());
}

TEST(HttpClient, SendsABodyFromAFileAndWritesTheReplyIntoOne)
{
    fixtures::TempDir dir;
    auto contents = [](std::string const& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    };
    auto upload = dir.file("upload.json");
    std::string const body = R"({"version":"2","note":"Gr\u00fc\u00dfe","big":")" + std::string(3 << 20, '7') + "\"}";
    std::ofstream(upload, std::ios::binary) << body;
    // A reply file that was there before, longer and readable by anyone.
    auto reply = dir.file("reply.json");
    std::ofstream(reply, std::ios::binary) << std::string(10 << 20, 'x');
    ::chmod(reply.c_str(), 0644);

    HttpStandIn server;
    auto request = with("POST", server.url("/echo"), { { "x-sync-token", "abc123def456" } }, "application/json");
    request.body_file = upload;
    request.reply_file = reply;
    auto response = net::send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "");
    auto received = server.requests().at(0);
    EXPECT_EQ(received.body, body);
    EXPECT_EQ(received.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(nlohmann::json::parse(contents(reply))["body"], body);
    struct stat info {};
    ASSERT_EQ(::stat(reply.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The reply's limit holds for a file as for memory.
    auto big = get(server.url("/big?bytes=100001"));
    big.options.max_response_bytes = 100000;
    big.reply_file = reply;
    auto over = net::send(big);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), big.url + ": response body exceeds the limit of 100000 bytes");

    struct Case {
        char const* why;
        std::string body_file;
        std::string reply_file;
        std::string error;
    };
    Case const cases[] = {
        { "no body file", dir.file("none.json"), "", "Failed to read " + dir.file("none.json") + ": No such file or directory" },
        { "no folder for the reply", upload, dir.file("none/reply.json"),
          "Failed to write " + dir.file("none/reply.json") + ": No such file or directory" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto failing = with("POST", server.url("/echo"), {}, "application/json");
        failing.body_file = c.body_file;
        failing.reply_file = c.reply_file;
        auto failed = net::send(failing);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), failing.url + ": " + c.error);
    }
}

TEST(HttpClient, ReturnsEveryStatusAndRequireSuccessWordsRefusals)
{
    struct Case {
        int status;
        bool success;
    };
    Case const cases[] = { { 200, true }, { 201, true }, { 204, true }, { 304, true }, { 399, true },
        { 400, false }, { 401, false }, { 413, false }, { 500, false } };
    HttpStandIn server;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.status);
        auto url = server.url("/status/" + std::to_string(c.status));
        auto response = net::send(get(url));
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, c.status);
        auto checked = net::require_success(std::move(response));
        EXPECT_EQ(checked.ok(), c.success);
        if (!c.success) {
            EXPECT_EQ(checked.error(), url + ": status code " + std::to_string(c.status));
        }
    }
}

TEST(HttpClient, FollowsRedirectsWithinTheOrigin)
{
    struct Case {
        char const* why;
        char const* method;
        int code;
        char const* then_method;
        bool body_kept;
    };
    Case const cases[] = {
        { "302 after GET", "GET", 302, "GET", false },
        { "301 after POST turns into GET", "POST", 301, "GET", false },
        { "302 after POST turns into GET", "POST", 302, "GET", false },
        { "303 after PUT turns into GET", "PUT", 303, "GET", false },
        { "307 repeats POST with its body", "POST", 307, "POST", true },
        { "308 repeats PUT with its body", "PUT", 308, "PUT", true },
        { "301 after DELETE keeps DELETE", "DELETE", 301, "DELETE", true },
    };
    HttpStandIn server;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        server.clear_requests();
        net::HttpRequest request;
        request.method = c.method;
        request.url = server.url("/redirect?code=" + std::to_string(c.code) + "&to=/echo");
        request.headers = { { "x-sync-token", "token-1" } };
        request.content_type = "application/json";
        request.body = R"({"a":1})";
        auto response = net::send(request);
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->url, server.url("/echo"));
        EXPECT_EQ(response->redirected_from, request.url);
        auto received = server.requests();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[1].method, c.then_method);
        EXPECT_EQ(received[1].body, c.body_kept ? request.body : "");
        EXPECT_EQ(received[1].header("x-sync-token"), "token-1");
    }
}

TEST(HttpClient, RefusalAfterARedirectNamesBothAddresses)
{
    HttpStandIn server;
    auto first = server.url("/redirect?to=/status/401");
    auto response = net::require_success(net::send(get(first)));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), server.url("/status/401") + ": status code 401 (redirected from " + first + ")");
}

TEST(HttpClient, NeverFollowsARedirectOutOfTheOrigin)
{
    HttpStandIn first;
    HttpStandIn other;
    HttpStandIn secure(HttpStandIn::Scheme::https);
    struct Case {
        char const* why;
        HttpStandIn* from;
        std::string target;
    };
    Case const cases[] = {
        { "another port", &first, other.url("/echo") },
        { "another host name for the same server", &first,
            "http://localhost:" + std::to_string(first.port()) + "/echo" },
        { "https down to http", &secure, other.url("/echo") },
        { "http up to https on another port", &first, secure.url("/echo") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        c.from->clear_requests();
        other.clear_requests();
        auto request = get(c.from->url("/redirect?to=" + c.target));
        request.headers = { { "x-sync-token", "secret-token" } };
        request.options.ca_file = test::loopback_certificates().ca_file;
        auto response = net::send(request);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error(),
            request.url + ": redirect to " + c.target
                + " refused: it leaves the scheme, host and port of the request");
        EXPECT_EQ(c.from->requests().size(), 1u);
        EXPECT_TRUE(other.requests().empty()) << "the token reached another server";
    }
}

TEST(HttpClient, StopsAfterTheRedirectLimit)
{
    HttpStandIn server;
    server.reply(redirect_reply("/loop", "/loop"));
    auto response = net::send(get(server.url("/loop")));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), server.url("/loop") + ": more than 5 redirects");
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST(HttpClient, CanReturnRedirectsUnfollowed)
{
    HttpStandIn server;
    auto request = get(server.url("/redirect?code=307&to=/echo"));
    request.options.redirects = net::Redirects::none;
    auto response = net::send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 307);
    EXPECT_EQ(response->header("location"), "/echo");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, GivesUpOnASlowServerAtTheTotalTimeout)
{
    HttpStandIn server;
    auto request = get(server.url("/slow?ms=5000"));
    request.options.total_timeout = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto response = net::send(request);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().rfind(request.url + ": Operation timed out after ", 0), 0u) << response.error();
    EXPECT_LT(took, 3s);
}

TEST(HttpClient, TheTotalTimeoutSpansRedirects)
{
    HttpStandIn server;
    server.reply(redirect_reply("/hop", "/hop2", 250));
    server.reply(redirect_reply("/hop2", "/hop", 250));
    auto request = get(server.url("/hop"));
    request.options.total_timeout = 600ms;
    request.options.max_redirects = 50;
    auto started = std::chrono::steady_clock::now();
    auto response = net::send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_NE(response.error().find("timed out"), std::string::npos) << response.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(HttpClient, RefusesReplyBodiesBeyondTheLimit)
{
    struct Case {
        char const* why;
        char const* query;
        bool ok;
    };
    Case const cases[] = {
        { "exactly the limit", "bytes=100000", true },
        { "beyond, with a length", "bytes=100001", false },
        { "beyond, chunked", "bytes=5000000&chunked=1", false },
    };
    HttpStandIn server;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto request = get(server.url(std::string("/big?") + c.query));
        request.options.max_response_bytes = 100000;
        auto response = net::send(request);
        ASSERT_EQ(response.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(response->body, std::string(100000, 'x'));
        } else {
            EXPECT_EQ(response.error(), request.url + ": response body exceeds the limit of 100000 bytes");
        }
    }
}

TEST(HttpClient, DescribesTransportFailuresAfterTheAddress)
{
    struct Case {
        char const* why;
        std::string url;
        char const* words;
    };
    auto port = std::to_string(test::free_port());
    Case const cases[] = {
        { "nothing listening", "http://127.0.0.1:" + port + "/api/sync/backup", "Couldn't connect to server" },
        { "no host (a blank peer address)", "/api/sync/backup", "" },
        { "no address at all", "", "" },
        { "a scheme that is not http", "ftp://127.0.0.1:" + port + "/", "not supported" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto response = net::send(get(c.url));
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().rfind(c.url + ": ", 0), 0u) << response.error();
        EXPECT_GT(response.error().size(), c.url.size() + 2);
        EXPECT_NE(response.error().find(c.words), std::string::npos) << response.error();
    }
}

TEST(HttpClient, KeepsCredentialsOfTheAddressOutOfErrors)
{
    HttpStandIn server;
    auto url = "http://backup:hunter2-secret@127.0.0.1:" + std::to_string(server.port()) + "/status/500";
    auto refused = net::require_success(net::send(get(url)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), server.url("/status/500") + ": status code 500");

    auto unreachable = net::send(get("http://backup:hunter2-secret@127.0.0.1:" + std::to_string(test::free_port()) + "/"));
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().find("hunter2"), std::string::npos) << unreachable.error();
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest)
{
    struct Case {
        char const* why;
        net::HttpRequest request;
        char const* message;
    };
    HttpStandIn server;
    auto url = server.url("/echo");
    Case const cases[] = {
        { "line break in a value", with("GET", url, { { "x-a", "1\r\nx-injected: 2" } }, ""),
            ": header \"x-a\" holds a line break" },
        { "line break in the content type", with("POST", url, {}, "text/plain\nx: y"),
            ": header \"Content-Type\" holds a line break" },
        { "colon in a name", with("GET", url, { { "x-a: b", "1" } }, ""), ": header name \"x-a: b\" is not valid" },
        { "space in the method", with("GE T", url, {}, ""), ": method \"GE T\" is not valid" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto response = net::send(c.request);
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error(), url + c.message);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, VerifiesTheServerCertificate)
{
    auto other_name = test::make_certificates({ "DNS:elsewhere.invalid" });
    HttpStandIn loopback(HttpStandIn::Scheme::https);
    HttpStandIn misnamed(HttpStandIn::Scheme::https, other_name);
    struct Case {
        char const* why;
        std::string url;
        std::string ca_file;
        char const* words; // empty: success
    };
    auto const& ca = test::loopback_certificates().ca_file;
    Case const cases[] = {
        { "trusted CA, address literal", loopback.url("/echo"), ca, "" },
        { "trusted CA, host name", "https://localhost:" + std::to_string(loopback.port()) + "/echo", ca, "" },
        { "unknown CA", loopback.url("/echo"), "", "SSL certificate problem" },
        { "certificate for another name", misnamed.url("/echo"), other_name.ca_file,
            "no alternative certificate subject name matches" },
        { "another CA given", loopback.url("/echo"), other_name.ca_file, "SSL certificate problem" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto request = get(c.url);
        request.options.ca_file = c.ca_file;
        auto response = net::send(request);
        if (std::string(c.words).empty()) {
            ASSERT_TRUE(response.ok()) << response.error();
            EXPECT_EQ(response->status, 200);
            continue;
        }
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().rfind(c.url + ": ", 0), 0u) << response.error();
        EXPECT_NE(response.error().find(c.words), std::string::npos) << response.error();
    }
}

TEST(HttpClient, SpeaksHttp2WhenAsked)
{
    HttpStandIn backend;
    test::Http2Front tls(backend, test::Http2Front::Mode::tls);
    test::Http2Front cleartext(backend, test::Http2Front::Mode::cleartext);
    HttpStandIn secure_http1(HttpStandIn::Scheme::https);
    struct Case {
        char const* why;
        std::string url;
        net::HttpVersion version;
        int expected; // 0: the request fails
    };
    Case const cases[] = {
        { "required, over TLS", tls.url("/3/device/abc"), net::HttpVersion::http2, 2 },
        { "offered by ALPN, taken by default", tls.url("/3/device/abc"), net::HttpVersion::automatic, 2 },
        { "HTTP/1.1 forced", tls.url("/3/device/abc"), net::HttpVersion::http1_1, 1 },
        { "required, cleartext with prior knowledge", cleartext.url("/3/device/abc"), net::HttpVersion::http2, 2 },
        { "required, but the server speaks only HTTP/1.1 over TLS", secure_http1.url("/status/200"),
            net::HttpVersion::http2, 0 },
    };
    test::StandInReply refusal;
    refusal.method = "POST";
    refusal.path = "/3/device/abc";
    refusal.status = 400;
    refusal.body = R"({"reason":"BadDeviceToken"})";
    refusal.headers = { { "apns-id", "42" } };
    backend.reply(refusal);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        net::HttpRequest request;
        request.method = "POST";
        request.url = c.url;
        request.headers = { { "authorization", "bearer provider-token" }, { "apns-topic", "org.example.app" } };
        request.content_type = "application/json";
        request.body = R"({"aps":{"alert":{"title":"t","body":"b"}}})";
        request.options.version = c.version;
        request.options.ca_file = test::loopback_certificates().ca_file;
        auto response = net::send(request);
        if (c.expected == 0) {
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(response.error(), c.url + ": the server did not agree to HTTP/2");
            continue;
        }
        ASSERT_TRUE(response.ok()) << response.error();
        EXPECT_EQ(response->http_version, c.expected);
        EXPECT_EQ(response->status, 400);
        EXPECT_EQ(response->body, R"({"reason":"BadDeviceToken"})");
        EXPECT_EQ(response->header("apns-id"), "42");
    }
    auto received = backend.requests();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].header("authorization"), "bearer provider-token");
    EXPECT_EQ(received[0].header("apns-topic"), "org.example.app");
    EXPECT_EQ(received[0].body, R"({"aps":{"alert":{"title":"t","body":"b"}}})");
}

TEST(HttpClient, WorksFromManyThreadsAtOnce)
{
    HttpStandIn server;
    std::vector<std::thread> threads;
    std::atomic<int> succeeded = 0;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                net::HttpRequest request;
                request.method = "POST";
                request.url = server.url("/echo");
                request.body = std::to_string(t * 100 + i);
                auto response = net::send(request);
                if (response.ok() && nlohmann::json::parse(response->body)["body"] == request.body)
                    ++succeeded;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(succeeded.load(), 32);
}

TEST(HttpClient, KnowsTheStandardReasonPhrases)
{
    EXPECT_EQ(net::reason_phrase(400), "Bad Request");
    EXPECT_EQ(net::reason_phrase(410), "Gone");
    EXPECT_EQ(net::reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(net::reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(net::reason_phrase(299), "");
}
