// The strict JSON reader: number kinds, strings, refusals with their place,
// the nesting budget, repeated keys, byte sources and the cursor itself.
#include "json/reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace hv;
using hv::json::Value;

namespace {

// Hands out its text a few bytes at a time, then optionally fails.
class PieceSource final : public json::ByteSource {
public:
    // The source owns its text, but borrows the failure message, which must outlive it. A piece of
    // 0 would make the first read return 0 bytes, which is also how the end of the text is
    // reported.
    PieceSource(std::string text, std::size_t piece, char const* failure = nullptr)
        : m_text(std::move(text))
        , m_piece(piece)
        , m_failure(failure)
    {
    }
    // Five bytes in pieces of 2 arrive as 2, 2 and 1. The read after that gives the failure if one
    // was set, otherwise 0 for the end.
    Result<std::size_t> read(char* into, std::size_t room) override
    {
        // The failure waits until the text is used up, so the reader has been offered all the
        // bytes before it and the expected column can be counted from the text alone.
        if (m_at == m_text.size() && m_failure)
            return Error { m_failure, ErrorKind::refused };
        // The smallest of three limits wins: the caller's room, the piece size and what is left.
        // Once nothing is left this is 0, and m_at stays at the end on further calls.
        std::size_t n = std::min({ room, m_piece, m_text.size() - m_at });
        m_text.copy(into, n, m_at);
        m_at += n;
        return n;
    }

private:
    std::string m_text;
    std::size_t m_piece;
    char const* m_failure;
    std::size_t m_at = 0;
};

// Drives the cursor by hand in the order a whole document needs: begin, one value, then finish,
// which refuses anything but whitespace behind it. The tests compare its errors with those of
// json::parse, so the message for empty input must match too.
Result<Value> parse_in_pieces(std::string const& text, std::size_t piece, char const* failure = nullptr)
{
    PieceSource source(text, piece, failure);
    json::Reader reader(source);
    Value value;
    // A source may fail before the first value. The reader keeps its first failure, so this
    // end-of-input message does not replace the source's own text, as the "before the document"
    // row expects.
    if (reader.begin() == json::Reader::end_of_input)
        reader.fail(json::ReadError::Kind::syntax, "EOF while parsing a value", json::Reader::At::looked_at);
    else if (reader.read_value(value))
        reader.finish();
    // Asking the reader once at the end covers all the steps above, whichever of them failed, so
    // their return values are needed just to decide whether to go on.
    if (reader.failed())
        return Error { reader.failure().text(), ErrorKind::refused };
    return value;
}

// A success is turned into text as well, so a broken document that was accepted shows up in the
// mismatch as "(read: ...)" with the value it produced.
std::string error_of(Result<Value> const& r)
{
    return r.ok() ? "(read: " + r.value().dump() + ")" : r.error();
}

} // namespace

