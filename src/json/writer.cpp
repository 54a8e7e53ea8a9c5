// The JSON writers: texts, numbers, compact and indented values, and the
// piece-by-piece Writer of records.
#include "json/json.h"

#include "base/allocator.h"
#include "base/unicode.h"
#include "json/text_scan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace hv::json {

namespace {

// Turns JSON values and loose pieces into text by appending to a string or, for texts and floats,
// by writing into room the caller provides. Whole values go through a recursive walk, compact or
// indented, after an estimate of their size has reserved the buffer. Scalars in both layouts end
// in the same helpers, so they come out alike. Writer builds such output call by call: a stack
// with one flag per open container yields both the commas and the indentation level, and a key
// must be followed directly by its value.
constexpr char hex_digits[] = "0123456789abcdef";

// Where the escapes go: a string that grows, or room made beforehand.
struct StringOut {
    std::string& out;
    void put(char c) { out += c; }
    void put(char const* bytes, std::size_t size) { out.append(bytes, size); }
};
// Checks no bounds. The room must hold the longest result, which is six bytes for each byte of
// text and two for the quotes.
struct RoomOut {
    // The next byte to write, and so the end of the output once the escaping is done.
    char* at;
    void put(char c) { *at++ = c; }
    void put(char const* bytes, std::size_t size)
    {
        // An empty text may have no bytes at all to point to.
        if (size == 0)
            return;
        std::memcpy(at, bytes, size);
        at += size;
    }
};

// Quotes and escapes `text`, copying runs that need no escape in one piece.
// Returns whether a byte of 0x80 or above was met.
template<class Out>
bool append_escaped(Out& out, std::string_view text)
{
    out.put('"');
    // Collects the bits of the plain bytes only. That is enough, since the bytes that stop a run
    // are all below 0x80.
    std::uint64_t high = 0;
    char const* p = text.data();
    char const* end = p + text.size();
    // Start of the bytes scanned but not yet copied; they go out before the next escape or after
    // the loop.
    char const* run = p;
    for (;;) {
        p = detail::skip_plain(p, end, high);
        if (p == end)
            break;
        out.put(run, std::size_t(p - run));
        auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out.put("\\\"", 2);
            break;
        case '\\':
            out.put("\\\\", 2);
            break;
        case '\b':
            out.put("\\b", 2);
            break;
        case '\t':
            out.put("\\t", 2);
            break;
        case '\n':
            out.put("\\n", 2);
            break;
        case '\f':
            out.put("\\f", 2);
            break;
        case '\r':
            out.put("\\r", 2);
            break;
        default: {
            char escape[] = { '\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF] };
            out.put(escape, sizeof escape);
        }
        }
        // The special byte has been written as its escape, so the next run starts after it.
        run = ++p;
    }
    out.put(run, std::size_t(end - run));
    out.put('"');
    return (high & detail::high_bits) != 0;
}

template<class Integer>
void append_integer(std::string& out, Integer v)
{
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20 characters
    // each, so the conversion cannot run out of room and its error code is not looked at.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, result.ptr);
}

// The comma, line feed and indentation before a member or element, and the
// line feed and indentation before a closing bracket, each appended at once.
constexpr std::size_t tabled_levels = 64;
// One comma, one line feed and 128 spaces, two for each of the 64 levels. Any line start up to
// that depth is one contiguous slice.
constexpr auto line_starts = [] {
    std::array<char, 2 + 2 * tabled_levels> t {};
    t[0] = ',';
    t[1] = '\n';
    for (std::size_t i = 2; i < t.size(); ++i)
        t[i] = ' ';
    return t;
}();

// Starts the slice at the comma or just after it. Level 2 without a comma copies 5 bytes, the line
// feed and four spaces; level 70 takes 64 levels from the table and adds the other 12 spaces by
// hand.
void append_line(std::string& out, bool comma, std::size_t level)
{
    std::size_t from = comma ? 0 : 1;
    std::size_t tabled = std::min(level, tabled_levels);
    out.append(line_starts.data() + from, 2 - from + 2 * tabled);
    if (level > tabled)
        out.append(2 * (level - tabled), ' ');
}

void append_literal(std::string& out, std::string_view literal)
{
    out.append(literal.data(), literal.size());
}

// Returns the position after the copied bytes and writes no terminating null.
char* put_literal(char* out, std::string_view literal)
{
    std::memcpy(out, literal.data(), literal.size());
    return out + literal.size();
}

void append_scalar(std::string& out, Value const& value)
{
    switch (value.type()) {
    case Value::value_t::boolean:
        append_literal(out, *value.get_ptr<Value::boolean_t const*>() ? "true" : "false");
        return;
    case Value::value_t::number_integer:
        append_integer(out, *value.get_ptr<Value::number_integer_t const*>());
        return;
    case Value::value_t::number_unsigned:
        append_integer(out, *value.get_ptr<Value::number_unsigned_t const*>());
        return;
    case Value::value_t::number_float:
        append_float(out, *value.get_ptr<Value::number_float_t const*>());
        return;
    case Value::value_t::string:
        append_string(out, *value.get_ptr<Value::string_t const*>());
        return;
    default:
        // Null, and the binary and discarded kinds that no reader of ours
        // makes.
        append_literal(out, "null");
        return;
    }
}

} // namespace

