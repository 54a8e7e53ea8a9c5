// The heads the server writes: how each kind of answer is framed, for the
// cases a client of the running server rarely meets (bodiless statuses, a
// body of unknown length to an HTTP/1.0 client, HEAD for a stream), and the
// pieces of a streamed answer as they go out after its head.
#include "http/head_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

TEST(HeadWriter, FramesEachChunkInPlace)
{
    struct Case {
        char const* why;
        std::size_t size;
        // The size line; the piece and a line end follow it.
        char const* line;
    };
    Case const cases[] = {
        { "an empty piece is the last chunk, with no trailer", 0, "0\r\n" },
        { "one byte", 1, "1\r\n" },
        { "sizes are in hex, in small letters", 10, "a\r\n" },
        { "the most one hex digit tells", 15, "f\r\n" },
        { "a digit more", 16, "10\r\n" },
        { "a whole piece of a stream", 64 * 1024, "10000\r\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::string piece(c.size, 'x');
        std::vector<char> buffer(chunk_line_room + c.size + chunk_end_room, '?');
        std::copy(piece.begin(), piece.end(), buffer.begin() + chunk_line_room);
        auto chunk = frame_chunk(buffer, c.size);
        EXPECT_EQ(std::string(chunk), c.line + piece + "\r\n");
        // The chunk ends where the buffer does: the line went into the room in front.
        EXPECT_EQ(chunk.data() + chunk.size(), buffer.data() + buffer.size());
    }
}

TEST(HeadWriter, SendsAStreamAsItsHeadPromised)
{
    struct Case {
        char const* why;
        // The stream's length, when told before it is sent.
        std::optional<std::uint64_t> size;
        bool head;
        bool http10;
        // What the source gives, call by call: "" at its end, nullptr when
        // it fails; asked for more, it throws.
        std::vector<char const*> pieces;
        // The bytes of each piece that goes out, and whether the answer is
        // then cut instead of ending.
        std::vector<std::string> sent;
        bool cut;
        bool close;
    };
    std::string const too_large(64 * 1024 + 1, 'x');
    Case const cases[] = {
        { "no length: chunks, then the last", std::nullopt, false, false, { "ab", "cde", "" },
          { "2\r\nab\r\n", "3\r\ncde\r\n", "0\r\n\r\n" }, false, false },
        { "the length told: the pieces as they are", 5, false, false, { "ab", "cde", "" }, { "ab", "cde" }, false,
          false },
        { "HTTP/1.0 without a length: as they are, until the close", std::nullopt, false, true, { "ab", "" },
          { "ab" }, false, true },
        { "HEAD reads nothing of the stream", 5, true, false, {}, {}, false, false },
        { "more than the length told is cut", 5, false, false, { "abc", "def" }, { "abc" }, true, false },
        { "less than the length told is cut", 5, false, false, { "abc", "" }, { "abc" }, true, false },
        { "a source that fails is cut", std::nullopt, false, false, { "ab", nullptr }, { "2\r\nab\r\n" }, true,
          false },
        { "and one that throws", std::nullopt, false, false, { "ab" }, { "2\r\nab\r\n" }, true, false },
        { "a piece larger than asked for is cut", std::nullopt, false, false, { too_large.c_str() }, {}, true,
          false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto calls = std::make_shared<std::size_t>(0);
        auto pieces = c.pieces;
        BodySource source { c.size, [calls, pieces](std::span<char> out) -> std::optional<std::size_t> {
            if (*calls == pieces.size())
                throw std::runtime_error("asked past the end");
            char const* piece = pieces[(*calls)++];
            if (!piece)
                return std::nullopt;
            std::string_view bytes(piece);
            std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
            return bytes.size();
        } };
        OutgoingAnswer out;
        begin_answer(out, Response::streamed(200, "text/plain", std::move(source)), c.head, c.http10, false);
        EXPECT_TRUE(out.body.empty());
        EXPECT_EQ(out.close, c.close);
        std::vector<std::string> sent;
        std::optional<std::string_view> piece;
        while ((piece = next_piece(out)) && !piece->empty())
            sent.emplace_back(*piece);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(!piece, c.cut);
        // The source is let go of once it is done with, either way.
        EXPECT_FALSE(out.stream);
    }
}