TEST(JsonRead, KeepsNumberKindsApart)
{
    using Kind = Value::value_t;
    constexpr double max_double = std::numeric_limits<double>::max();
    struct Case { char const* text; Kind kind; double as_double; };
    // A plain whole number is unsigned when it has no minus and signed when it has one. A point or
    // an exponent makes it a float even if the result is whole: 1E+2 is the float 100. The 64-bit
    // limits appear with their neighbours one step beyond, which switch to float.
    Case const cases[] = {
        { "0", Kind::number_unsigned, 0 },
        { "5", Kind::number_unsigned, 5 },
        { "18446744073709551615", Kind::number_unsigned, 18446744073709551615.0 },
        { "-5", Kind::number_integer, -5 },
        { "-9223372036854775808", Kind::number_integer, -9223372036854775808.0 },
        { "5.0", Kind::number_float, 5 },
        { "1e3", Kind::number_float, 1000 },
        { "1E+2", Kind::number_float, 100 },
        { "2.5e-1", Kind::number_float, 0.25 },
        { "-0.0", Kind::number_float, -0.0 },
        // Whole numbers beyond 64 bits are floats, never wrapped.
        { "18446744073709551616", Kind::number_float, 18446744073709551616.0 },
        { "-9223372036854775809", Kind::number_float, -9223372036854775809.0 },
        { "123456789012345678901234567890", Kind::number_float, 1.2345678901234568e29 },
        { "1.7976931348623157e308", Kind::number_float, max_double },
        { "5e-324", Kind::number_float, 5e-324 },
        // Too small to hold: zero with its sign, as a float.
        { "1e-400", Kind::number_float, 0.0 },
        { "-1e-400", Kind::number_float, -0.0 },
        { "0e99999999999999999999", Kind::number_float, 0.0 },
        { "0.1", Kind::number_float, 0.1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = json::parse(c.text);
        ASSERT_TRUE(r.ok()) << r.error();
        // The kind is checked apart from the number, since get<double>() converts: 5 and 5.0 would
        // both pass as 5.
        EXPECT_EQ(r->type(), c.kind);
        EXPECT_EQ(r->get<double>(), c.as_double);
        // -0.0 and 0.0 compare equal, so the sign of a zero, as in -1e-400, needs a check of its
        // own.
        EXPECT_EQ(std::signbit(r->get<double>()), std::signbit(c.as_double));
    }
    // As doubles, 18446744073709551615 and 18446744073709551616 round to the same number, so the
    // table cannot show that the last digit survived. Reading the limits back as integers does.
    EXPECT_EQ(json::parse("18446744073709551615")->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(json::parse("-9223372036854775808")->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
}

// Without a point or an exponent, -0 would fall under the rule for negative whole numbers. An
// integer has no negative zero, so the float kind is what preserves the sign.
TEST(JsonRead, NegativeZeroIsAFloat)
{
    auto r = json::parse("-0");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_number_float());
    EXPECT_TRUE(std::signbit(r->get<double>()));
}

TEST(JsonRead, DecodesStrings)
{
    // The decoded text is a std::string because one row holds a NUL: a C string would end after
    // "a" and compare one byte instead of three.
    struct Case { char const* why; char const* text; std::string decoded; };
    // Raw literals pass their backslashes on to the parser. For the surrogate pair, 0xD83D gives
    // 0x3D * 0x400 = 0xF400 and 0xDE00 gives 0x200; added to 0x10000 that is U+1F600, four bytes
    // in UTF-8.
    Case const cases[] = {
        { "short escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t" },
        { "unicode escapes", R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC" },
        { "surrogate pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80" },
        { "escaped NUL", R"("a\u0000b")", std::string("a\0b", 3) },
        { "raw UTF-8 kept", "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\"", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC" },
        { "long run without escapes", "\"abcdefghijklmnopqrstuvwxyz0123456789\"", "abcdefghijklmnopqrstuvwxyz0123456789" },
        { "escape after a long run", R"("abcdefghijklmnop\nq")", "abcdefghijklmnop\nq" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = json::parse(c.text);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->get<std::string>(), c.decoded);
    }
}

struct Broken {
    char const* why;
    std::string text;
    char const* message;
};

// Every refusal of the reader with the place it names: on the byte looked at
// (column counted from 1), or after the last byte taken.
std::vector<Broken> const broken_texts = {
    { "empty input", "", "EOF while parsing a value at line 1 column 0" },
    { "only whitespace", "\n\n  ", "EOF while parsing a value at line 3 column 2" },
    { "byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1" },
    { "form feed is no whitespace", "\f1", "expected value at line 1 column 1" },
    { "closing bracket", "]", "expected value at line 1 column 1" },
    { "lone opening brace", "{", "EOF while parsing an object at line 1 column 1" },
    { "lone opening bracket", "[", "EOF while parsing a list at line 1 column 1" },
    { "trailing comma in array", "[1,]", "trailing comma at line 1 column 4" },
    { "missing comma in array", "[1 2]", "expected `,` or `]` at line 1 column 4" },
    { "leading comma in array", "[,1]", "expected value at line 1 column 2" },
    { "double comma", "[1,,2]", "expected value at line 1 column 4" },
    { "array cut after comma", "[1,", "EOF while parsing a value at line 1 column 3" },
    { "array cut after element", "[1", "EOF while parsing a list at line 1 column 2" },
    { "trailing comma in object", R"({"a":1,})", "trailing comma at line 1 column 8" },
    { "comma first in object", "{,}", "key must be a string at line 1 column 2" },
    { "number as key", "{1:2}", "key must be a string at line 1 column 2" },
    { "key after comma not a string", R"({"a":1,2})", "key must be a string at line 1 column 8" },
    { "missing colon", R"({"a" 1})", "expected `:` at line 1 column 6" },
    { "object cut before colon", R"({"a")", "EOF while parsing an object at line 1 column 4" },
    { "missing comma in object", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8" },
    { "object cut after comma", "{\"a\":1,\n", "EOF while parsing a value at line 2 column 0" },
    { "object cut after member", R"({"a":1)", "EOF while parsing an object at line 1 column 6" },
    { "bracket mismatch", R"({"a":[1,2})", "expected `,` or `]` at line 1 column 10" },
    { "second document", "[1] [2]", "trailing characters at line 1 column 5" },
    { "extra closing brace", R"({"a":1}})", "trailing characters at line 1 column 8" },
    { "literal cut off", "nul", "EOF while parsing a value at line 1 column 3" },
    { "misspelt literal", "nulx", "expected ident at line 1 column 4" },
    { "misspelt true", "[trve]", "expected ident at line 1 column 4" },
    { "minus alone", "-", "EOF while parsing a value at line 1 column 1" },
    { "minus and letter", "-x", "invalid number at line 1 column 2" },
    { "leading zero", "01", "invalid number at line 1 column 2" },
    { "point without digits at end", "1.", "EOF while parsing a value at line 1 column 2" },
    { "point without digits", "1.x", "invalid number at line 1 column 3" },
    { "exponent cut off", "1e", "EOF while parsing a value at line 1 column 2" },
    { "exponent sign cut off", "1e+", "EOF while parsing a value at line 1 column 3" },
    { "exponent without digits", "1ex", "invalid number at line 1 column 3" },
    { "too large", "1e400", "number out of range at line 1 column 5" },
    { "too large and negative", "-1.5e999", "number out of range at line 1 column 8" },
    { "letters after a number", "12a", "trailing characters at line 1 column 3" },
    { "string cut off", "\"abc", "EOF while parsing a string at line 1 column 4" },
    { "raw control character", "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3" },
    { "raw line feed in string", "[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0" },
    { "unknown escape", R"("\x")", "invalid escape at line 1 column 3" },
    { "bad hex digit", R"("\u12G4")", "invalid escape at line 1 column 7" },
    { "hex escape cut off", R"("\u12)", "EOF while parsing a string at line 1 column 5" },
    { "escape cut off", "\"\\", "EOF while parsing a string at line 1 column 2" },
    { "lone trailing surrogate", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7" },
    { "leading surrogate alone", R"("\uD800")", "unexpected end of hex escape at line 1 column 8" },
    { "leading surrogate then other escape", R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9" },
    { "leading surrogate then BMP escape", R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13" },
    { "bytes that are not UTF-8", "\"\xFF\"", "invalid unicode code point at line 1 column 3" },
    { "truncated UTF-8 sequence", "[\"ab\xE2\x82\"]", "invalid unicode code point at line 1 column 7" },
    { "UTF-8 key", "{\"\xC0\x80\":1}", "invalid unicode code point at line 1 column 5" },
    { "place on a later line", "[1,\n2,\n x]", "expected value at line 3 column 2" },
    { "carriage return is an ordinary byte", "\r\n\r[x", "expected value at line 2 column 3" },
    { "columns count bytes", "[\"\xC3\xA9\", x]", "expected value at line 1 column 8" },
};

TEST(JsonRead, RefusesBrokenTextAtItsPlace)
{
    for (auto const& c : broken_texts) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(error_of(json::parse(c.text)), c.message);
        // The span borrows the bytes of the table's string. Its length is passed along, so no
        // terminator is needed, and the byte entry point must give the same message and place as
        // the text one.
        auto bytes = std::span(reinterpret_cast<std::uint8_t const*>(c.text.data()), c.text.size());
        EXPECT_EQ(error_of(json::parse_bytes(bytes)), c.message);
    }
}

TEST(JsonRead, SourceInPiecesRefusesAtTheSamePlaces)
{
    // Pieces of 1 put a boundary between all neighbouring bytes, so literals, escapes and UTF-8
    // sequences are cut at each possible spot. 64 is longer than any text in the table. The
    // out-of-range numbers there end their text, which is why their columns agree with those of
    // json::parse.
    for (std::size_t piece : { 1, 2, 3, 64 }) {
        for (auto const& c : broken_texts) {
            SCOPED_TRACE(std::string(c.why) + ", pieces of " + std::to_string(piece));
            EXPECT_EQ(error_of(parse_in_pieces(c.text, piece)), c.message);
        }
    }
    // The stream entry point gets one text with a line break, to show that it counts lines and
    // columns as the others do.
    std::istringstream in("[1,\n x]");
    EXPECT_EQ(error_of(json::parse_stream(in)), "expected value at line 2 column 2");
}

TEST(JsonRead, SourceCountsTheByteLookedAtAfterANumber)
{
    // Over text the fault stands after the number; a source has already
    // taken the byte that ended it.
    EXPECT_EQ(error_of(json::parse("[1e400]")), "number out of range at line 1 column 6");
    // The number fills bytes 2 to 6, and the bracket that ends it is byte 7, already taken from
    // the source.
    EXPECT_EQ(error_of(parse_in_pieces("[1e400]", 1)), "number out of range at line 1 column 7");
    // With nothing behind the number there is no extra byte to take, so the column is 5, as over
    // text.
    EXPECT_EQ(error_of(parse_in_pieces("1e400", 1)), "number out of range at line 1 column 5");
}

TEST(JsonRead, SourceFailuresCarryTheirOwnText)
{
    struct Case { char const* why; char const* text; char const* message; };
    // A failure inside a value is placed after the bytes received so far: "[12" gives column 3.
    // Before the first value and after a complete one, the source's message stands without a
    // place.
    Case const cases[] = {
        { "before the document", "  ", "connection reset" },
        { "inside an array", "[1,", "connection reset at line 1 column 3" },
        { "inside a string", "[\"ab", "connection reset at line 1 column 4" },
        { "inside a number", "[12", "connection reset at line 1 column 3" },
        { "after the document", "[1]\n", "connection reset" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(error_of(parse_in_pieces(c.text, 2, "connection reset")), c.message);
    }

    // An istream's own input functions catch what its buffer throws and set the bad bit. The
    // result must still be an error rather than an early end of input, and it carries the fixed
    // text of parse_stream, not "socket closed".
    struct FailingBuffer : std::streambuf {
        int_type underflow() override { throw std::runtime_error("socket closed"); }
    } buffer;
    std::istream in(&buffer);
    EXPECT_EQ(error_of(json::parse_stream(in)), "failed to read the input stream");
}

TEST(JsonRead, ReadsTheSameValueFromEverySource)
{
    // The text mixes what a piece boundary could damage: escapes, a surrogate pair, raw multi-byte
    // characters, long numbers, literals and whitespace after the document.
    std::string text = "{\"name\":\"Caf\\u00e9 \xE2\x82\xAC \\\"x\\\"\",\"n\":[0,-1,18446744073709551615,2.5e-3,1e+16,true,false,null],"
                       "\"nested\":{\"deep\":[[[{}]]],\"s\":\"\\ud83d\\ude00 long enough to cross a piece or two\"},\n"
                       "\"empty\":\"\",\"big\":123456789012345678901234567890}  \n";
    auto whole = json::parse(text);
    ASSERT_TRUE(whole.ok()) << whole.error();
    // The small sizes shift the boundaries to different offsets, while 4096 exceeds the whole
    // text.
    for (std::size_t piece : { 1, 2, 3, 5, 7, 4096 }) {
        SCOPED_TRACE(piece);
        auto r = parse_in_pieces(text, piece);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, *whole);
        // Equality of JSON values compares numbers across kinds, so an element that had turned
        // into a float could still equal the original. The kind is therefore checked separately.
        EXPECT_EQ(r.value()["n"][2].type(), Value::value_t::number_unsigned);
    }
    std::istringstream in(text);
    auto streamed = json::parse_stream(in);
    ASSERT_TRUE(streamed.ok()) << streamed.error();
    EXPECT_EQ(*streamed, *whole);
}

TEST(JsonRead, NestingBudgetAllows127Levels)
{
    // Wraps the number 1 in the given count of containers: two levels of arrays give [[1]]. The
    // number itself adds no level.
    auto nested = [](int levels, bool objects) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += objects ? "{\"a\":" : "[";
        text += "1";
        for (int i = 0; i < levels; ++i)
            text += objects ? "}" : "]";
        return text;
    };
    for (bool objects : { false, true }) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        EXPECT_TRUE(json::parse(nested(127, objects)).ok());
        // The refusal stands on the opening byte of level 128. An object level takes the five
        // bytes {"a": so 127 of them are followed by the brace at 127 * 5 + 1 = 636; for arrays it
        // is simply byte 128.
        auto column = objects ? 127 * 5 + 1 : 128;
        EXPECT_EQ(error_of(json::parse(nested(128, objects))),
            "recursion limit exceeded at line 1 column " + std::to_string(column));
        EXPECT_EQ(error_of(parse_in_pieces(nested(128, objects), 3)),
            "recursion limit exceeded at line 1 column " + std::to_string(column));
    }
    // A finished level is given back: siblings may each go 127 deep.
    std::string deep = nested(126, false);
    // The outer array is level 1 and adds to the 126 of each sibling, which reaches exactly 127.
    // If closing a level did not lower the count, the second sibling would be refused.
    EXPECT_TRUE(json::parse("[" + deep + "," + deep + "," + deep + "]").ok());
}

TEST(JsonRead, RepeatedKeyKeepsItsLastValue)
{
    auto r = json::parse(R"({"a":1,"b":{"x":true},"a":[2],"b":3})");
    ASSERT_TRUE(r.ok());
    // A later value replaces the earlier one whole: "b" changes from an object to 3, and nothing
    // of the object is merged in.
    EXPECT_EQ(r->dump(), R"({"a":[2],"b":3})");
}

TEST(JsonRead, ObjectsPresentKeysInByteOrder)
{
    auto r = json::parse("{\"b\":1,\"\xC3\xA9\":2,\"ab\":3,\"_\":4,\"A\":5,\"1\":6,\"a\":7,\"\":8}");
    ASSERT_TRUE(r.ok());
    std::vector<std::string> keys;
    for (auto const& [key, value] : r->items())
        keys.push_back(key);
    // Bytes compare as unsigned, so the key starting with 0xC3 comes last; as signed chars it
    // would come before the ASCII keys. The empty key sorts first and "a" goes before its
    // extension "ab".
    std::vector<std::string> expected = { "", "1", "A", "_", "a", "ab", "b", "\xC3\xA9" };
    EXPECT_EQ(keys, expected);
}

namespace {

// Keys and text are copied out of the views that read_string hands over, so the result does not
// depend on the reader or its buffer after the walk.
struct Walked {
    std::vector<std::string> keys;
    Value kept;
    std::string text;
};

// A record reader over the cursor: keys in text order, unlisted members
// skipped whole, "keep" read as a value and "s" as a string.
Walked walk_members(json::Reader& r)
{
    Walked out;
    // begin looks at the first byte without consuming it, so the brace has to be taken before the
    // first key is asked for.
    EXPECT_EQ(r.begin(), '{');
    r.take();
    // Tells next_key whether a comma is due before the key. The loop does not change it; next_key
    // does that itself, so the same variable must be passed on throughout one object.
    bool first = true;
    for (;;) {
        auto next = r.next_key(first);
        EXPECT_NE(next, json::Reader::Next::failed) << r.failure().text();
        // An EXPECT does not leave the function. Stopping on anything but an item makes a failed
        // walk end here instead of looping on.
        if (next != json::Reader::Next::item)
            break;
        std::string_view key;
        EXPECT_TRUE(r.read_string(key));
        out.keys.emplace_back(key);
        // Between two calls of next_key the cursor must pass the key, the colon and exactly one
        // value, read or skipped; otherwise the next call would start in the middle of a member.
        EXPECT_TRUE(r.expect_colon());
        if (key == "keep") {
            EXPECT_TRUE(r.read_value(out.kept));
        } else if (key == "s") {
            // Peeking moves to the value's first byte without consuming it, which lets a caller
            // choose by type before it calls read_string.
            EXPECT_EQ(r.peek_past_whitespace(), '"');
            std::string_view text;
            EXPECT_TRUE(r.read_string(text));
            out.text = text;
        } else {
            EXPECT_TRUE(r.skip_value()) << r.failure().text();
        }
    }
    // next_key stops before the closing brace. end_object consumes it, and finish then checks that
    // nothing but whitespace follows.
    EXPECT_TRUE(r.end_object());
    EXPECT_TRUE(r.finish());
    return out;
}

} // namespace

TEST(JsonReader, WalksMembersAndSkipsValues)
{
    // The skipped value nests far beyond the budget and holds bytes that are
    // not UTF-8: neither is looked into.
    std::string deep(300, '[');
    // The core of the skipped value has escapes, a signed exponent and literals, so skipping must
    // still recognise strings and tokens to find where the value ends.
    deep += "{\"k\":[\"\\u12ab\\n\",-1.5e+3,true,null]}";
    deep += std::string(300, ']');
    std::string text = "{\"skip\":" + deep + ",\"odd\":\"\xFF\",\"keep\":{\"b\":2,\"a\":1},\"s\":\"x\\ty\"}";
    std::vector<std::string> const keys = { "skip", "odd", "keep", "s" };

    json::Reader over_text(text);
    auto walked = walk_members(over_text);
    EXPECT_EQ(walked.keys, keys);
    // The dump has "a" before "b" because the value is a sorted object, whereas the walked keys
    // above keep the order of the text.
    EXPECT_EQ(walked.kept.dump(), R"({"a":1,"b":2})");
    EXPECT_EQ(walked.text, "x\ty");

    for (std::size_t piece : { 1, 3 }) {
        SCOPED_TRACE(piece);
        // A source is used up by one walk, so each piece size gets a new source and a new reader.
        // The source is declared first because the reader draws from it until the walk is over.
        PieceSource source(text, piece);
        json::Reader in_pieces(source);
        auto again = walk_members(in_pieces);
        EXPECT_EQ(again.keys, keys);
        EXPECT_EQ(again.kept, walked.kept);
        EXPECT_EQ(again.text, walked.text);
    }
}

TEST(JsonReader, SkipRefusesMalformedValues)
{
    struct Case { char const* text; char const* message; };
    // Skipping refuses the same faults as reading, but some messages differ: "[1,]" is "expected
    // value" here and "trailing comma" when read, both at column 4. A number cut off, such as
    // "1.", is "invalid number" here, while reading it reports the end of input.
    Case const cases[] = {
        { "[1,]", "expected value at line 1 column 4" },
        { "{\"a\":1,}", "key must be a string at line 1 column 8" },
        { "[1 2]", "expected `,` or `]` at line 1 column 4" },
        { "{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8" },
        { "{\"a\" 1}", "expected `:` at line 1 column 6" },
        { "{1:1}", "key must be a string at line 1 column 2" },
        { "[[1]", "EOF while parsing a list at line 1 column 4" },
        { "{\"a\":{}", "EOF while parsing an object at line 1 column 7" },
        { "\"ab", "EOF while parsing a string at line 1 column 3" },
        { "\"\\q\"", "invalid escape at line 1 column 3" },
        { "-", "invalid number at line 1 column 1" },
        { "1.", "invalid number at line 1 column 2" },
        { "1e", "invalid number at line 1 column 2" },
        { "tx", "expected ident at line 1 column 2" },
        { "}", "expected value at line 1 column 1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        json::Reader r { std::string_view(c.text) };
        // Moves to the first byte of the value. The returned byte can be ignored, since skip_value
        // makes its own complaint, as for a lone closing brace.
        r.begin();
        EXPECT_FALSE(r.skip_value());
        EXPECT_EQ(r.failure().text(), c.message);
    }
    // Out-of-range numbers and bytes that are not UTF-8 are not looked into.
    json::Reader lenient { std::string_view("[1e400,\"\xFF\"]") };
    lenient.begin();
    // read_value would refuse both elements, so a successful skip does not show that the value
    // could have been read.
    EXPECT_TRUE(lenient.skip_value());
}

TEST(JsonReader, FirstFailureWinsAndDataFailuresArePlacedLater)
{
    // A member fails; the closing check that still runs consumes the "}"
    // but its own complaint is dropped.
    json::Reader r { std::string_view("{\"a\":1,}") };
    r.begin();
    r.take();
    bool first = true;
    EXPECT_EQ(r.next_key(first), json::Reader::Next::item);
    std::string_view key;
    ASSERT_TRUE(r.read_string(key));
    ASSERT_TRUE(r.expect_colon());
    ASSERT_TRUE(r.skip_value());
    // The comma is taken and the brace behind it, byte 8, is found where a key is due.
    EXPECT_EQ(r.next_key(first), json::Reader::Next::failed);
    EXPECT_FALSE(r.end_object());
    EXPECT_EQ(r.failure().text(), "trailing comma at line 1 column 8");
    EXPECT_EQ(r.failure().kind, json::ReadError::Kind::syntax);

    // A caller's own message without position takes the place reached when
    // it is placed: after the closing brace.
    json::Reader d { std::string_view("{ }") };
    d.begin();
    d.take();
    // The earlier walk has used up this flag. Left as it was, next_key would treat the new object
    // as already having a member.
    first = true;
    EXPECT_EQ(d.next_key(first), json::Reader::Next::end);
    // At::nowhere records the message without a place, and text() then omits the position until
    // place_failure adds one.
    d.fail(json::ReadError::Kind::data, "missing field `version`", json::Reader::At::nowhere);
    EXPECT_EQ(d.failure().text(), "missing field `version`");
    // The brace is consumed even though a failure is pending, which moves the place to byte 3.
    // Calling place_failure first would name a place before the closing brace.
    d.end_object();
    d.place_failure();
    EXPECT_EQ(d.failure().text(), "missing field `version` at line 1 column 3");
    EXPECT_EQ(d.failure().kind, json::ReadError::Kind::data);
}

TEST(JsonReader, NamesThePlaceOfAFailureWhenAsked)
{
    struct Case { char const* text; char const* path; char const* message; };
    // Paths join keys with dots and put indexes in brackets: in the first row, key "a", element 1
    // and key "b" give a[1].b. A fault in the outermost container has an empty path, as with the
    // comma missing between [1] and [2].
    Case const cases[] = {
        { R"({"a":[1,{"b":x}]})", "a[1].b", "expected value at line 1 column 14" },
        { R"({"a":"\q"})", "a", "invalid escape at line 1 column 8" },
        // A key that cannot be read stands at a keyless place; a colon
        // missing after it, at the object.
        { R"({"a":{1:2}})", "a.?", "key must be a string at line 1 column 7" },
        { R"([{"a" 1}])", "[0]", "expected `:` at line 1 column 7" },
        { R"({1:2})", "", "key must be a string at line 1 column 2" },
        { R"([[1] [2]])", "", "expected `,` or `]` at line 1 column 6" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        json::Reader tracked { std::string_view(c.text) };
        // Tracking is switched on before the first byte is read, so that the containers opened
        // from the start are part of the path.
        tracked.track_path();
        tracked.begin();
        Value value;
        EXPECT_FALSE(tracked.read_value(value));
        EXPECT_EQ(tracked.failure().path, c.path);
        EXPECT_EQ(tracked.failure().text(), c.message);

        json::Reader untracked { std::string_view(c.text) };
        untracked.begin();
        EXPECT_FALSE(untracked.read_value(value));
        // Without tracking the path stays empty, which is also what a fault at the root gives, so
        // an empty path alone does not tell the two apart. The message is the same either way.
        EXPECT_EQ(untracked.failure().path, "");
        EXPECT_EQ(untracked.failure().text(), c.message);
    }
}

TEST(JsonReader, LoopsEndAtTheFirstFalseOrTheirBound)
{
    // Bound to two elements, the third is the closing check's.
    json::Reader bounded { std::string_view("[1,2,3]") };
    bounded.begin();
    std::vector<Value> elements;
    // The callback adds a slot and reads straight into it, so the reference is used before the
    // vector can grow again. After two calls the bound ends the loop, and the closing check finds
    // the 3, byte 6, where the end of the array was due.
    EXPECT_FALSE(bounded.read_elements([&](std::size_t) { return bounded.read_value(elements.emplace_back()); }, 2));
    EXPECT_EQ(elements.size(), 2u);
    EXPECT_EQ(bounded.failure().text(), "trailing characters at line 1 column 6");

    // A key refused before its colon ends the loop with the reader's first
    // failure unchanged.
    json::Reader refused { std::string_view(R"({"a":1,"b" 2})") };
    refused.begin();
    std::vector<std::string> seen;
    // The key callback runs before the colon is looked at. For "b" it records its own failure, and
    // the false result ends the loop; At::taken places it after the closing quote, byte 10. The
    // missing colon at byte 12 is therefore not what gets reported.
    auto key = [&](std::string_view name) {
        seen.emplace_back(name);
        return name != "b" || refused.fail(json::ReadError::Kind::data, "no b", json::Reader::At::taken);
    };
    EXPECT_FALSE(refused.read_members(key, [&](std::string_view) { return refused.skip_value(); }));
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(refused.failure().text(), "no b at line 1 column 10");
}

TEST(JsonRead, KeepsOneMemberAsItsText)
{
    using Step = json::KeptMember::Step;
    // `within` is the path from the root to the container of the kept member, `kept` the text
    // expected from it, and `tree` what the parsed value looks like with that member left out. No
    // value in `kept` means that nothing matched the path.
    struct Case {
        char const* why;
        std::vector<Step> within;
        char const* text;
        std::optional<std::string_view> kept;
        char const* tree;
    };
    Case const cases[] = {
        { "under a key", { { Step::member, "args" } }, R"({"cmd":"x","args":{"a":1, "payload" : [1, {"b":"\u00e9"}] ,"z":2}})",
            R"([1, {"b":"\u00e9"}])", R"({"args":{"a":1,"z":2},"cmd":"x"})" },
        { "under an index", { { 1, {} } }, R"(["x", {"payload":"text"}])", R"("text")", R"(["x",{}])" },
        { "given twice: the last", { { Step::member, "args" } }, R"({"args":{"payload":1,"payload":{}}})", "{}", R"({"args":{}})" },
        { "its object given twice: the last", { { Step::member, "args" } }, R"({"args":{"payload":1},"args":{"a":2}})",
            std::nullopt, R"({"args":{"a":2}})" },
        { "elsewhere: read", { { Step::member, "args" } }, R"({"payload":1,"other":{"payload":2},"args":[{"payload":3}]})",
            std::nullopt, R"({"args":[{"payload":3}],"other":{"payload":2},"payload":1})" },
        { "index elsewhere: read", { { 1, {} } }, R"([{"payload":1}, 2])", std::nullopt, R"([{"payload":1},2])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each row starts with an empty result, because parse writes the kept text into this
        // object.
        json::KeptMember kept { c.within, "payload", {} };
        auto value = json::parse(c.text, kept);
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_EQ(kept.text, c.kept);
        EXPECT_EQ(value->dump(), c.tree);
    }
}

TEST(JsonRead, RefusesAKeptMemberAsItRefusesAnyValue)
{
    // The kept value stands at the third level; 127 levels read.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Two objects surround the payload, so 125 arrays reach level 127 and are accepted, while 126
    // reach 128 and are refused. The other texts cover faults in syntax, escapes, UTF-8, number
    // range and an early end, all inside the part that is kept as text.
    std::string const texts[] = {
        R"({"args":{"payload":{"a":1,}}})",
        R"({"args":{"payload":[1 2]}})",
        R"({"args":{"payload":"\x"}})",
        "{\"args\":{\"payload\":\"\xC3\x28\"}}",
        "{\"args\":{\"payload\":{\"\xFF\":1}}}",
        R"({"args":{"payload":1e999}})",
        R"({"args":{"payload":tru}})",
        R"({"args":{"payload":)",
        "{\"args\":{\"payload\":" + nested(125) + "}}",
        "{\"args\":{\"payload\":" + nested(126) + "}}",
    };
    for (auto const& text : texts) {
        // The two nested texts are over 250 bytes long, so the trace shows just the start.
        SCOPED_TRACE(text.substr(0, 60));
        json::KeptMember kept { { { json::KeptMember::Step::member, "args" } }, "payload", {} };
        auto with_kept = json::parse(text, kept);
        // A plain parse of the same text supplies the expected outcome, so the rows list no
        // messages, and a change in the reader's wording needs no edit here.
        auto whole = json::parse(text);
        // The assertion ends the test when the outcomes differ, so the errors below are compared
        // just when both parses have failed and both have one.
        ASSERT_EQ(with_kept.ok(), whole.ok());
        if (!whole.ok()) {
            EXPECT_EQ(with_kept.error(), whole.error());
        }
    }
}
