// Request framing over the wire: one table of raw requests, each with the
// answers it must get and whether its connection stays usable after them.
// Where the client's bytes could be taken for other requests than they are,
// the answer is a refusal and the connection closes; a body that smuggles a
// request is never answered as one.
#include "http/framing.h"
#include "http/server.h"

#include "http/test_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

using namespace hv;
using namespace hv::http;
using hv::test::TestConnection;

namespace {

// A request that ends a connection's input well: its answer shows the
// connection is still in step with the client.
std::string const next = "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n";
// What a body tries to slip past as a request of its own.
std::string const smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

// The body goes out as given: no chunk lines are added and no Content-Length is sent, so a case
// writes its own chunks, as in "2\r\n{}\r\n0\r\n\r\n". Where the body is a bare request, a server
// that took the POST to have no body would answer it next.
std::string post(std::string_view codings, std::string_view body)
{
    return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + std::string(codings) + "\r\n\r\n"
        + std::string(body);
}

// Each field must bring its own CRLF, since the one added here is the empty line that ends the
// head. Host is not added either, so a case that needs it passes it.
std::string with_fields(std::string_view fields, std::string_view body = {})
{
    return "POST /echo HTTP/1.1\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

} // namespace

TEST(HttpFraming, EachRawRequestGetsItsAnswersAndKeepsOrClosesItsConnection)
{
    // The handler below counts on a server thread while this thread reads the total at the end, so
    // the counter is atomic.
    std::atomic<int> smuggled_calls = 0;
    Router r;
    auto echo = [](Request const& q) {
        return Response::text(200, q.method + " " + q.path + " body=" + std::to_string(q.body.size()));
    };
    r.get("/echo", echo);
    r.post("/echo", echo);
    r.get("/item/{id}", echo);
    // The route exists so that a smuggled request is counted when it gets through; without it the
    // router would answer 404 and the count would stay 0.
    r.get("/smuggled", [&](Request const&) {
        ++smuggled_calls;
        return Response::empty(200);
    });
    ServerOptions options;
    options.address = "127.0.0.1";
    options.threads = 2;
    // The server is declared after smuggled_calls and so is destroyed before it. One of its
    // handlers holds the counter by reference, so the order of the two matters.
    auto server = start_server(std::move(r), options);
    ASSERT_TRUE(server.ok()) << server.error();

    struct Case {
        char const* why;
        std::string bytes;
        // The answers in order; 100 is an interim one.
        std::vector<int> statuses;
        bool stays_open;
        // Tells the client that the answers carry no body, whatever their Content-Length says. It
        // holds for the whole case, so a HEAD cannot share a case with a GET.
        bool head = false;
        // The Connection header of the last answer; none: "close" when the
        // connection closes, else no such header.
        char const* connection = nullptr;
    };
    // A refusal that closes is the last status of its case even where `next` follows in the bytes:
    // what stands behind it gets no answer. Take the lengths 2 and 3 over "{}x": by the first, the
    // next request begins at "x", by the second at "GET", so the answer is 400 and the connection
    // closes. The path parameter %FF%FE differs: the end of that request is known and its content
    // alone is refused, so the connection goes on and `next` gets its 200.
    Case const cases[] = {
        // Transfer codings: only chunked, and only last, frames a body.
        { "a coding that is not chunked", post("xchunked", smuggled), { 400 }, false },
        { "chunked, then another coding", post("chunked, gzip", smuggled), { 400 }, false },
        { "gzip alone", post("gzip", smuggled), { 400 }, false },
        { "identity", post("identity", smuggled), { 400 }, false },
        { "an empty coding list", post("", smuggled), { 400 }, false },
        { "chunked applied twice", post("chunked, chunked", "0\r\n\r\n" + smuggled), { 400 }, false },
        { "chunked over two fields", with_fields("Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
                                                 "0\r\n\r\n"),
          { 400 }, false },
        { "a coding this server does not undo before chunked", post("gzip, chunked", "0\r\n\r\n" + smuggled), { 501 },
          false },
        { "chunked in another letter case", post("Chunked", "2\r\n{}\r\n0\r\n\r\n") + next, { 200, 200 }, true },
        { "chunked in HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", { 400 }, false },
        // Content-Length.
        { "two equal lengths", with_fields("Host: x\r\nContent-Length: 2\r\nContent-Length: 2\r\n", "{}") + next, { 400 },
          false },
        { "two different lengths", with_fields("Host: x\r\nContent-Length: 2\r\nContent-Length: 3\r\n", "{}x") + next,
          { 400 }, false },
        { "a length given as a list", with_fields("Host: x\r\nContent-Length: 2, 2\r\n", "{}") + next, { 400 }, false },
        { "a length with a sign", with_fields("Host: x\r\nContent-Length: +2\r\n", "{}") + next, { 400 }, false },
        { "a length beside chunked",
          with_fields("Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + smuggled), { 400 },
          false },
        { "chunked beside a length",
          with_fields("Host: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n" + smuggled), { 400 },
          false },
        { "a length and a body", with_fields("Host: x\r\nContent-Length: 2\r\n", "{}") + next, { 200, 200 }, true },
        // Host.
        { "HTTP/1.1 without Host", "GET /echo HTTP/1.1\r\n\r\n", { 400 }, false },
        { "two Host fields", "GET /echo HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", { 400 }, false },
        { "a Host that is no host", "GET /echo HTTP/1.1\r\nHost: a b\r\n\r\n", { 400 }, false },
        { "HTTP/1.0 needs no Host", "GET /echo HTTP/1.0\r\n\r\n", { 200 }, false },
        // HTTP/1.0 closes after each answer unless both sides say otherwise.
        { "HTTP/1.0 asking to keep alive", "GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", { 200 }, true, false,
          "keep-alive" },
        { "HTTP/1.0 kept alive twice", "GET /echo HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
                                       "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\n{}",
          { 200, 200 }, true, false, "keep-alive" },
        { "HTTP/1.0 asking to keep alive, then not", "GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                                     "GET /echo HTTP/1.0\r\n\r\n",
          { 200, 200 }, false },
        // Versions and the request line.
        { "a later HTTP/1 minor version is read as 1.1", "GET /echo HTTP/1.2\r\nHost: x\r\n\r\n" + next, { 200, 200 },
          true },
        { "HTTP/2 in a request line", "GET /echo HTTP/2.0\r\nHost: x\r\n\r\n", { 505 }, false },
        { "a version of two digits", "GET /echo HTTP/1.10\r\nHost: x\r\n\r\n", { 400 }, false },
        { "empty lines before the request", "\r\n\r\n" + next, { 200 }, true },
        { "a bare line feed before the request", "\n" + next, { 200 }, true },
        { "the asterisk form outside OPTIONS", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", { 400 }, false },
        { "the absolute form", "GET http://x/echo HTTP/1.1\r\nHost: x\r\n\r\n" + next, { 200, 200 }, true },
        { "the absolute form still needs Host", "GET http://x/echo HTTP/1.1\r\n\r\n" + next, { 400 }, false },
        // Field lines.
        { "a field folded onto the line before", "GET /echo HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n" + next, { 400 },
          false },
        { "a blank before the first field", "GET /echo HTTP/1.1\r\n Host: x\r\n\r\n", { 400 }, false },
        { "bare line feeds ending the lines", "GET /echo HTTP/1.1\nHost: x\n\n" + next, { 400 }, false },
        { "a TE field is only a preference", "GET /echo HTTP/1.1\r\nHost: x\r\nTE: trailers\r\n\r\n" + next, { 200, 200 },
          true },
        // Chunked bodies.
        { "chunk extensions", post("chunked", "2;name=val\r\n{}\r\n1;q=\"a b\"\r\nx\r\n0\r\n\r\n") + next, { 200, 200 },
          true },
        { "a chunk line ended by a bare line feed", post("chunked", "2;x\n{}\r\n0\r\n\r\n" + smuggled), { 400 }, false },
        { "chunk data longer than its size", post("chunked", "2\r\n{}XX0\r\n\r\n" + smuggled), { 400 }, false },
        { "trailer fields", post("chunked", "2\r\n{}\r\n0\r\nX-Trailer: v\r\n\r\n") + next, { 200, 200 }, true },
        // Several requests on one connection.
        { "pipelined requests", next + next + next, { 200, 200, 200 }, true },
        { "Expect: 100-continue", with_fields("Host: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n", "{}") + next,
          { 100, 200, 200 }, true },
        { "HEAD", "HEAD /echo HTTP/1.1\r\nHost: x\r\n\r\n", { 200 }, true, true },
        { "Connection: close", "GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + next, { 200 }, false },
        { "a path parameter that is not UTF-8", "GET /item/%FF%FE HTTP/1.1\r\nHost: x\r\n\r\n" + next, { 400, 200 },
          true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        TestConnection conn(server->port());
        conn.send(c.bytes);
        // Overwritten by each answer, so the last one's header is compared. Where HTTP/1.0 asks to
        // keep alive and then does not, the first "keep-alive" is dropped and the "close" of the
        // second answer remains.
        std::optional<std::string> connection;
        for (auto status : c.statuses) {
            auto answer = status == 100 ? conn.read_interim() : conn.read_response(c.head);
            EXPECT_EQ(answer.status, status);
            connection = answer.header("Connection");
        }
        // An empty optional means that the header must be absent, which is not the same as present
        // and empty.
        auto expected = c.connection ? std::optional<std::string>(c.connection)
                      : c.stays_open   ? std::nullopt
                                       : std::optional<std::string>("close");
        EXPECT_EQ(connection, expected);
        if (c.stays_open) {
            // Bytes left over from an earlier body would be parsed in front of this request, so a
            // 200 with exactly the text below shows that the server consumed all that the case
            // sent.
            conn.send(next);
            auto answer = conn.read_response();
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, "GET /echo body=0");
        } else {
            EXPECT_TRUE(conn.closed_by_server());
        }
    }
    // Checked on the count rather than on the answers: a smuggled request whose answer was not
    // read still shows here.
    EXPECT_EQ(smuggled_calls, 0);
}

TEST(HttpFraming, AHeadIsFoundAcrossReadsAndCheckedAsBytes)
{
    // The empty line that ends a head may arrive split over two reads.
    std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody";
    for (std::size_t cut = 0; cut < head.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto found = head_length(std::string_view(head).substr(0, cut));
        if (cut < 27) {
            EXPECT_FALSE(found);
            // The second argument is how many bytes were there at the last look. The search has to
            // step back from it: after a cut of 26 what remains is "\nbody", while the CRLF CRLF
            // that ends the head began at 23.
            EXPECT_EQ(head_length(head, cut), 27u);
        } else {
            EXPECT_EQ(found, 27u);
        }
    }
    EXPECT_EQ(leading_empty_lines("\r\n\n\r\nGET"), 5u);
    // The lone carriage return is not counted, since its line feed may still be on the way; the
    // complete CRLF before it gives 2.
    EXPECT_EQ(leading_empty_lines("\r\n\r"), 2u);

    // A later minor version is mended in place.
    std::string later = "GET / HTTP/1.7\r\nHost: x\r\n\r\n";
    EXPECT_EQ(check_head_bytes(later), std::nullopt);
    // One digit changes, 7 to 1, so the text keeps its length and a head length found earlier
    // still holds.
    EXPECT_EQ(later, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
}
