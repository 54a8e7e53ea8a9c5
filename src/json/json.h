// The system's one JSON reader and writer. Values are nlohmann::json, whose
// objects keep their members in ascending byte order of their keys; numbers
// stay unsigned, negative signed or floating as they were read or made.
// Records (command replies, result rows) are written field by field, in
// their declaration order, through `Writer`.
#pragma once

#include "base/result.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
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

// Strict reading of one JSON document, with nothing but whitespace (space,
// tab, line feed, carriage return) around it. Refusals carry the system's
// exact text with line and column: "trailing comma at line 1 column 4".
// The 128th nested array or object is refused ("recursion limit
// exceeded"). Numbers keep their kind: 5 is unsigned, -5 signed, 5.0, 1e3,
// -0 and whole numbers beyond 64 bits are doubles. Strings must be UTF-8
// ("invalid unicode code point"). A repeated key keeps its last value.
// The stream is read in pieces; one that goes bad fails with "failed to
// read the input stream".
// (json/reader.h has the cursor underneath, for readers of records.)
Result<Value> parse(std::string_view text);
Result<Value> parse_bytes(std::span<std::uint8_t const> bytes);

// A member whose value a caller reads straight from the text instead of from
// the tree (a backup document inside a command call): the member `key` of the
// object reached from the top by `within` (object keys and array indexes).
struct KeptMember {
    struct Step {
        static constexpr std::size_t member = static_cast<std::size_t>(-1);
        std::size_t index = member; // an array's element, or the object's member `key`
        std::string_view key;
    };
    std::vector<Step> within;
    std::string_view key;
    // After a successful parse: the member's value as it stands in the text
    // (the last one, when the key is given twice), none when there is no such
    // member. It is left out of the tree.
    std::optional<std::string_view> text;
};
// Parses as parse(text) does, and refuses exactly what it refuses, the kept
// member's value included; only that value is not built.
Result<Value> parse(std::string_view text, KeptMember& kept);
Result<Value> parse_stream(std::istream& in);

// A list of texts stored as a compact JSON array (poll options, question
// choices), and its reading back: anything but an array of strings reads as
// no texts at all.
std::string write_text_list(std::vector<std::string> const& texts);
std::vector<std::string> read_text_list(std::string_view text);

// Compact: no white space at all. Pretty: two-space indentation, members
// and elements one per line, "key": value, empty containers as {} and [],
// no line feed at the end.
std::string write_compact(Value const& value);
std::string write_pretty(Value const& value);

// The pieces every writer of the system shares, appending to `out`.
// A JSON text: quoted; the double quote, the backslash and the bytes below
// 0x20 escaped (\b \t \n \f \r, else \u00xx), everything else as it is.
// Bytes that are not UTF-8 are written as U+FFFD, so the output always reads
// back.
void append_string(std::string& out, std::string_view text);
// The shortest digits that read back exactly, always with a point or an
// exponent: 85.0, 0.1, 1e+16, 1.5e-7, -0.0; not finite: null.
void append_float(std::string& out, double v);
// The same two written at `out`, into room made beforehand: at most
// `string_room(text.size())` and `float_room` bytes. Each returns the end of
// what it wrote.
constexpr std::size_t string_room(std::size_t text_size) { return 6 * text_size + 2; }
inline constexpr std::size_t float_room = 32;
char* write_string(char* out, std::string_view text);
char* write_float(char* out, double v);
void append_compact(std::string& out, Value const& value);
// Indented as write_pretty, the value starting at `level` (its closing
// bracket indented by `level` units).
void append_pretty(std::string& out, Value const& value, std::size_t level);

// A generous estimate of the bytes that writing `value` takes (indented: at
// `level`), for reserving output before writing a large document.
std::size_t estimated_size(Value const& value, bool indented = false, std::size_t level = 0);

// How a refusal names a value: "integer `5`", "floating point `10.0`",
// "string \"x\"", "a map", ...
std::string describe(Value const& value);

// Writes JSON text piece by piece, compactly unless told to indent as
// write_pretty does. Keys and values alternate inside objects; the caller
// keeps the structure balanced.
class Writer {
public:
    enum class Layout { compact, indented };
    explicit Writer(Layout layout = Layout::compact)
        : m_layout(layout)
    {
    }
    // Writes after the text `out` already holds (a reply's framing), which
    // it keeps until take().
    explicit Writer(std::string&& out, Layout layout = Layout::compact)
        : m_layout(layout)
        , m_out(std::move(out))
    {
    }

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    // A key already quoted and escaped by append_string: the keys of a large
    // table are escaped once, not once per row.
    Writer& quoted_key(std::string_view quoted);

    Writer& null();
    Writer& boolean(bool v);
    Writer& string(std::string_view v);
    Writer& integer(std::int64_t v);
    Writer& unsigned_integer(std::uint64_t v);
    Writer& floating(double v); // 85 -> 85.0; not finite -> null
    Writer& value(Value const& v);
    // Already-written JSON text, inserted as one value.
    Writer& raw(std::string_view json_text);
    // One value appended straight to the text by `write(std::string&)`, for
    // the few writers whose rows repeat one shape by the hundred thousand.
    template<class Write>
    Writer& raw_value(Write&& write)
    {
        before_value();
        write(m_out);
        return *this;
    }

    std::string const& text() const { return m_out; }
    std::string take() { return std::move(m_out); }
    // Drops the text written so far, once the caller has passed it on; the
    // open containers stay open, so a document can be written in pieces.
    void clear_text() { m_out.clear(); }
    // Room for `bytes` in all, a large buffer in huge pages where it can be.
    void reserve(std::size_t bytes);

private:
    void before_value();
    void close(char bracket);
    Layout m_layout;
    std::string m_out;
    // One entry per open container: 1 once it holds a member.
    std::vector<std::uint8_t> m_has_member;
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