// Generous, so that a large document is written into one buffer instead of
// being copied at every doubling: the pages of a large buffer that are never
// written cost nothing. A long array is judged by a sample of its elements
// (rows of one table look alike), so the estimate costs little beside the
// writing.
std::size_t estimated_size(Value const& value, bool indented, std::size_t level)
{
    constexpr std::size_t sample = 32;
    // Each member or element: its separator, and when indented a line feed
    // and its indentation; the closing line likewise.
    std::size_t per_item = indented ? 2 * (level + 1) + 2 : 1;
    // Both brackets, and when indented also the line feed and indentation before the closing one.
    std::size_t closing = indented ? 2 * level + 3 : 2;
    switch (value.type()) {
    case Value::value_t::array: {
        auto const& elements = *value.get_ptr<Value::array_t const*>();
        std::size_t count = elements.size();
        // The step rounds down, so somewhat more than 32 elements may be visited: 100 elements
        // give step 3 and 34 samples, while 63 give step 1 and are all measured.
        std::size_t step = count > sample ? count / sample : 1;
        std::size_t sampled = 0;
        std::size_t size = 0;
        for (std::size_t i = 0; i < count; i += step, ++sampled)
            size += per_item + estimated_size(elements[i], indented, level + 1);
        // Scales the average of the sample to the whole array and adds a quarter. An empty array
        // has equal counts and skips this, so the division never meets a zero.
        if (sampled < count)
            size = size / sampled * count * 5 / 4;
        return closing + size;
    }
    case Value::value_t::object: {
        std::size_t size = closing;
        // Each key adds four bytes: two quotes, the colon and the space after it. Members are all
        // visited, not sampled, as they need not resemble each other.
        for (auto const& [key, member] : *value.get_ptr<Value::object_t const*>())
            size += per_item + key.size() + 4 + estimated_size(member, indented, level + 1);
        return size;
    }
    case Value::value_t::string:
        // The two quotes and six bytes to spare. A text with many escapes can outgrow this, in
        // which case the output string simply grows.
        return value.get_ptr<Value::string_t const*>()->size() + 8;
    default:
        return 12;
    }
}

// Escapes first and validates afterwards, and only if a byte of 0x80 or above turned up, so plain
// ASCII is scanned once. `text` must not point into `out`, whose buffer may move while it grows.
void append_string(std::string& out, std::string_view text)
{
    // Where this text begins, so that a failed check can cut off the first attempt and leave
    // earlier output alone.
    auto mark = out.size();
    StringOut to { out };
    if (append_escaped(to, text) && !is_valid_utf8(text)) {
        out.resize(mark);
        append_escaped(to, replace_invalid_utf8(text));
    }
}

// Like append_string, but into memory of the caller, who must provide the room for the longest
// escapes. Returns the end of the text, with no terminating null.
char* write_string(char* out, std::string_view text)
{
    RoomOut to { out };
    if (append_escaped(to, text) && !is_valid_utf8(text)) {
        // Each byte that is no UTF-8 becomes the three of U+FFFD, within
        // the room of an escape.
        to.at = out;
        append_escaped(to, replace_invalid_utf8(text));
    }
    return to.at;
}

void append_float(std::string& out, double v)
{
    char text[float_room];
    out.append(text, static_cast<std::size_t>(write_float(text, v) - text));
}

