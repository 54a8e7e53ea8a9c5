// The HTTP server on loopback: routing over the wire, keep-alive, body
// limits and refusals, Expect, binding, and stopping.
#include "http/server.h"

#include "fixtures/gate.h"
#include "fixtures/temp_db.h"
#include "http/test_client.h"
#include "programs/program_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace hv;
using namespace hv::http;
using hv::fixtures::Gate;
using hv::test::ClientResponse;
using hv::test::TestConnection;
using hv::test::fetch;
using hv::test::request_text;

namespace {

ServerOptions loopback(ServerOptions options = {})
{
    options.address = "127.0.0.1";
    if (options.threads == 0)
        options.threads = 2;
    return options;
}

RunningServer start(Router router, ServerOptions options = {})
{
    auto server = start_server(std::move(router), loopback(options));
    if (!server.ok())
        throw std::runtime_error("server did not start: " + server.error());
    return std::move(server).value();
}

// Echoes what the handler saw, one fact per line.
Response echo(Request const& r)
{
    std::string out = r.method + " " + r.path + "\n";
    for (auto const& [k, v] : r.path_params)
        out += "param " + k + "=" + v + "\n";
    for (auto const& [k, v] : r.query_params)
        out += "query " + k + "=" + v + "\n";
    out += "peer " + r.peer_address + "\n";
    out += "token " + std::string(r.header("x-sync-token").value_or("-")) + "\n";
    out += "body " + std::to_string(r.body.size());
    return Response::text(200, out);
}

struct BodyRecord {
    std::size_t size = 0;
};

std::variant<BodyRecord, json::ReadError> read_body_record(std::string_view text)
{
    if (text.empty())
        return json::ReadError { json::ReadError::Kind::syntax, "EOF while parsing a value", 1, 0, {} };
    if (text.front() != '{')
        return json::ReadError { json::ReadError::Kind::data, "invalid type: sequence, expected struct BodyRecord", 1, 1, {} };
    return BodyRecord { text.size() };
}

Router test_router(std::atomic<int>* calls = nullptr)
{
    Router r;
    r.get("/api/web/capture/{session_id}", echo);
    r.post("/upload", [calls](Request const& q) {
        if (calls)
            ++*calls;
        return echo(q);
    });
    r.post("/big", echo, { .body_limit = 3 * 1024 * 1024 });
    r.route_json<BodyRecord>("POST", "/json", read_body_record, [calls](Request const&, BodyRecord record) {
        if (calls)
            ++*calls;
        return Response::json(200, "{\"size\":" + std::to_string(record.size) + "}");
    });
    return r;
}

} // namespace

TEST(HttpServer, ServesRoutesOverTheWire)
{
    auto server = start(test_router());
    auto port = server.port();
    ASSERT_NE(port, 0);

    auto r = fetch(port, "GET", "/api/web/capture/s%201?course_id=c+1&x=%41&course_id=2",
                   { { "X-Sync-Token", "abc" }, { "x-sync-token", "second" } });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    EXPECT_TRUE(r.header("Date"));
    EXPECT_EQ(r.body,
              "GET /api/web/capture/s%201\n"
              "param session_id=s 1\n"
              "query course_id=c 1\nquery x=A\nquery course_id=2\n"
              "peer 127.0.0.1\n"
              "token abc\n"
              "body 0");

    auto missing = fetch(port, "GET", "/api/web/nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    EXPECT_EQ(missing.header("Content-Length"), "0");
    EXPECT_FALSE(missing.header("Content-Type"));

    auto wrong = fetch(port, "DELETE", "/upload");
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.header("Allow"), "POST");

    auto head = fetch(port, "HEAD", "/api/web/capture/x");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_NE(head.header("Content-Length"), "0");

    auto preflight = fetch(port, "OPTIONS", "/upload",
                           { { "Origin", "http://other.example" }, { "Access-Control-Request-Method", "POST" } });
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "*");
}

