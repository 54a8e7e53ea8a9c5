// The system's one JSON reader and writer. Values are nlohmann::json, whose
// objects keep their members in ascending byte order of their keys; numbers
// stay unsigned, negative signed or floating as they were read or made.
// Records (command replies, result rows) are written field by field, in
// their declaration order, through `Writer`.
#pragma once

#include "lib/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {

using Value = nlohmann::json;

// Strict reading of JSON text. Refusals carry the system's exact text with
// line and column; nesting deeper than 128 arrays/objects is refused.
Result<Value> parse(std::string_view text);
Result<Value> parse_bytes(std::span<std::uint8_t const> bytes);
Result<Value> parse_stream(std::istream& in);

// Compact: no white space at all. Pretty: two-space indentation.
std::string write_compact(Value const& value);
std::string write_pretty(Value const& value);

// How a refusal names a value: "integer `5`", "floating point `10.0`",
// "string \"x\"", "a map", ...
std::string describe(Value const& value);

// Writes JSON text piece by piece, compactly. Keys and values alternate
// inside objects; the caller keeps the structure balanced.
class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& null();
    Writer& boolean(bool v);
    Writer& string(std::string_view v);
    Writer& integer(std::int64_t v);
    Writer& unsigned_integer(std::uint64_t v);
    Writer& floating(double v); // 85 -> 85.0; not finite -> null
    Writer& value(Value const& v);
    // Already-written JSON text, inserted as one value.
    Writer& raw(std::string_view json_text);

    std::string const& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void before_value();
    std::string m_out;
    // One entry per open container: true once it holds a member.
    std::vector<bool> m_has_member;
    bool m_after_key = false;
};

// Writing of plain values, lists and optionals; records add an overload
//     void write_json(json::Writer&, CourseRow const&);
// next to their declaration, found by argument-dependent lookup.
inline void write_json(Writer& w, std::string const& v) { w.string(v); }
inline void write_json(Writer& w, char const* v) { w.string(v); }
inline void write_json(Writer& w, bool v) { w.boolean(v); }
inline void write_json(Writer& w, int v) { w.integer(v); }
inline void write_json(Writer& w, long v) { w.integer(v); }
inline void write_json(Writer& w, long long v) { w.integer(v); }
inline void write_json(Writer& w, unsigned v) { w.unsigned_integer(v); }
inline void write_json(Writer& w, unsigned long v) { w.unsigned_integer(v); }
inline void write_json(Writer& w, unsigned long long v) { w.unsigned_integer(v); }
inline void write_json(Writer& w, double v) { w.floating(v); }
inline void write_json(Writer& w, Value const& v) { w.value(v); }
inline void write_json(Writer& w, Done) { w.null(); }

template<class T>
void write_json(Writer& w, std::optional<T> const& v)
{
    if (v)
        write_json(w, *v);
    else
        w.null();
}

template<class T>
void write_json(Writer& w, std::vector<T> const& list)
{
    w.begin_array();
    for (auto const& item : list)
        write_json(w, item);
    w.end_array();
}

template<class T>
void write_json(Writer& w, std::map<std::string, T> const& map)
{
    w.begin_object();
    for (auto const& [k, v] : map) {
        w.key(k);
        write_json(w, v);
    }
    w.end_object();
}

// A field of a record: key then value.
template<class T>
void field(Writer& w, std::string_view name, T const& v)
{
    w.key(name);
    write_json(w, v);
}

template<class T>
std::string to_text(T const& v)
{
    Writer w;
    write_json(w, v);
    return w.take();
}

} // namespace hv::json