// The caller provides `float_room` bytes and gets back the end of what was written. Exponents from
// -5 to 15 are written out in plain digits, others in scientific form; the plain form always has a
// decimal point, so 3 becomes 3.0.
char* write_float(char* out, double v)
{
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(v))
        return put_literal(out, "null");
    // Both zeros compare equal to 0, so the sign bit has to tell them apart.
    if (v == 0)
        return put_literal(out, std::signbit(v) ? "-0.0" : "0.0");
    // The shortest digits that read back exactly, taken from the scientific
    // form "[-]d[.ddd]e[+-]xx" and laid out again in one piece.
    char form[32];
    auto written = std::to_chars(form, form + sizeof form, v, std::chars_format::scientific).ptr;
    char* t = out;
    char const* p = form;
    if (*p == '-')
        *t++ = *p++;
    char digits[20];
    std::size_t n = 0;
    // Gathers the digits without the point: 1.25e+02 leaves "125" and n = 3, with `p` on the 'e'.
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            digits[n++] = *p;
    }
    int exponent = 0;
    // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
    std::from_chars(p[1] == '+' ? p + 2 : p + 1, written, exponent);

    auto put = [&](char const* from, std::size_t count) {
        std::memcpy(t, from, count);
        t += count;
    };
    if (exponent >= -5 && exponent <= 15) {
        // The number of digits before the decimal point. It has a meaning only for exponents of 0
        // and above; the branch for negative ones does not use it.
        auto whole = static_cast<std::size_t>(exponent + 1);
        if (exponent < 0) {
            // For 1.25e-03 this copies four characters, "0.00", and the digits complete 0.00125.
            put("0.00000", 2 + static_cast<std::size_t>(-exponent - 1));
            put(digits, n);
        } else if (n <= whole) {
            // For 1.2e+03 there are two digits and four whole places, so two zeros are filled in
            // and the result is 1200.0.
            put(digits, n);
            std::memset(t, '0', whole - n);
            t += whole - n;
            put(".0", 2);
        } else {
            // For 1.25e+01 two digits go before the point and one after it: 12.5.
            put(digits, whole);
            *t++ = '.';
            put(digits + whole, n - whole);
        }
    } else {
        *t++ = digits[0];
        // A single digit gets no point, so 1e+16 stays as it is.
        if (n > 1) {
            *t++ = '.';
            put(digits + 1, n - 1);
        }
        *t++ = 'e';
        *t++ = exponent < 0 ? '-' : '+';
        // The sign is already written, so only the magnitude follows, without the padding zero of
        // the scientific form: 1e-06 becomes 1e-6.
        t = std::to_chars(t, out + float_room, exponent < 0 ? -exponent : exponent).ptr;
    }
    return t;
}

// Calls itself for each nested value, so the depth of the call stack follows the nesting of the
// document.
void append_compact(std::string& out, Value const& value)
{
    switch (value.type()) {
    case Value::value_t::array: {
        auto const& elements = *value.get_ptr<Value::array_t const*>();
        out += '[';
        bool first = true;
        for (auto const& element : elements) {
            if (!first)
                out += ',';
            first = false;
            append_compact(out, element);
        }
        out += ']';
        return;
    }
    case Value::value_t::object: {
        auto const& members = *value.get_ptr<Value::object_t const*>();
        out += '{';
        bool first = true;
        for (auto const& [key, member] : members) {
            if (!first)
                out += ',';
            first = false;
            append_string(out, key);
            out += ':';
            append_compact(out, member);
        }
        out += '}';
        return;
    }
    default:
        append_scalar(out, value);
        return;
    }
}

// `level` is the depth of the value itself, whose first character goes where the output stands;
// the caller has already written the line start. Children go one level deeper.
void append_pretty(std::string& out, Value const& value, std::size_t level)
{
    switch (value.type()) {
    case Value::value_t::array: {
        auto const& elements = *value.get_ptr<Value::array_t const*>();
        // An empty container stays on one line, which Writer::close also sees to.
        if (elements.empty()) {
            append_literal(out, "[]");
            return;
        }
        out += '[';
        bool first = true;
        for (auto const& element : elements) {
            append_line(out, !first, level + 1);
            first = false;
            append_pretty(out, element, level + 1);
        }
        // The closing bracket returns to the container's own level and takes no comma.
        append_line(out, false, level);
        out += ']';
        return;
    }
    case Value::value_t::object: {
        auto const& members = *value.get_ptr<Value::object_t const*>();
        if (members.empty()) {
            append_literal(out, "{}");
            return;
        }
        out += '{';
        bool first = true;
        for (auto const& [key, member] : members) {
            append_line(out, !first, level + 1);
            first = false;
            append_string(out, key);
            append_literal(out, ": ");
            append_pretty(out, member, level + 1);
        }
        append_line(out, false, level);
        out += '}';
        return;
    }
    default:
        append_scalar(out, value);
        return;
    }
}

