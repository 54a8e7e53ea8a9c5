// The JSON writers: float and integer layout, escaping, the compact and
// indented forms byte for byte, and records written through Writer.
#include "base/unicode.h"
#include "json/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

using namespace hv;
using hv::json::Value;

namespace {

std::string float_text(double v)
{
    std::string out;
    json::append_float(out, v);
    return out;
}

} // namespace

TEST(JsonWrite, LaysOutFloats)
{
    struct Case { double v; char const* text; };
    constexpr double inf = std::numeric_limits<double>::infinity();
    Case const cases[] = {
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { 4, "4.0" },
        { 85, "85.0" },
        { -2.5, "-2.5" },
        { 0.1, "0.1" },
        { 0.3, "0.3" },
        { 1.0 / 3, "0.3333333333333333" },
        { 100, "100.0" },
        { 12.34, "12.34" },
        { 0.001234, "0.001234" },
        { 9007199254740992.0, "9007199254740992.0" },
        { 1e15, "1000000000000000.0" },
        { 1e16, "1e+16" },
        { 1.2345678901234568e17, "1.2345678901234568e+17" },
        { 1e-5, "0.00001" },
        { 1.5e-5, "0.000015" },
        { 1e-6, "1e-6" },
        { 1.5e-7, "1.5e-7" },
        { -1.5e300, "-1.5e+300" },
        { std::numeric_limits<double>::max(), "1.7976931348623157e+308" },
        { std::numeric_limits<double>::denorm_min(), "5e-324" },
        { inf, "null" },
        { -inf, "null" },
        { std::nan(""), "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(float_text(c.v), c.text);
        EXPECT_EQ(json::write_compact(Value(c.v)), c.text);
        char room[json::float_room];
        EXPECT_EQ(std::string_view(room, std::size_t(json::write_float(room, c.v) - room)), c.text);
    }
}

TEST(JsonWrite, FloatsReadBackExactly)
{
    std::mt19937_64 bits(20260101);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        double v = std::bit_cast<double>(bits());
        if (!std::isfinite(v))
            continue;
        auto text = float_text(v);
        auto back = json::parse(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error();
        ASSERT_TRUE(back->is_number_float()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(v)) << text;
        ++checked;
    }
    EXPECT_GT(checked, 19000);
}

TEST(JsonWrite, WritesIntegersPlainAndKeepsKindsThroughARead)
{
    Value v = Value::array({
        Value(std::numeric_limits<std::uint64_t>::max()),
        Value(std::numeric_limits<std::int64_t>::min()),
        Value(0),
        Value(-1),
        Value(3),
        Value(3.0),
    });
    auto text = json::write_compact(v);
    EXPECT_EQ(text, "[18446744073709551615,-9223372036854775808,0,-1,3,3.0]");
    auto back = json::parse(text);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back.value()[4].is_number_unsigned());
    EXPECT_TRUE(back.value()[5].is_number_float());
    EXPECT_EQ(json::write_compact(*back), text);
}

