// How refusal texts name the JSON value they met.
#include "json/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

namespace {

using hv::json::Value;

TEST(Describe, NamesEveryKindOfValue)
{
    struct Case {
        char const* why;
        Value value;
        char const* text;
    };
    // Quotes, backticks and the decimal point keep look-alikes apart: the string "10" gives string
    // "10" in quotes, while the float 10.0 gives `10.0` and so cannot be taken for an integer.
    // Arrays and objects are named by kind alone, so [1,2] and [] share one text.
    Case const cases[] = {
        { "null", Value(nullptr), "null" },
        { "true", Value(true), "boolean `true`" },
        { "false", Value(false), "boolean `false`" },
        { "unsigned integer", Value(std::uint64_t { 5 }), "integer `5`" },
        { "signed integer", Value(std::int64_t { -5 }), "integer `-5`" },
        { "zero", Value(0), "integer `0`" },
        { "largest unsigned", Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`" },
        { "smallest signed", Value(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`" },
        { "whole float keeps its point", Value(10.0), "floating point `10.0`" },
        { "fraction", Value(2.5), "floating point `2.5`" },
        { "shortest form", Value(0.1), "floating point `0.1`" },
        { "negative float", Value(-3.25), "floating point `-3.25`" },
        { "string", Value("10"), "string \"10\"" },
        { "empty string", Value(""), "string \"\"" },
        { "array", Value::array({ 1, 2 }), "sequence" },
        { "empty array", Value::array(), "sequence" },
        { "object", Value::object({ { "a", 1 } }), "map" },
        { "empty object", Value::object(), "map" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hv::json::describe(c.value), c.text);
    }
}

TEST(Describe, EscapesStringsOntoOneLine)
{
    struct Case {
        char const* why;
        char const* value;
        char const* text;
    };
    Case const cases[] = {
        { "quote and backslash", "say \"hi\" \\ bye", "string \"say \\\"hi\\\" \\\\ bye\"" },
        { "line feed, return and tab", "a\nb\rc\td", "string \"a\\nb\\rc\\td\"" },
        { "other control characters", "\x01\x1b", "string \"\\u{1}\\u{1b}\"" },
        { "non-ASCII and slash stay", "é/ü", "string \"é/ü\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The value is built from a C string and ends at its first NUL, so a row with an embedded
        // NUL would need another field type.
        EXPECT_EQ(hv::json::describe(Value(c.value)), c.text);
    }
}

} // namespace