namespace {

// Takes a total capacity, not an addition. The advice is given only for a newly made buffer, and
// the pointer is read after the reserve because that moves the data.
void reserve_output(std::string& out, std::size_t bytes)
{
    if (bytes <= out.capacity())
        return;
    out.reserve(bytes);
    advise_huge_pages(out.data(), out.capacity());
}

} // namespace

std::string write_compact(Value const& value)
{
    std::string out;
    reserve_output(out, estimated_size(value, false, 0));
    append_compact(out, value);
    return out;
}

std::string write_pretty(Value const& value)
{
    std::string out;
    reserve_output(out, estimated_size(value, true, 0));
    append_pretty(out, value, 0);
    return out;
}

void Writer::reserve(std::size_t bytes)
{
    reserve_output(m_out, bytes);
}

// Has to run before anything is written for a key or value. Directly after a key it only clears
// the mark, since the separator went before the key; outside any container there is nothing to
// separate.
void Writer::before_value()
{
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    if (m_has_member.empty())
        return;
    // The old flag decides on the comma and must be read before this member sets it.
    bool comma = m_has_member.back() != 0;
    m_has_member.back() = 1;
    if (m_layout == Layout::indented)
        append_line(m_out, comma, m_has_member.size());
    else if (comma)
        m_out += ',';
}

// Needs an open container. Its flag is popped first, so that the remaining stack size is the level
// of the line the bracket belongs on.
void Writer::close(char bracket)
{
    bool had_member = m_has_member.back() != 0;
    m_has_member.pop_back();
    if (m_layout == Layout::indented && had_member)
        append_line(m_out, false, m_has_member.size());
    m_out += bracket;
}

Writer& Writer::begin_object()
{
    // The separator belongs to the enclosing container, so it is written before the new flag is
    // pushed.
    before_value();
    m_out += '{';
    m_has_member.push_back(0);
    return *this;
}

Writer& Writer::end_object()
{
    close('}');
    return *this;
}

Writer& Writer::begin_array()
{
    before_value();
    m_out += '[';
    m_has_member.push_back(0);
    return *this;
}

Writer& Writer::end_array()
{
    close(']');
    return *this;
}

// The mark set at the end makes the next value follow on the same line without a comma.
Writer& Writer::key(std::string_view name)
{
    before_value();
    append_string(m_out, name);
    append_literal(m_out, m_layout == Layout::indented ? ": " : ":");
    m_after_key = true;
    return *this;
}

// Takes a key that already has its quotes and escapes, and copies it unchanged.
Writer& Writer::quoted_key(std::string_view quoted)
{
    before_value();
    m_out.append(quoted.data(), quoted.size());
    append_literal(m_out, m_layout == Layout::indented ? ": " : ":");
    m_after_key = true;
    return *this;
}

Writer& Writer::null()
{
    before_value();
    append_literal(m_out, "null");
    return *this;
}

Writer& Writer::boolean(bool v)
{
    before_value();
    append_literal(m_out, v ? "true" : "false");
    return *this;
}

Writer& Writer::string(std::string_view v)
{
    before_value();
    append_string(m_out, v);
    return *this;
}

Writer& Writer::integer(std::int64_t v)
{
    before_value();
    append_integer(m_out, v);
    return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t v)
{
    before_value();
    append_integer(m_out, v);
    return *this;
}

// NaN and the infinities come out as null.
Writer& Writer::floating(double v)
{
    before_value();
    append_float(m_out, v);
    return *this;
}

// Passes the number of open containers as the level, so the lines of an indented value line up
// with those around it.
Writer& Writer::value(Value const& v)
{
    before_value();
    if (m_layout == Layout::indented)
        append_pretty(m_out, v, m_has_member.size());
    else
        append_compact(m_out, v);
    return *this;
}

// Copies the text unchecked and without new indentation, so it must be one complete JSON value.
Writer& Writer::raw(std::string_view json_text)
{
    before_value();
    m_out += json_text;
    return *this;
}

} // namespace hv::json