TEST(JsonWrite, EscapesOnlyWhatMustBe)
{
    struct Case { char const* why; std::string text; std::string written; };
    Case const cases[] = {
        { "quote and backslash", "a\"b\\c", R"("a\"b\\c")" },
        { "short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")" },
        { "other control bytes", std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")" },
        { "slash, DEL and non-ASCII as they are", "/\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"/\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"" },
        { "escape after a long run", "abcdefghijklmnopqrstuvwxyz\"", R"("abcdefghijklmnopqrstuvwxyz\"")" },
        { "empty", "", R"("")" },
        // Bytes that are not UTF-8 would make a document no reader takes
        // back; each broken sequence becomes one U+FFFD.
        { "stray byte", "a\xFF" "b", "\"a\xEF\xBF\xBD" "b\"" },
        { "cut sequence", "\xE2\x82", "\"\xEF\xBF\xBD\"" },
        { "overlong NUL", "\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "encoded surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
        { "broken among escapes", "\"\xF0\x9F\x98\n", "\"\\\"\xEF\xBF\xBD\\n\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::string out;
        json::append_string(out, c.text);
        EXPECT_EQ(out, c.written);
        EXPECT_TRUE(is_valid_utf8(out));
        // Written into room made beforehand: the same bytes, within the room.
        auto room = std::make_unique<char[]>(json::string_room(c.text.size()));
        auto end = json::write_string(room.get(), c.text);
        EXPECT_EQ(std::string_view(room.get(), std::size_t(end - room.get())), c.written);
        auto back = json::parse(out);
        ASSERT_TRUE(back.ok()) << back.error();
    }
    EXPECT_FALSE(is_valid_utf8("abcdefgh\xF4\x90\x80\x80"));
    EXPECT_TRUE(is_valid_utf8("abcdefgh\xF4\x8F\xBF\xBF"));
}

TEST(JsonWrite, WritesCompactAndIndentedFormsExactly)
{
    // Members added out of order come out in byte order of their keys.
    Value v = Value::object();
    v["c"] = Value::object({ { "x", nullptr } });
    v["b"] = Value::array({ 1, Value::object(), "t\n" });
    v["a"] = Value::array();
    v["_"] = 2.0;
    v["B"] = true;

    EXPECT_EQ(json::write_compact(v), R"({"B":true,"_":2.0,"a":[],"b":[1,{},"t\n"],"c":{"x":null}})");
    EXPECT_EQ(json::write_pretty(v),
        "{\n"
        "  \"B\": true,\n"
        "  \"_\": 2.0,\n"
        "  \"a\": [],\n"
        "  \"b\": [\n"
        "    1,\n"
        "    {},\n"
        "    \"t\\n\"\n"
        "  ],\n"
        "  \"c\": {\n"
        "    \"x\": null\n"
        "  }\n"
        "}");
    EXPECT_EQ(json::write_pretty(Value::array()), "[]");
    EXPECT_EQ(json::write_pretty(Value("s")), "\"s\"");

    auto back = json::parse(json::write_pretty(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
}

namespace {

struct Score {
    std::string criterion_id;
    double points;
};

struct Submission {
    std::string id;
    std::optional<std::string> feedback;
    std::int64_t attempts;
    std::vector<Score> scores;
    Value extra;
};

void write_json(json::Writer& w, Score const& s)
{
    w.begin_object();
    json::field(w, "criterion_id", s.criterion_id);
    json::field(w, "points", s.points);
    w.end_object();
}

void write_json(json::Writer& w, Submission const& s)
{
    w.begin_object();
    json::field(w, "id", s.id);
    json::field(w, "feedback", s.feedback);
    json::field(w, "attempts", s.attempts);
    json::field(w, "scores", s.scores);
    json::field(w, "extra", s.extra);
    w.end_object();
}

} // namespace

TEST(JsonWriter, WritesRecordsInDeclarationOrder)
{
    Submission s { "s-1", std::nullopt, 2, { { "c\"1", 85 }, { "c2", 0.5 } },
        Value::object({ { "z", 1 }, { "a", Value::array({ -0.0 }) } }) };
    EXPECT_EQ(json::to_text(s),
        R"({"id":"s-1","feedback":null,"attempts":2,"scores":[{"criterion_id":"c\"1","points":85.0},)"
        R"({"criterion_id":"c2","points":0.5}],"extra":{"a":[-0.0],"z":1}})");

    json::Writer indented(json::Writer::Layout::indented);
    write_json(indented, s);
    EXPECT_EQ(indented.text(),
        "{\n"
        "  \"id\": \"s-1\",\n"
        "  \"feedback\": null,\n"
        "  \"attempts\": 2,\n"
        "  \"scores\": [\n"
        "    {\n"
        "      \"criterion_id\": \"c\\\"1\",\n"
        "      \"points\": 85.0\n"
        "    },\n"
        "    {\n"
        "      \"criterion_id\": \"c2\",\n"
        "      \"points\": 0.5\n"
        "    }\n"
        "  ],\n"
        "  \"extra\": {\n"
        "    \"a\": [\n"
        "      -0.0\n"
        "    ],\n"
        "    \"z\": 1\n"
        "  }\n"
        "}");
}

TEST(JsonWriter, WritesPlainValuesListsMapsAndRawText)
{
    json::Writer w;
    w.begin_array()
        .null()
        .boolean(false)
        .integer(-7)
        .unsigned_integer(18446744073709551615u)
        .floating(std::numeric_limits<double>::infinity())
        .string("\x01")
        .raw(R"({"pre":"made"})")
        .begin_object()
        .end_object()
        .end_array();
    EXPECT_EQ(w.take(), R"([null,false,-7,18446744073709551615,null,"\u0001",{"pre":"made"},{}])");

    std::map<std::string, std::vector<int>> map { { "b", { 1 } }, { "a", {} } };
    EXPECT_EQ(json::to_text(map), R"({"a":[],"b":[1]})");
    EXPECT_EQ(json::to_text(std::optional<double>(85)), "85.0");
    EXPECT_EQ(json::to_text(Done {}), "null");
}