TEST(HttpServer, KeepsConnectionsAliveAndAnswersPipelinedRequestsInOrder)
{
    auto server = start(test_router());
    TestConnection c(server.port());
    // Two requests in one write, the second with a body.
    ASSERT_TRUE(c.send(request_text("GET", "/api/web/capture/one") + request_text("POST", "/upload", {}, "12345")));
    auto first = c.read_response();
    auto second = c.read_response();
    EXPECT_NE(first.body.find("param session_id=one"), std::string::npos);
    EXPECT_NE(second.body.find("body 5"), std::string::npos);
    EXPECT_FALSE(first.header("Connection"));

    // A request split at awkward places still reads as one.
    auto text = request_text("POST", "/upload", { { "X-Sync-Token", "split" } }, "abcdef");
    for (std::size_t at = 0; at < text.size(); at += 7) {
        ASSERT_TRUE(c.send(text.substr(at, 7)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto third = c.read_response();
    EXPECT_NE(third.body.find("token split\nbody 6"), std::string::npos) << third.body;

    // Asking to close is honoured.
    ASSERT_TRUE(c.send(request_text("GET", "/api/web/capture/last", { { "Connection", "close" } })));
    auto last = c.read_response();
    EXPECT_EQ(last.header("Connection"), "close");
    EXPECT_TRUE(c.closed_by_server());
}

TEST(HttpServer, BodyLimitsAnswer413AndContentTypeComesFirst)
{
    std::atomic<int> calls = 0;
    auto server = start(test_router(&calls));
    auto port = server.port();
    std::string const at_limit(default_body_limit, 'x');
    std::string const over_limit(default_body_limit + 1, 'x');
    std::string const json_over_limit = "{" + std::string(default_body_limit, ' ') + "}";

    struct Case {
        char const* why;
        char const* path;
        char const* content_type;
        std::string const* body;
        int status;
        char const* answer;
    };
    Case const cases[] = {
        { "exactly the limit passes", "/upload", "text/plain", &at_limit, 200, nullptr },
        { "one byte more is refused", "/upload", "text/plain", &over_limit, 413,
          "Failed to buffer the request body: length limit exceeded" },
        { "a route may allow more", "/big", "text/plain", &over_limit, 200, nullptr },
        { "JSON route over the limit", "/json", "application/json", &json_over_limit, 413,
          "Failed to buffer the request body: length limit exceeded" },
        { "wrong content type wins over size", "/json", "text/plain", &json_over_limit, 415,
          "Expected request with `Content-Type: application/json`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        calls = 0;
        auto r = fetch(port, "POST", c.path, { { "Content-Type", c.content_type } }, *c.body);
        EXPECT_EQ(r.status, c.status);
        if (c.answer) {
            EXPECT_EQ(r.body, c.answer);
            EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(calls, 0);
        } else {
            EXPECT_NE(r.body.find("body " + std::to_string(c.body->size())), std::string::npos);
        }
    }

    // Without a length, the body is cut off as soon as it passes the limit.
    TestConnection chunked(port);
    std::string chunk(64 * 1024, 'y');
    std::string text = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t sent = 0; sent <= default_body_limit; sent += chunk.size())
        text += "10000\r\n" + chunk + "\r\n";
    text += "0\r\n\r\n";
    chunked.send(text);
    auto r = chunked.read_response();
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(calls, 0);

    // A chunked body within the limit arrives whole.
    TestConnection ok(port);
    ok.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_NE(ok.read_response().body.find("body 5"), std::string::npos);
}

TEST(HttpServer, JsonBodyRefusalsOverTheWire)
{
    std::atomic<int> calls = 0;
    auto server = start(test_router(&calls));
    struct Case {
        char const* why;
        char const* content_type;
        char const* body;
        int status;
        char const* answer;
    };
    Case const cases[] = {
        { "no content type", nullptr, "{}", 415, "Expected request with `Content-Type: application/json`" },
        { "not JSON text", "application/json", "", 400,
          "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0" },
        { "not the record", "application/vnd.api+json", "[]", 422,
          "Failed to deserialize the JSON body into the target type: invalid type: sequence, expected struct "
          "BodyRecord at line 1 column 1" },
        { "accepted", "application/json; charset=utf-8", "{ }", 200, "{\"size\":3}" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<Header> headers;
        if (c.content_type)
            headers.push_back({ "Content-Type", c.content_type });
        auto r = fetch(server.port(), "POST", "/json", headers, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.answer);
    }
    EXPECT_EQ(calls, 1);
}

TEST(HttpServer, ExpectContinueIsAnsweredBeforeTheBody)
{
    auto server = start(test_router());
    TestConnection c(server.port());
    c.send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    EXPECT_EQ(c.read_interim().status, 100);
    c.send("abcd");
    auto r = c.read_response();
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("body 4"), std::string::npos);

    // A body that would be refused gets the refusal instead of the go-ahead.
    TestConnection refused(server.port());
    refused.send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: "
                 + std::to_string(default_body_limit + 1) + "\r\n\r\n");
    EXPECT_EQ(refused.read_response().status, 413);
    EXPECT_TRUE(refused.closed_by_server());
}

TEST(HttpServer, MalformedRequestsAreRefusedAndClosed)
{
    auto server = start(test_router());
    struct Case {
        char const* why;
        std::string text;
        int status;
    };
    Case const cases[] = {
        { "not HTTP", "HELLO\r\n\r\n", 400 },
        { "bad header line", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400 },
        { "headers too large", "GET / HTTP/1.1\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n", 431 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        TestConnection conn(server.port());
        conn.send(c.text);
        EXPECT_EQ(conn.read_response().status, c.status);
        EXPECT_TRUE(conn.closed_by_server());
    }
}

TEST(HttpServer, IdleConnectionsAreClosed)
{
    auto server = start(test_router(), { .idle_timeout = std::chrono::milliseconds(200) });
    TestConnection silent(server.port());
    EXPECT_TRUE(silent.closed_by_server());

    // Headers that trickle in slower than the idle time allows in total.
    TestConnection slow(server.port());
    for (char ch : std::string("GET /api/web/capture/x HTTP/1.1\r\n")) {
        if (!slow.send(std::string(1, ch)))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(slow.closed_by_server());
}

TEST(HttpServer, ReportsAPortThatCannotBeBound)
{
    hv::test::HeldPort held;
    auto server = start_server(test_router(), loopback({ .port = held.port() }));
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error(), "Address already in use");

    // A port our own running server holds is refused the same way.
    auto first = start(test_router());
    auto second = start_server(test_router(), loopback({ .port = first.port() }));
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Address already in use");

    auto bad = start_server(test_router(), { .address = "not-an-address", .port = 0 });
    EXPECT_FALSE(bad.ok());
}

TEST(HttpServer, StopsAndStartsAgainOnTheSamePort)
{
    auto server = start(test_router());
    auto port = server.port();
    EXPECT_EQ(fetch(port, "GET", "/api/web/capture/a").status, 200);

    // An idle keep-alive connection must not hold the stop up.
    TestConnection idle(port);
    idle.send(request_text("GET", "/api/web/capture/b"));
    EXPECT_EQ(idle.read_response().status, 200);

    auto begun = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    EXPECT_TRUE(hv::test::connection_refused(port));
    EXPECT_TRUE(idle.closed_by_server());
    server.stop(); // a second stop does nothing

    auto again = start(test_router(), { .port = port });
    EXPECT_EQ(again.port(), port);
    EXPECT_EQ(fetch(port, "GET", "/api/web/capture/c").status, 200);
}

TEST(HttpServer, StopLetsTheRequestInProgressFinish)
{
    Gate gate;
    Router r;
    r.get("/slow", [&](Request const&) {
        gate.pass();
        return Response::text(200, "finished");
    });
    auto server = start(std::move(r));
    auto port = server.port();

    TestConnection c(port);
    c.send(request_text("GET", "/slow"));
    ASSERT_TRUE(gate.wait_arrived(1));
    auto stopping = std::async(std::launch::async, [&] { server.stop(); });
    // The listener closes before the stop waits for the handler.
    for (int i = 0; i < 200 && !hv::test::connection_refused(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(hv::test::connection_refused(port));
    gate.let_go();
    auto answer = c.read_response();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "finished");
    EXPECT_EQ(answer.header("Connection"), "close");
    stopping.get();
}

// Requests whose bytes have come when the stop begins but that the server
// has not read yet, because the one thread that moves the bytes is busy in
// a quick handler: on a connection accepted meanwhile (a push whose body is
// on its way) and on a kept connection. Both are answered, and then closed;
// a connection that has sent nothing is closed unanswered.
TEST(HttpServer, AStopAnswersRequestsThatCameBeforeItButWereNotReadYet)
{
    Gate gate;
    Router r;
    r.get("/hold", [&](Request const&) {
        gate.pass();
        return Response::text(200, "held");
    }, quick_route());
    r.get("/ping", [](Request const&) { return Response::text(200, "pong"); });
    r.post("/push", [](Request const& q) { return Response::text(200, std::to_string(q.body.size())); });
    auto server = start(std::move(r), { .threads = 1 });
    auto port = server.port();

    TestConnection kept(port);
    ASSERT_TRUE(kept.send(request_text("GET", "/ping")));
    ASSERT_EQ(kept.read_response().body, "pong");
    TestConnection silent(port);
    TestConnection holding(port);
    ASSERT_TRUE(holding.send(request_text("GET", "/hold")));
    ASSERT_TRUE(gate.wait_arrived(1));
    // The thread is held: these are accepted, or not even that, and unread.
    TestConnection pushing(port);
    std::string const body(20'000, 'b');
    ASSERT_TRUE(pushing.send(request_text("POST", "/push", { { "Content-Type", "application/json" } }, body)));
    ASSERT_TRUE(kept.send(request_text("GET", "/ping")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto stopping = std::async(std::launch::async, [&] { server.stop(); });
    for (int i = 0; i < 200 && !hv::test::connection_refused(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(hv::test::connection_refused(port));
    gate.let_go();
    EXPECT_EQ(holding.read_response().body, "held");
    auto pushed = pushing.read_response();
    EXPECT_EQ(pushed.status, 200);
    EXPECT_EQ(pushed.body, std::to_string(body.size()));
    EXPECT_EQ(pushed.header("Connection"), "close");
    auto again = kept.read_response();
    EXPECT_EQ(again.body, "pong");
    EXPECT_EQ(again.header("Connection"), "close");
    EXPECT_TRUE(silent.closed_without_answer());
    stopping.get();
}

TEST(HttpServer, ShutdownSignalStopsWhenFiredOrDropped)
{
    auto fired = start(test_router());
    auto fired_port = fired.port();
    auto signal = shutdown_signal(std::move(fired));
    auto copy = signal;
    copy();
    EXPECT_TRUE(hv::test::connection_refused(fired_port));
    signal(); // firing again has no effect

    std::uint16_t dropped_port = 0;
    {
        auto dropped = start(test_router());
        dropped_port = dropped.port();
        auto unfired = shutdown_signal(std::move(dropped));
        EXPECT_EQ(fetch(dropped_port, "GET", "/api/web/capture/x").status, 200);
    }
    EXPECT_TRUE(hv::test::connection_refused(dropped_port));
}

TEST(HttpServer, RunsHandlersInParallelOnItsThreads)
{
    // Each handler waits for the other to arrive: a server that ran them one
    // at a time would let both time out.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    Router r;
    r.get("/meet", [&](Request const&) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        bool met = cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; });
        return Response::empty(met ? 200 : 503);
    });
    r.get("/ping", [](Request const&) { return Response::text(200, "pong"); });
    auto server = start(std::move(r), { .threads = 2 });

    auto first = std::async(std::launch::async, [&] { return fetch(server.port(), "GET", "/meet").status; });
    auto second = std::async(std::launch::async, [&] { return fetch(server.port(), "GET", "/meet").status; });
    EXPECT_EQ(first.get(), 200);
    EXPECT_EQ(second.get(), 200);

    // Many keep-alive connections at once each get their own answers.
    std::vector<std::future<int>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::async(std::launch::async, [&] {
            TestConnection c(server.port());
            int ok = 0;
            for (int n = 0; n < 25; ++n) {
                c.send(request_text("GET", "/ping"));
                ok += c.read_response().body == "pong";
            }
            return ok;
        }));
    }
    for (auto& c : clients)
        EXPECT_EQ(c.get(), 25);
}

TEST(HttpServer, BodyLimitCanDependOnTheRequestHead)
{
    Router r;
    RouteOptions options;
    options.check_head = [](Request const& head) {
        HeadCheck decided;
        decided.body_limit = head.header("x-big") ? 100 : 10;
        if (head.header("x-refuse"))
            decided.answer = Response::text(403, "refused from the head");
        return decided;
    };
    r.post("/upload", echo, options);
    auto server = start(std::move(r));

    struct Case {
        char const* why;
        std::vector<Header> headers;
        std::size_t size;
        int status;
    };
    Case const cases[] = {
        { "small limit, at it", {}, 10, 200 },
        { "small limit, one over", {}, 11, 413 },
        { "the header raises it", { { "X-Big", "1" } }, 100, 200 },
        { "raised, one over", { { "X-Big", "1" } }, 101, 413 },
        { "answered from the head", { { "X-Refuse", "1" } }, 5, 403 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto answer = fetch(server.port(), "POST", "/upload", c.headers, std::string(c.size, 'x'));
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_NE(answer.body.find("body " + std::to_string(c.size)), std::string::npos);
        }
    }
}

TEST(HttpServer, BackgroundShutdownFreesThePortWhileEveryWorkerIsBusy)
{
    // The only worker waits in a handler for a lock the test holds, as a
    // handler waits for the Database lock held by whoever fires the signal.
    std::mutex held;
    std::unique_lock holding(held);
    std::promise<void> entered;
    Router r;
    r.get("/locked", [&](Request const&) {
        entered.set_value();
        std::lock_guard wait(held);
        return Response::text(200, "finished");
    });
    auto server = start(std::move(r), { .threads = 1 });
    auto port = server.port();
    auto signal = shutdown_signal(std::move(server));

    TestConnection c(port);
    c.send(request_text("GET", "/locked"));
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    signal();
    EXPECT_TRUE(hv::test::connection_refused(port));
    auto again = start(test_router(), { .port = port });
    EXPECT_EQ(fetch(port, "GET", "/api/web/capture/a").status, 200);

    // The fired stop is still waiting for that handler, as a program would
    // see it at its end.
    auto waited = std::async(std::launch::async, [] { wait_for_fired_stops(); });
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    holding.unlock();
    auto answer = c.read_response();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "finished");
    EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(HttpServer, HeaderNameWithABlankBeforeTheColonIsRefused)
{
    // Such a header frames the body for one parser and is unknown to the
    // next, the classic way to smuggle a request past a proxy.
    std::atomic<int> calls = 0;
    auto server = start(test_router(&calls));
    std::string const cases[] = {
        "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding : chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length : 2\r\n\r\nab",
        "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length\t: 2\r\n\r\nab",
    };
    for (auto const& text : cases) {
        SCOPED_TRACE(text);
        TestConnection conn(server.port());
        conn.send(text);
        EXPECT_EQ(conn.read_response().status, 400);
        EXPECT_TRUE(conn.closed_by_server());
    }
    EXPECT_EQ(calls, 0);
}

TEST(HttpServer, ARequestMustArriveWholeWithinItsTotalTime)
{
    // Every byte comes well within the idle time, but twenty bytes at a
    // thousand a second take 20 ms, not two seconds.
    auto server = start(test_router(), { .idle_timeout = std::chrono::milliseconds(400), .min_body_rate = 1000 });
    TestConnection slow(server.port());
    ASSERT_TRUE(slow.send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\n"));
    auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        if (!slow.send("x"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(slow.closed_without_answer());
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(1500));

    // A body that keeps its pace is served.
    auto r = fetch(server.port(), "POST", "/upload", {}, std::string(20, 'x'));
    EXPECT_EQ(r.status, 200);
}

// Sends a request and reads its answer's status; 0 when the connection was
// closed before one came.
int status_of(TestConnection& c, std::string const& path = "/api/web/capture/x")
{
    if (!c.send(request_text("GET", path)))
        return 0;
    try {
        return c.read_response().status;
    } catch (std::runtime_error const&) {
        return 0;
    }
}

TEST(HttpServer, CapsOpenConnectionsOverallAndPerAddress)
{
    auto server = start(test_router(), { .max_connections = 3, .max_connections_per_address = 2 });
    auto port = server.port();
    auto first = std::make_unique<TestConnection>(port);
    TestConnection second(port);
    EXPECT_EQ(status_of(*first), 200);
    EXPECT_EQ(status_of(second), 200);

    // A third from the same address is turned away at once.
    TestConnection third(port);
    auto refused = third.read_response();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Connection"), "close");
    EXPECT_TRUE(third.closed_by_server());

    // Another address may still open one, until the overall cap; past it,
    // the address holding the most gives up its longest idle connection.
    TestConnection other(port, "127.0.0.2");
    EXPECT_EQ(status_of(other), 200);
    TestConnection over(port, "127.0.0.3");
    EXPECT_EQ(status_of(over), 200);
    EXPECT_TRUE(first->closed_by_server());
    EXPECT_EQ(status_of(second), 200);

    // A closed connection frees its place.
    first.reset();
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        TestConnection again(port);
        status = status_of(again);
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200);
}

// With the table full of connections kept open, idle or holding back a
// refusal until its delay is over, each newcomer is served: the address
// holding the most gives up the connection it left spare longest, and the
// others keep theirs.
TEST(HttpServer, WhenFullTheAddressHoldingTheMostGivesUpASpareConnection)
{
    Router router = test_router();
    router.get("/refuse", [](Request const&) { return Response::empty(401).delayed_by(std::chrono::seconds(30)); });
    auto server = start(std::move(router),
        { .max_connections = 7, .max_connections_per_address = 7, .stop_timeout = std::chrono::milliseconds(200) });
    auto port = server.port();
    // Five from one address: three idle, then two refused and waiting out
    // their delay; one idle from each of two others.
    std::vector<std::unique_ptr<TestConnection>> many;
    for (int i = 0; i < 5; ++i) {
        many.push_back(std::make_unique<TestConnection>(port, "127.0.0.2"));
        if (i < 3) {
            EXPECT_EQ(status_of(*many.back()), 200);
        } else {
            ASSERT_TRUE(many.back()->send(request_text("GET", "/refuse")));
            // Spare in this order.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    TestConnection two(port, "127.0.0.3");
    EXPECT_EQ(status_of(two), 200);
    TestConnection three(port, "127.0.0.4");
    EXPECT_EQ(status_of(three), 200);

    // Four newcomers, each served: the first address gives up four, until
    // it holds no more than any other.
    std::vector<std::unique_ptr<TestConnection>> newcomers;
    for (int i = 0; i < 4; ++i) {
        newcomers.push_back(std::make_unique<TestConnection>(port, ("127.0.1." + std::to_string(i + 1)).c_str()));
        EXPECT_EQ(status_of(*newcomers.back()), 200) << "newcomer " << i;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(many[std::size_t(i)]->closed_by_server()) << "the fullest address's spare connection " << i;
    // The rest is kept, and served.
    for (auto* kept : { &two, &three, newcomers[0].get() })
        EXPECT_EQ(status_of(*kept), 200);
}

// A kept connection that serves another request is spare from its last
// answer: with the table full, the one left idle longest goes.
TEST(HttpServer, AConnectionUsedAgainIsSpareFromItsLastAnswer)
{
    auto server = start(test_router(),
        { .max_connections = 2, .max_connections_per_address = 2, .stop_timeout = std::chrono::milliseconds(200) });
    auto port = server.port();
    TestConnection first(port, "127.0.0.2");
    EXPECT_EQ(status_of(first), 200);
    TestConnection second(port, "127.0.0.2");
    EXPECT_EQ(status_of(second), 200);
    EXPECT_EQ(status_of(first), 200);

    TestConnection newcomer(port, "127.0.0.3");
    EXPECT_EQ(status_of(newcomer), 200);
    EXPECT_TRUE(second.closed_by_server());
    EXPECT_EQ(status_of(first), 200);
}

// The start of a request head that never ends.
std::string const endless_head = "GET /api/web/capture/x HTTP/1.1\r\nHost: x\r\nX-Slow: ";

// Whether a connection that stalled mid-head is still served: the rest of
// its head is answered.
bool finishes_its_head(TestConnection& c)
{
    if (!c.send("1\r\n\r\n"))
        return false;
    try {
        return c.read_response().status == 200;
    } catch (std::runtime_error const&) {
        return false;
    }
}

TEST(HttpServer, HeadsThatNeverEndHoldUpOnlyTheirOwnAddress)
{
    // Each address may keep four unfinished connections; its oldest go first.
    auto server = start(test_router(), { .max_connections = 1000, .max_connections_per_address = 32,
                                         .max_unfinished_per_address = 4 });
    auto port = server.port();

    // A kept-alive connection counts as unfinished again while the head of
    // its next request is coming in pieces.
    TestConnection kept(port, "127.0.0.12");
    EXPECT_EQ(status_of(kept), 200);
    ASSERT_TRUE(kept.send(endless_head));

    // Nine addresses with eight stalled connections each.
    std::vector<std::vector<std::unique_ptr<TestConnection>>> stalled(9);
    for (int a = 0; a < 9; ++a) {
        auto from = "127.0.0." + std::to_string(a + 2);
        for (int i = 0; i < 8; ++i) {
            stalled[a].push_back(std::make_unique<TestConnection>(port, from.c_str()));
            ASSERT_TRUE(stalled[a].back()->send(endless_head));
        }
    }
    std::vector<std::unique_ptr<TestConnection>> more_of_kept;
    for (int i = 0; i < 4; ++i) {
        more_of_kept.push_back(std::make_unique<TestConnection>(port, "127.0.0.12"));
        ASSERT_TRUE(more_of_kept.back()->send(endless_head));
    }

    // Others are served, from another address and from a stalling one.
    TestConnection elsewhere(port, "127.0.0.20");
    EXPECT_EQ(status_of(elsewhere), 200);
    TestConnection beside(port, "127.0.0.2");
    EXPECT_EQ(status_of(beside), 200);

    struct Case {
        char const* why;
        TestConnection* connection;
        bool served;
    };
    std::vector<Case> cases;
    for (int i = 0; i < 8; ++i)
        cases.push_back({ i < 4 ? "an address's oldest four went" : "its newest four stay", stalled[1][i].get(), i >= 4 });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.served)
            EXPECT_TRUE(finishes_its_head(*c.connection));
        else
            EXPECT_TRUE(c.connection->closed_without_answer());
    }
    // Of the five unfinished ones of the kept-alive connection's address, the
    // oldest went, whichever of them the server found stalled first.
    int served = finishes_its_head(kept);
    for (auto& c : more_of_kept)
        served += finishes_its_head(*c);
    EXPECT_EQ(served, 4);
}

TEST(HttpServer, UnderPressureTheOldestUnfinishedConnectionsGoFirst)
{
    Gate gate;
    auto router = test_router();
    router.get("/hold", [&](Request const&) {
        gate.pass();
        return Response::text(200, "held");
    });
    auto server = start(std::move(router), { .max_connections = 12, .max_connections_per_address = 12,
                                             .max_unfinished_per_address = 12 });
    auto port = server.port();

    // A request in progress and an idle kept-alive connection are finished.
    TestConnection busy(port, "127.0.0.2");
    ASSERT_TRUE(busy.send(request_text("GET", "/hold")));
    ASSERT_TRUE(gate.wait_arrived(1));
    TestConnection idle(port, "127.0.0.3");
    EXPECT_EQ(status_of(idle), 200);

    // Twelve stalled ones from four addresses: the cap of twelve is passed by
    // two, and the oldest two go.
    std::vector<std::unique_ptr<TestConnection>> stalled;
    for (int i = 0; i < 12; ++i) {
        auto from = "127.0.0." + std::to_string(4 + i % 4);
        stalled.push_back(std::make_unique<TestConnection>(port, from.c_str()));
        ASSERT_TRUE(stalled.back()->send(endless_head));
    }
    // A newcomer is served: the third oldest makes room for it.
    TestConnection newcomer(port, "127.0.0.9");
    EXPECT_EQ(status_of(newcomer), 200);

    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE("stalled connection " + std::to_string(i));
        if (i < 3)
            EXPECT_TRUE(stalled[i]->closed_without_answer());
        else
            EXPECT_TRUE(finishes_its_head(*stalled[i]));
    }
    gate.let_go();
    auto held = busy.read_response();
    EXPECT_EQ(held.status, 200);
    EXPECT_EQ(held.body, "held");
    EXPECT_EQ(status_of(idle), 200);
}

TEST(HttpServer, KeepsAcceptingWhenOutOfDescriptors)
{
    auto server = start(test_router(), { .threads = 1 });
    auto port = server.port();

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> hogs;
    for (int fd; (fd = ::dup(0)) >= 0;)
        hogs.push_back(fd);
    // One descriptor for the client; the server has none for its side.
    ::close(hogs.back());
    hogs.pop_back();

    int status = 0;
    {
        TestConnection pressed(port);
        // Answered (turned away) rather than left waiting in the queue.
        try {
            status = pressed.read_response().status;
        } catch (std::runtime_error const&) {
        }
    }
    for (int fd : hogs)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(status, 503);
    EXPECT_EQ(fetch(port, "GET", "/api/web/capture/x").status, 200);
}

TEST(HttpServer, StreamsFileAndGeneratedReplies)
{
    fixtures::TempDir dir;
    auto path = dir.file("big.bin");
    std::string bytes(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    std::ofstream(path, std::ios::binary) << bytes;

    Router r;
    r.get("/file", [&](Request const&) {
        auto reply = Response::file(200, "application/octet-stream", path);
        return reply ? std::move(*reply) : Response::empty(404);
    });
    r.get("/missing", [&](Request const&) {
        auto reply = Response::file(200, "application/octet-stream", dir.file("none"));
        return reply ? std::move(*reply) : Response::empty(404);
    });
    // Three pieces of unknown total length.
    r.get("/pieces", [](Request const&) {
        auto count = std::make_shared<int>(0);
        return Response::streamed(200, "text/plain", { std::nullopt, [count](std::span<char> out) -> std::optional<std::size_t> {
                                                          if (*count == 3)
                                                              return 0;
                                                          auto text = "piece " + std::to_string((*count)++) + ";";
                                                          std::copy(text.begin(), text.end(), out.begin());
                                                          return text.size();
                                                      } });
    });
    // Promises 100 bytes, fails after 10.
    r.get("/broken", [](Request const&) {
        auto sent = std::make_shared<bool>(false);
        return Response::streamed(200, "text/plain", { 100, [sent](std::span<char> out) -> std::optional<std::size_t> {
                                                          if (std::exchange(*sent, true))
                                                              return std::nullopt;
                                                          std::fill_n(out.begin(), 10, 'b');
                                                          return 10;
                                                      } });
    });
    auto server = start(std::move(r));
    auto port = server.port();

    TestConnection c(port);
    ASSERT_TRUE(c.send(request_text("GET", "/file")));
    auto whole = c.read_response();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_TRUE(whole.body == bytes);
    // The connection goes on after a streamed reply.
    ASSERT_TRUE(c.send(request_text("HEAD", "/file") + request_text("GET", "/pieces")));
    auto head = c.read_response(true);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(head.body, "");
    auto pieces = c.read_response();
    EXPECT_EQ(pieces.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(pieces.header("Content-Length"));
    EXPECT_EQ(pieces.body, "piece 0;piece 1;piece 2;");

    EXPECT_EQ(fetch(port, "GET", "/missing").status, 404);

    // A body that breaks off is cut, never passed off as whole.
    TestConnection cut(port);
    ASSERT_TRUE(cut.send(request_text("GET", "/broken")));
    EXPECT_THROW(cut.read_response(), std::runtime_error);
}

TEST(HttpServer, ReceivesABodyIntoAnOwnerOnlyFile)
{
    fixtures::TempDir dir;
    std::mutex m;
    std::vector<std::filesystem::path> seen;
    Router r;
    RouteOptions to_file;
    to_file.body_to_file = true;
    to_file.body_limit = 1024 * 1024;
    r.post("/push", [&](Request const& q) {
        std::lock_guard lock(m);
        seen.push_back(q.body_file);
        struct stat info {};
        if (q.body_file.empty() || ::stat(q.body_file.c_str(), &info) != 0)
            return Response::empty(500);
        std::ifstream in(q.body_file, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", info.st_mode & 0777);
        return Response::text(200, std::string(mode) + " " + std::to_string(q.body.size()) + " " + content);
    }, to_file);
    auto server = start(std::move(r), { .temp_dir = dir.path() });
    auto port = server.port();

    auto r1 = fetch(port, "POST", "/push", {}, "hello file");
    EXPECT_EQ(r1.status, 200);
    EXPECT_EQ(r1.body, "600 0 hello file");

    TestConnection chunked(port);
    chunked.send("POST /push HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.read_response().body, "600 0 abcde");

    // Over the limit: refused, and no file is left behind.
    EXPECT_EQ(fetch(port, "POST", "/push", {}, std::string(1024 * 1024 + 1, 'x')).status, 413);
    TestConnection cut(port);
    std::string text = "POST /push HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i)
        text += "10000\r\n" + std::string(0x10000, 'y') + "\r\n";
    cut.send(text);
    EXPECT_EQ(cut.read_response().status, 413);

    std::lock_guard lock(m);
    EXPECT_EQ(seen.size(), 2u);
    for (auto const& path : seen)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(HttpServer, AHandlerThatWaitsHoldsUpNoOtherConnection)
{
    // One thread moves every connection's bytes; handlers run on the work
    // pool (marked long work: on a pool of their own). While one handler of
    // each kind waits, other connections are still answered.
    std::promise<void> release;
    auto released = release.get_future().share();
    auto wait = [released](Request const&) {
        return Response::empty(released.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? 200 : 503);
    };
    RouteOptions long_work;
    long_work.long_work = true;
    Router r;
    r.get("/wait", wait);
    r.get("/export", wait, long_work);
    r.get("/ping", [](Request const&) { return Response::text(200, "pong"); });
    r.get("/page", [](Request const&) { return Response::text(200, "page"); }, quick_route());
    auto server = start(std::move(r), { .threads = 1, .work_threads = 2, .long_work_threads = 1 });

    TestConnection waiting(server.port());
    waiting.send(request_text("GET", "/wait"));
    TestConnection exporting(server.port());
    exporting.send(request_text("GET", "/export"));
    for (auto const* path : { "/ping", "/page", "/ping" })
        EXPECT_EQ(fetch(server.port(), "GET", path).status, 200) << path;
    release.set_value();
    EXPECT_EQ(waiting.read_response().status, 200);
    EXPECT_EQ(exporting.read_response().status, 200);
}

TEST(HttpServer, AQuickHandlerHandsWorkThatMayWaitToThePool)
{
    Gate gate;
    Router r;
    r.get("/read", [&](Request const&) {
        return Response::from_work_pool([&] {
            gate.pass();
            return Response::text(200, "read");
        });
    }, quick_route());
    r.get("/ping", [](Request const&) { return Response::text(200, "pong"); }, quick_route());
    // One thread moves every connection's bytes.
    auto server = start(std::move(r), { .threads = 1 });

    TestConnection waiting(server.port());
    ASSERT_TRUE(waiting.send(request_text("GET", "/read")));
    ASSERT_TRUE(gate.wait_arrived(1));
    EXPECT_EQ(fetch(server.port(), "GET", "/ping").body, "pong");
    gate.let_go();
    auto answer = waiting.read_response();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "read");
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    // The connection goes on as after any answer.
    ASSERT_TRUE(waiting.send(request_text("GET", "/ping")));
    EXPECT_EQ(waiting.read_response().body, "pong");
}

// ApacheBench speaks HTTP/1.0 and asks to keep its connection: it must be
// told it is kept, or it waits for the end of each answer.
TEST(HttpServer, AnHttp10ClientAskingToKeepItsConnectionIsToldItIsKept)
{
    auto server = start(test_router());
    auto url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/web/capture/x";
    auto ab = test::run_program({ "/usr/bin/ab", "-k", "-n", "50", "-c", "2", "-s", "20", url });
    EXPECT_EQ(ab.status, 0) << ab.errors;
    for (char const* line : { "Complete requests:      50", "Failed requests:        0", "Keep-Alive requests:    50" })
        EXPECT_NE(ab.output.find(line), std::string::npos) << line << "\n" << ab.output;
}

TEST(HttpServer, ADelayedAnswerWaitsOnATimerHoldingNoThread)
{
    // With one thread of each kind, a delayed refusal that held either would
    // keep the next request from being answered before it.
    std::atomic<int> answered = 0;
    Router r;
    r.get("/refuse", [](Request const&) { return Response::empty(401).delayed_by(std::chrono::seconds(2)); });
    r.get("/ping", [&](Request const&) {
        ++answered;
        return Response::text(200, "pong");
    });
    auto server = start(std::move(r), { .threads = 1, .work_threads = 1 });

    TestConnection refused(server.port());
    refused.send(request_text("GET", "/refuse") + request_text("GET", "/ping"));
    EXPECT_EQ(fetch(server.port(), "GET", "/ping").status, 200);
    EXPECT_EQ(answered, 1) << "the pipelined request waits for the delayed answer before it";
    EXPECT_EQ(refused.read_response().status, 401);
    EXPECT_EQ(refused.read_response().body, "pong");
}

TEST(HttpServer, ARequestBeyondTheWorkQueueIsAnswered503)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started = 0;
    Router r;
    r.get("/wait", [&, released](Request const&) {
        ++started;
        released.wait_for(std::chrono::seconds(10));
        return Response::empty(200);
    });
    auto server = start(std::move(r), { .threads = 1, .work_threads = 1, .work_queue_limit = 1 });

    TestConnection running(server.port());
    running.send(request_text("GET", "/wait"));
    while (started == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Of two more, one waits in the queue's one place and one is refused at
    // once; only then is the first let finish.
    TestConnection one(server.port());
    TestConnection other(server.port());
    one.send(request_text("GET", "/wait"));
    other.send(request_text("GET", "/wait"));
    auto first = std::async(std::launch::async, [&] { return one.read_response().status; });
    auto second = std::async(std::launch::async, [&] { return other.read_response().status; });
    auto ready = [](std::future<int>& f) { return f.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; };
    while (!ready(first) && !ready(second)) {
    }
    release.set_value();
    EXPECT_EQ(running.read_response().status, 200);
    std::multiset<int> statuses { first.get(), second.get() };
    EXPECT_EQ(statuses, (std::multiset<int> { 200, 503 }));
}

// A long-work route whose head check lets only requests with a proof in
// their head onto the long-work pool: those without it, however many and
// however slow, run on the ordinary pool and take no place there; those
// with it are served by address in turn, each address queueing alone.
TEST(HttpServer, LongWorkIsOnlyForProvenRequestsAndSharedByAddress)
{
    Gate unproven, proven;
    RouteOptions options;
    options.long_work = true;
    options.check_head = [](Request const& head) {
        HeadCheck decided;
        decided.long_work = head.header("x-proof").has_value();
        return decided;
    };
    Router router;
    router.get("/long", [&](Request const& q) {
        auto name = q.peer_address + " " + std::string(q.header("x-n").value_or(""));
        (q.header("x-proof") ? proven : unproven).pass(name);
        return Response::text(200, name);
    }, std::move(options));
    auto server = start(std::move(router), { .work_threads = 8, .long_work_threads = 1, .long_work_queue_limit = 2 });
    auto port = server.port();
    auto send = [&](char const* from, int n, bool proof) {
        auto c = std::make_unique<TestConnection>(port, from);
        std::vector<Header> headers { { "x-n", std::to_string(n) } };
        if (proof)
            headers.push_back({ "x-proof", "1" });
        EXPECT_TRUE(c->send(request_text("GET", "/long", headers)));
        return c;
    };

    // Six without the proof, all held at once on the ordinary pool.
    std::vector<std::unique_ptr<TestConnection>> held;
    for (int i = 0; i < 6; ++i)
        held.push_back(send("127.0.0.2", i, false));
    ASSERT_TRUE(unproven.wait_arrived(6));

    // One address's three with the proof: one runs, two wait in its queue,
    // a fourth finds the queue full; another address's waits in its own.
    std::vector<std::unique_ptr<TestConnection>> mine;
    mine.push_back(send("127.0.0.3", 1, true));
    ASSERT_TRUE(proven.wait_arrived(1));
    mine.push_back(send("127.0.0.3", 2, true));
    mine.push_back(send("127.0.0.3", 3, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto full = send("127.0.0.3", 4, true);
    EXPECT_EQ(full->read_response().status, 503);
    auto theirs = send("127.0.0.4", 1, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    proven.let_go();
    for (auto* c : { mine[0].get(), mine[1].get(), mine[2].get(), theirs.get() })
        EXPECT_EQ(c->read_response().status, 200);
    auto order = proven.arrived();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], "127.0.0.3 1");
    auto at = [&](std::string const& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    EXPECT_LT(at("127.0.0.4 1"), at("127.0.0.3 3")) << "the other address is served before the first's last";

    unproven.let_go();
    for (auto& c : held)
        EXPECT_EQ(c->read_response().status, 200);
}
