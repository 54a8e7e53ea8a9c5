// The heads the server writes: how each kind of answer is framed, for the
// cases a client of the running server rarely meets (bodiless statuses, a
// body of unknown length to an HTTP/1.0 client, HEAD for a stream).
#include "http/head_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace hv::http;

TEST(HeadWriter, FramesEachKindOfAnswer)
{
    struct Case {
        char const* why;
        int status;
        std::optional<std::uint64_t> length;
        bool head;
        bool http10;
        bool close;
        // The head with its Date line left out, and whether a body follows.
        char const* expected;
        bool body;
    };
    Case const cases[] = {
        { "a body of known length", 200, 5, false, false, false,
          "HTTP/1.1 200 OK\r\nX-A: b\r\nContent-Length: 5\r\n\r\n", true },
        { "HEAD tells the length and sends no body", 200, 5, true, false, false,
          "HTTP/1.1 200 OK\r\nX-A: b\r\nContent-Length: 5\r\n\r\n", false },
        { "no length for a status that never has a body", 204, 0, false, false, false,
          "HTTP/1.1 204 No Content\r\nX-A: b\r\n\r\n", false },
        { "nor for 304, even from a stream of known length", 304, 40, false, false, false,
          "HTTP/1.1 304 Not Modified\r\nX-A: b\r\n\r\n", false },
        { "a stream of unknown length goes in chunks", 200, std::nullopt, false, false, false,
          "HTTP/1.1 200 OK\r\nX-A: b\r\nTransfer-Encoding: chunked\r\n\r\n", true },
        { "and to HTTP/1.0 ends with the connection", 200, std::nullopt, false, true, false,
          "HTTP/1.1 200 OK\r\nX-A: b\r\nConnection: close\r\n\r\n", true },
        { "HEAD for it neither chunks nor closes", 200, std::nullopt, true, false, false,
          "HTTP/1.1 200 OK\r\nX-A: b\r\n\r\n", false },
        { "HTTP/1.0 is told its connection is kept", 200, 0, false, true, false,
          "HTTP/1.1 200 OK\r\nX-A: b\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n", true },
        { "a closing answer says so, whatever the version", 400, 0, false, true, true,
          "HTTP/1.1 400 Bad Request\r\nX-A: b\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true },
        { "an unknown status still has a reason phrase", 299, 0, false, false, false,
          "HTTP/1.1 299 Unknown\r\nX-A: b\r\nContent-Length: 0\r\n\r\n", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Response response;
        response.status = c.status;
        response.headers.push_back({ "X-A", "b" });
        auto framing = frame_answer(c.status, c.length, c.head, c.http10, c.close);
        EXPECT_EQ(framing.body, c.body);
        std::string head;
        write_head(head, response, framing);
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
        auto date = head.find("\r\nDate: ");
        ASSERT_NE(date, std::string::npos) << head;
        auto value = head.substr(date + 8, 31);
        EXPECT_EQ(value.size(), 31u);
        EXPECT_EQ(value.substr(3, 2), ", ") << value;
        EXPECT_EQ(value.substr(25), " GMT\r\n") << value;
        head.erase(date + 2, std::string("Date: ").size() + value.size());
        EXPECT_EQ(head, c.expected);
    }
}
