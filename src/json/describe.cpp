// How refusal texts name a JSON value: "integer `5`", "string \"x\"", "map".
#include "json/json.h"

#include "base/ascii.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace hv::json {

namespace {

// A string between double quotes, with the quote and the backslash escaped
// and control characters written as escapes, so the text stays on one line.
std::string quoted(std::string const& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (is_control_byte(c)) {
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

} // namespace

std::string describe(Value const& value)
{
    switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        return "null";
    case Value::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: {
        // Written as replies write it: the shortest text that reads back as
        // the same value, ".0" after a whole number.
        std::string text = "floating point `";
        append_float(text, value.get<double>());
        return text + "`";
    }
    case Value::value_t::string:
        return "string " + quoted(value.get_ref<std::string const&>());
    case Value::value_t::array:
        return "sequence";
    case Value::value_t::object:
        return "map";
    case Value::value_t::binary:
        return "byte array";
    }
    return "null";
}

} // namespace hv::json
