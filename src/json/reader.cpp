// The strict JSON reader: one pass over text, bytes or a byte source, with
// the system's fixed refusal texts and their line and column.
#include "json/reader.h"

#include "base/ascii.h"
#include "base/unicode.h"
#include "json/text_scan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <istream>
#include <limits>

namespace hv::json {

namespace {

// Turns JSON text, held whole or pulled in pieces from a byte source, into a Value, or just checks
// or skips it. The parse functions set up a Reader, and read_document takes it through begin,
// read_value and finish; read_any picks the reading step from a value's first byte. The scanners
// share one cursor and leave their results in m_string, m_number_text and m_significand, which the
// next scan may overwrite. The first failure recorded is the one reported, with a line and column
// counted from the cursor, so whether a byte was looked at or taken before a refusal matters.
constexpr std::size_t source_piece = 64 * 1024;

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Does not check its argument: read_unicode_escape has already ruled out lone surrogates. The lead
// byte carries the top bits and each following byte six more, so U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, unsigned code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// from_chars only says "out of range"; whether the number was too large or
// too small follows from the decimal exponent of its first significant
// digit. The text has already passed the number grammar.
bool overflows(std::string_view text)
{
    std::size_t i = text[0] == '-' ? 1 : 0;
    // Power of ten of the first significant digit: 123 gives 2, 0.001 gives -3. A value out of
    // range is far from 1 in either direction, so the sign of the total is enough to tell the two
    // cases apart.
    long long exponent = 0;
    bool significant = false;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (significant)
            ++exponent;
        else
            significant = text[i] != '0';
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (!significant) {
                --exponent;
                significant = text[i] != '0';
            }
        }
    }
    if (!significant)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = text[i] == '-';
        if (text[i] == '-' || text[i] == '+')
            ++i;
        // The cap keeps a long run of exponent digits from overflowing the arithmetic. 1e400 ends
        // at 400 and is too large; 0.001e-400 ends at -403 and is too small.
        long long written = 0;
        for (; i < text.size(); ++i)
            written = std::min(written * 10 + (text[i] - '0'), 1'000'000'000LL);
        exponent += negative ? -written : written;
    }
    return exponent > 0;
}

} // namespace

// A short read at the end of the stream sets failbit and eofbit but not badbit, so the bytes that
// did arrive are still returned. The next call then extracts nothing and returns 0, which refill
// takes as the end of input.
Result<std::size_t> IstreamSource::read(char* into, std::size_t room)
{
    m_in.read(into, static_cast<std::streamsize>(room));
    auto got = static_cast<std::size_t>(m_in.gcount());
    if (m_in.bad())
        return Error { "failed to read the input stream", ErrorKind::refused };
    return got;
}

std::string ReadError::text() const
{
    if (line == 0)
        return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The text is not copied: it must outlive the reader and the views the reader hands out.
Reader::Reader(std::string_view text)
    : m_pos(text.data())
    , m_end(text.data() + text.size())
    , m_begin(text.data())
{
}

Reader::Reader(std::span<std::uint8_t const> bytes)
    : Reader(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()))
{
}

// Starts with an empty window, so the first look at a byte calls refill.
Reader::Reader(ByteSource& source)
    : m_source(&source)
    , m_buffer(source_piece)
{
    m_pos = m_end = m_begin = m_buffer.data();
}

// Replaces the window with the next piece. Callers come here with the window used up, and pointers
// into it mean nothing afterwards, so whatever is still needed must be copied out first. False
// means the end of input or a failed read; m_failed tells which.
bool Reader::refill()
{
    if (!m_source || m_source_done)
        return false;
    // The window about to be dropped is counted into m_lines_before and m_column_before, since
    // position_of can search just the current one. A piece without a line feed lengthens the
    // running column; one with a line feed restarts it after the last.
    char const* last_line_feed = nullptr;
    for (char const* p = m_begin; p != m_end && (p = static_cast<char const*>(std::memchr(p, '\n', m_end - p))); ++p) {
        ++m_lines_before;
        last_line_feed = p;
    }
    if (last_line_feed)
        m_column_before = m_end - (last_line_feed + 1);
    else
        m_column_before += m_end - m_begin;

    m_pos = m_end = m_begin = m_buffer.data();
    m_peeked = false;
    auto got = m_source->read(m_buffer.data(), m_buffer.size());
    if (!got.ok()) {
        // Marks the source as finished so it is not read again. The failure gets no place here;
        // place_failure adds one if a value was being read.
        m_source_done = true;
        fail(ReadError::Kind::io, got.error(), At::nowhere);
        return false;
    }
    if (*got == 0) {
        m_source_done = true;
        return false;
    }
    m_end = m_begin + *got;
    return true;
}

// Looks at the next byte without taking it. It comes back as an unsigned value, so that a byte of
// 0x80 or more cannot be mistaken for a negative number.
int Reader::peek()
{
    if (m_pos == m_end && !refill())
        return end_of_input;
    m_peeked = true;
    return static_cast<unsigned char>(*m_pos);
}

// Needs a byte at the cursor, so a successful look must come first; there is no check for the end
// of the window.
void Reader::take()
{
    ++m_pos;
    m_peeked = false;
}

int Reader::next()
{
    if (m_pos == m_end && !refill())
        return end_of_input;
    m_peeked = false;
    return static_cast<unsigned char>(*m_pos++);
}

// Stops at the first byte that is not one of JSON's four white space characters and leaves it
// untaken. m_peeked is set for that byte alone, so skipped white space does not shift a reported
// column.
int Reader::peek_past_whitespace()
{
    for (;;) {
        if (m_pos == m_end && !refill())
            return end_of_input;
        char c = *m_pos;
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            m_peeked = true;
            return static_cast<unsigned char>(c);
        }
        ++m_pos;
        m_peeked = false;
    }
}

Reader::Position Reader::position_of(std::size_t taken) const
{
    char const* place = m_begin + taken;
    std::size_t lines = 0;
    char const* last_line_feed = nullptr;
    for (char const* p = m_begin; p != place && (p = static_cast<char const*>(std::memchr(p, '\n', place - p))); ++p) {
        ++lines;
        last_line_feed = p;
    }
    if (last_line_feed)
        return { m_lines_before + lines + 1, static_cast<std::size_t>(place - (last_line_feed + 1)) };
    return { m_lines_before + 1, m_column_before + taken };
}

// For a source, the byte looked at counts whenever m_peeked is set, whatever `at` says. For text
// held whole, `at` decides, capped at the end so that the end of input adds nothing: the "]" of
// "[1,]" is at column 4, while the missing rest of "[1" is reported at column 2.
Reader::Position Reader::position(At at) const
{
    auto taken = static_cast<std::size_t>(m_pos - m_begin);
    if (m_source)
        return position_of(taken + (m_peeked ? 1 : 0));
    if (at == At::looked_at)
        taken = std::min(taken + 1, static_cast<std::size_t>(m_end - m_begin));
    return position_of(taken);
}

// Keeps the first failure and ignores later ones. A failed read reaches the parsing steps as
// end_of_input, and the "EOF while ..." refusal that follows must not replace its message. The
// result is false in both cases, so callers can return it directly.
bool Reader::fail(ReadError::Kind kind, std::string message, At at)
{
    if (m_failed)
        return false;
    m_failed = true;
    m_error.kind = kind;
    m_error.message = std::move(message);
    if (at != At::nowhere) {
        auto place = position(at);
        m_error.line = place.line;
        m_error.column = place.column;
    }
    if (m_track_path)
        m_error.path = path_text();
    return false;
}

// Joins the segments as in "a[2].b": no dot before an index or at the start, and "?" for a segment
// without a key. A path that is empty or made of keyless segments alone gives no text, as it would
// locate nothing.
std::string Reader::path_text() const
{
    bool only_keyless = std::all_of(m_path.begin(), m_path.end(),
        [](Segment const& s) { return s.kind == Segment::Kind::keyless; });
    if (only_keyless)
        return {};
    std::string out;
    for (std::size_t i = 0; i < m_path.size(); ++i) {
        auto const& s = m_path[i];
        if (s.kind == Segment::Kind::index) {
            out += "[" + std::to_string(s.index) + "]";
            continue;
        }
        if (i > 0)
            out += '.';
        out += s.kind == Segment::Kind::key ? s.key : "?";
    }
    return out;
}

bool Reader::syntax(char const* message, At at)
{
    return fail(ReadError::Kind::syntax, message, at);
}

// Gives a failure recorded without a place the position reached by now. One that already has a
// line keeps it, because the cursor may have moved since.
void Reader::place_failure()
{
    if (!m_failed || m_error.line != 0)
        return;
    auto place = position(At::taken);
    m_error.line = place.line;
    m_error.column = place.column;
}

// The budget starts at 128, so 127 containers can be open at once and the 128th brings it to 0.
// The refusal is placed on the opening bracket, which is still only looked at. Each successful
// call needs a matching leave().
bool Reader::enter()
{
    if (--m_budget == 0)
        return syntax("recursion limit exceeded", At::looked_at);
    return true;
}

void Reader::leave()
{
    ++m_budget;
}

int Reader::begin()
{
    return peek_past_whitespace();
}

// Just white space may follow the document. End of input is also what a failed read looks like,
// hence the look at m_failed before reporting success.
bool Reader::finish()
{
    if (peek_past_whitespace() != end_of_input)
        return syntax("trailing characters", At::looked_at);
    return !m_failed;
}

// The caller starts with `first` true and passes the same variable for each element. The closing
// bracket is left for end_array to take. In "[,1]" the comma is passed on as an item, and reading
// the value then refuses it with "expected value".
Reader::Next Reader::next_element(bool& first)
{
    int c = peek_past_whitespace();
    if (c == end_of_input)
        return syntax("EOF while parsing a list", At::looked_at), Next::failed;
    if (c == ']')
        return Next::end;
    if (first) {
        first = false;
        return Next::item;
    }
    if (c != ',')
        return syntax("expected `,` or `]`", At::looked_at), Next::failed;
    take();
    c = peek_past_whitespace();
    if (c == ']')
        return syntax("trailing comma", At::looked_at), Next::failed;
    if (c == end_of_input)
        return syntax("EOF while parsing a value", At::looked_at), Next::failed;
    return Next::item;
}

// Also serves a caller that stops before the list has ended, so a comma here means elements left
// over. The byte after the comma decides between "trailing comma" and "trailing characters", and
// the refusal is placed on that byte.
bool Reader::end_array()
{
    int c = peek_past_whitespace();
    if (c == ']') {
        take();
        return !m_failed;
    }
    if (c == ',') {
        take();
        return syntax(peek_past_whitespace() == ']' ? "trailing comma" : "trailing characters", At::looked_at);
    }
    if (c == end_of_input)
        return syntax("EOF while parsing a list", At::looked_at);
    return syntax("trailing characters", At::looked_at);
}

// On Next::item the opening quote is still untaken, as read_string expects; on Next::end the
// closing brace is left for end_object.
Reader::Next Reader::next_key(bool& first)
{
    int c = peek_past_whitespace();
    if (c == end_of_input)
        return syntax("EOF while parsing an object", At::looked_at), Next::failed;
    if (c == '}')
        return Next::end;
    if (first) {
        first = false;
        if (c == '"')
            return Next::item;
        return syntax("key must be a string", At::looked_at), Next::failed;
    }
    if (c != ',')
        return syntax("expected `,` or `}`", At::looked_at), Next::failed;
    take();
    c = peek_past_whitespace();
    if (c == '"')
        return Next::item;
    if (c == '}')
        return syntax("trailing comma", At::looked_at), Next::failed;
    if (c == end_of_input)
        return syntax("EOF while parsing a value", At::looked_at), Next::failed;
    return syntax("key must be a string", At::looked_at), Next::failed;
}

bool Reader::expect_colon()
{
    int c = peek_past_whitespace();
    if (c == ':') {
        take();
        return !m_failed;
    }
    if (c == end_of_input)
        return syntax("EOF while parsing an object", At::looked_at);
    return syntax("expected `:`", At::looked_at);
}

// Unlike end_array, this refuses a comma as a trailing one without looking at what follows, and
// places the refusal on the comma itself.
bool Reader::end_object()
{
    int c = peek_past_whitespace();
    if (c == '}') {
        take();
        return !m_failed;
    }
    if (c == ',')
        return syntax("trailing comma", At::looked_at);
    if (c == end_of_input)
        return syntax("EOF while parsing an object", At::looked_at);
    return syntax("trailing characters", At::looked_at);
}

// `out` may be partly filled when this returns false, so it must not be used then.
bool Reader::read_value(Value& out)
{
    bool ok = read_any(&out);
    if (m_failed) {
        place_failure();
        return false;
    }
    return ok;
}

bool Reader::check_value()
{
    bool ok = read_any(nullptr);
    if (m_failed) {
        place_failure();
        return false;
    }
    return ok;
}

// Reads into `out`, or with none only checks: the same steps, refusals and
// places either way.
bool Reader::read_any(Value* out)
{
    switch (peek_past_whitespace()) {
    case end_of_input:
        return syntax("EOF while parsing a value", At::looked_at);
    case 'n':
        // The value is set before the rest of the word is checked; a misspelt word fails the whole
        // read, so the early value is not delivered.
        take();
        if (out)
            *out = nullptr;
        return read_literal("ull");
    case 't':
        take();
        if (out)
            *out = true;
        return read_literal("rue");
    case 'f':
        take();
        if (out)
            *out = false;
        return read_literal("alse");
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return read_number(out);
    case '"':
        take();
        // m_string may point into the scratch buffer, which the next string overwrites, so the
        // tree gets a copy of its own.
        if (!scan_string())
            return false;
        if (out)
            *out = Value::string_t(m_string);
        return true;
    case '[':
        return read_array(out);
    case '{':
        return read_object(out);
    default:
        return syntax("expected value", At::looked_at);
    }
}

// The first letter has already been taken by the caller. Each byte is taken before it is compared,
// so the place includes the wrong one: "nul1" is refused at column 4.
bool Reader::read_literal(char const* rest)
{
    for (; *rest; ++rest) {
        int c = next();
        if (c == end_of_input)
            return syntax("EOF while parsing a value", At::taken);
        if (c != *rest)
            return syntax("expected ident", At::taken);
    }
    return true;
}

// Whether the container about to be entered lies on the way to the kept
// member. Its level, once entered, is the number of brackets open, itself
// included.
bool Reader::on_kept_path() const
{
    // With no container open the budget is 128 and the kept depth 0; inside one container on the
    // way they are 127 and 1. If the reader has gone into a container off the way, the budget has
    // dropped without the depth rising, and the sum falls short of 128.
    return m_kept && m_kept_depth + m_budget == 128;
}

bool Reader::read_array(Value* out)
{
    Value::array_t* elements = nullptr;
    if (out) {
        *out = Value::array();
        elements = &out->get_ref<Value::array_t&>();
    }
    // The element on the way to the kept member, if this array is on it.
    std::size_t towards = KeptMember::Step::member;
    // An index step names the element to follow. A key step holds `member`, the largest size_t,
    // which matches no element, so an array standing where an object was expected just leads
    // nowhere.
    if (on_kept_path() && m_kept_depth < m_kept->within.size())
        towards = m_kept->within[m_kept_depth].index;
    return read_elements([&](std::size_t i) {
        // A later emplace_back may move the elements, so the slot is good just until this element
        // has been read.
        Value* slot = elements ? &elements->emplace_back() : nullptr;
        if (i != towards)
            return read_any(slot);
        // The depth goes up for this one element and back down afterwards, so its siblings are not
        // taken for the way to the kept member.
        ++m_kept_depth;
        bool ok = read_any(slot);
        --m_kept_depth;
        return ok;
    });
}

bool Reader::read_object(Value* out)
{
    Value::object_t* members = nullptr;
    if (out) {
        *out = Value::object();
        members = &out->get_ref<Value::object_t&>();
    }
    // The key on the way to the kept member, or the kept member's own.
    std::string_view towards;
    // The steps in `within` lead to the object that holds the member, so a depth equal to their
    // number means this is that object. An index step takes an object off the path again.
    bool on_path = on_kept_path() && m_kept_depth <= m_kept->within.size();
    bool holds_kept = on_path && m_kept_depth == m_kept->within.size();
    if (on_path) {
        auto const& step = holds_kept ? KeptMember::Step { KeptMember::Step::member, m_kept->key } : m_kept->within[m_kept_depth];
        on_path = step.index == KeptMember::Step::member;
        towards = step.key;
    }
    return read_members([&](std::string_view key) {
        if (on_path && key == towards) {
            if (holds_kept) {
                // Checked whole but left out of the tree; a repeated key
                // keeps its last value, here as in the tree.
                peek_past_whitespace();
                // Taken after the white space, so the kept text is the bare value: for key "a" in
                // {"a": 5} it is "5". The view points into the window, which works because the
                // parse with a kept member reads text held whole.
                char const* start = m_pos;
                if (!read_any(nullptr))
                    return false;
                m_kept->text = std::string_view(start, static_cast<std::size_t>(m_pos - start));
                return true;
            }
            Value* slot = nullptr;
            if (members) {
                slot = &(*members)[std::string(towards)];
                *slot = nullptr;
            }
            // A repeated key keeps its last value, with the member kept
            // inside it.
            m_kept->text.reset();
            ++m_kept_depth;
            bool ok = read_any(slot);
            --m_kept_depth;
            return ok;
        }
        if (!members)
            return read_any(nullptr);
        // Documents we wrote list their keys in order, so the end is almost
        // always the place; a repeated key keeps its last value.
        Value* slot;
        if (members->empty() || members->rbegin()->first < key) {
            slot = &members->emplace_hint(members->end(), std::string(key), nullptr)->second;
        } else {
            slot = &(*members)[std::string(key)];
            *slot = nullptr;
        }
        return read_any(slot);
    });
}

bool Reader::read_number(Value* out)
{
    // The number is scanned by the same grammar with or without `out`, so checking refuses what
    // reading would.
    if (!scan_number(false))
        return false;
    if (m_number_is_integer) {
        if (!out)
            return true;
        // The size of the smallest signed 64-bit number, 2^63. Negating 2^63 - 1 and then
        // subtracting 1 reaches it without overflowing on the way. A zero with a minus becomes the
        // double -0.0, since an integer cannot keep the sign, and anything further below becomes a
        // double.
        constexpr std::uint64_t most_negative = std::uint64_t(1) << 63;
        if (!m_negative)
            *out = m_significand;
        else if (m_significand == 0)
            *out = -0.0;
        else if (m_significand <= most_negative)
            *out = -static_cast<std::int64_t>(m_significand - 1) - 1;
        else
            *out = -static_cast<double>(m_significand);
        return true;
    }
    double v;
    auto text = m_number_text;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars leaves v untouched when out of range, so v must be set here. Too large is
    // refused; too small becomes a zero with the number's sign, so 1e-400 reads as 0.0.
    if (error == std::errc::result_out_of_range) {
        if (overflows(text))
            return syntax("number out of range", At::taken);
        v = m_negative ? -0.0 : 0.0;
    }
    if (out)
        *out = v;
    return true;
}

// Follows the number grammar from the byte looked at (a "-" or a digit).
// While reading a value, an end of input where a digit must come is "EOF
// while parsing a value"; while skipping, every fault is "invalid number".
bool Reader::scan_number(bool skipping)
{
    char const* eof_message = skipping ? "invalid number" : "EOF while parsing a value";
    char const* start = m_pos;
    m_number.clear();
    // From a source, the digits are copied as they go, because a refill in the middle of a number
    // overwrites the window. Text held whole is viewed in place from `start`.
    auto eat = [&] {
        if (m_source)
            m_number += *m_pos;
        take();
    };
    m_negative = false;
    m_number_is_integer = true;
    std::uint64_t significand = 0;

    int c = peek();
    if (c == '-') {
        m_negative = true;
        eat();
        c = peek();
        if (c == end_of_input)
            return syntax(eof_message, At::taken);
        if (!is_digit(c)) {
            // The wrong byte is taken first so that the reported column includes it.
            take();
            return syntax("invalid number", At::taken);
        }
    }
    if (c == '0') {
        eat();
        // A leading zero must stand alone before the point or exponent: 01 is refused, while 0,
        // 0.1 and 0e1 go on.
        c = peek();
        if (is_digit(c))
            return syntax("invalid number", At::looked_at);
    } else {
        significand = c - '0';
        eat();
        constexpr auto most = std::numeric_limits<std::uint64_t>::max();
        for (;;) {
            if (!m_source) {
                // Text held whole: run over the digits without the
                // byte-by-byte bookkeeping a source needs.
                char const* p = m_pos;
                while (p != m_end && is_digit(*p)) {
                    unsigned digit = *p - '0';
                    // Asks whether another digit still fits into 64 bits before adding it.
                    // 18446744073709551615 passes; with a final 6 the test fails and the number is
                    // no longer an integer. The significand is then meaningless, and read_number
                    // converts from the text instead.
                    if (significand > (most - digit) / 10)
                        m_number_is_integer = false;
                    else
                        significand = significand * 10 + digit;
                    ++p;
                }
                m_pos = p;
            }
            c = peek();
            if (!is_digit(c))
                break;
            // Reached with a source only, since the loop above has already used up the digits of
            // text held whole.
            unsigned digit = c - '0';
            if (significand > (most - digit) / 10)
                m_number_is_integer = false;
            else
                significand = significand * 10 + digit;
            eat();
        }
    }
    if (c == '.') {
        m_number_is_integer = false;
        eat();
        bool any = false;
        while (is_digit(c = peek())) {
            eat();
            any = true;
        }
        if (!any)
            return syntax(c == end_of_input && !skipping ? "EOF while parsing a value" : "invalid number", At::looked_at);
    }
    if (c == 'e' || c == 'E') {
        m_number_is_integer = false;
        eat();
        c = peek();
        if (c == '+' || c == '-') {
            eat();
            c = peek();
        }
        if (c == end_of_input)
            return syntax(eof_message, At::taken);
        if (!is_digit(c)) {
            take();
            return syntax("invalid number", At::taken);
        }
        while (is_digit(c = peek()))
            eat();
    }
    m_significand = significand;
    m_number_text = m_source ? std::string_view(m_number) : std::string_view(start, m_pos - start);
    return true;
}

// Expects the opening quote to be looked at but not taken, as next_key leaves it. The view may lie
// in the scratch buffer, so a caller that needs the text after reading another string must copy
// it.
bool Reader::read_string(std::string_view& out)
{
    take();
    if (!scan_string())
        return false;
    out = m_string;
    return true;
}

// After the opening quote: decodes up to and including the closing quote.
// Without escapes the text is used where it stands; from a source it is
// gathered in the scratch buffer, since the source's buffer is reused.
bool Reader::scan_string()
{
    m_scratch.clear();
    bool gathered = m_source != nullptr;
    // Lives across pieces and escapes, so that a single non-ASCII byte anywhere in the string
    // leads to the UTF-8 check at the closing quote; plain ASCII skips that check.
    std::uint64_t high = 0;
    char const* start = m_pos;
    for (;;) {
        char const* p = detail::skip_plain(m_pos, m_end, high);
        m_pos = p;
        if (p == m_end) {
            // Saved before refill overwrites the window. For text held whole, refill returns false
            // and the string is unfinished.
            m_scratch.append(start, p);
            if (!refill())
                return syntax("EOF while parsing a string", At::taken);
            start = m_pos;
            continue;
        }
        char c = *p;
        if (c == '"') {
            if (gathered) {
                m_scratch.append(start, p);
                m_string = m_scratch;
            } else {
                m_string = std::string_view(start, p - start);
            }
            take();
            if ((high & detail::high_bits) && !hv::is_valid_utf8(m_string))
                return syntax("invalid unicode code point", At::taken);
            return true;
        }
        take();
        if (c != '\\')
            return syntax("control character (\\u0000-\\u001F) found while parsing a string", At::taken);
        // Copies the run up to the backslash, which is itself left out; read_escape then appends
        // the decoded character. The next run starts from m_pos afterwards, as the escape may have
        // crossed into a new window.
        m_scratch.append(start, p);
        gathered = true;
        if (!read_escape())
            return false;
        start = m_pos;
    }
}

bool Reader::read_escape()
{
    switch (int c = next()) {
    case end_of_input:
        return syntax("EOF while parsing a string", At::taken);
    case '"':
    case '\\':
    case '/':
        m_scratch += static_cast<char>(c);
        return true;
    case 'b':
        m_scratch += '\b';
        return true;
    case 'f':
        m_scratch += '\f';
        return true;
    case 'n':
        m_scratch += '\n';
        return true;
    case 'r':
        m_scratch += '\r';
        return true;
    case 't':
        m_scratch += '\t';
        return true;
    case 'u':
        return read_unicode_escape();
    default:
        return syntax("invalid escape", At::taken);
    }
}

// After "\u": a code point of the Basic Multilingual Plane, or a leading
// surrogate that must be followed by "\u" and a trailing one.
bool Reader::read_unicode_escape()
{
    unsigned first;
    if (!read_hex(first))
        return false;
    // A trailing surrogate with no leading one before it cannot be a character; it gets the same
    // text as a leading one without its partner.
    if (first >= 0xDC00 && first <= 0xDFFF)
        return syntax("lone leading surrogate in hex escape", At::taken);
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(m_scratch, first);
        return true;
    }
    for (char expected : { '\\', 'u' }) {
        int c = peek();
        if (c == end_of_input)
            return syntax("EOF while parsing a string", At::taken);
        take();
        if (c != expected)
            return syntax("unexpected end of hex escape", At::taken);
    }
    unsigned second;
    if (!read_hex(second))
        return false;
    if (second < 0xDC00 || second > 0xDFFF)
        return syntax("lone leading surrogate in hex escape", At::taken);
    append_utf8(m_scratch, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
}

// Takes all four bytes before judging them, so a bad digit is reported after the fourth, and input
// ending within them is reported as the end of input. The mask turns the negative value of a bad
// digit into a harmless one; the result is refused anyway.
bool Reader::read_hex(unsigned& out)
{
    out = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        int c = next();
        if (c == end_of_input)
            return syntax("EOF while parsing a string", At::taken);
        int digit = hex_digit_value(static_cast<char>(c));
        valid = valid && digit >= 0;
        out = out * 16 + (digit & 0xF);
    }
    if (!valid)
        return syntax("invalid escape", At::taken);
    return true;
}

// After the opening quote of a string that is skipped: its escapes must be
// well formed, but nothing is decoded or gathered.
bool Reader::skip_string()
{
    for (;;) {
        // Filled in by skip_plain but not used: skipped text is not checked for UTF-8, and a
        // surrogate escape needs no partner here.
        std::uint64_t high = 0;
        char const* p = detail::skip_plain(m_pos, m_end, high);
        m_pos = p;
        if (p == m_end) {
            if (!refill())
                return syntax("EOF while parsing a string", At::taken);
            continue;
        }
        char c = *p;
        take();
        if (c == '"')
            return true;
        if (c != '\\')
            return syntax("control character (\\u0000-\\u001F) found while parsing a string", At::taken);
        int escaped = next();
        if (escaped == end_of_input)
            return syntax("EOF while parsing a string", At::taken);
        // strchr also finds the terminating zero of its list, so a zero byte after the backslash
        // needs its own test to be refused.
        if (escaped == 'u') {
            unsigned ignored;
            if (!read_hex(ignored))
                return false;
        } else if (!std::strchr("\"\\/bfnrt", escaped) || escaped == 0) {
            return syntax("invalid escape", At::taken);
        }
    }
}

// Follows nested arrays and objects on a stack of their own, so a skipped
// value may nest to any depth without counting against the budget.
bool Reader::skip_value()
{
    // `open` holds the outer brackets and `enclosing` the innermost one while a value is read. In
    // [1,{"a":2}] the "[" moves from `enclosing` to `open` when "{" comes, and is popped back as
    // `frame` at "}".
    std::string open;
    char enclosing = 0;
    for (;;) {
        char frame = 0;
        switch (int c = peek_past_whitespace()) {
        case end_of_input:
            return syntax("EOF while parsing a value", At::looked_at);
        case 'n':
            take();
            if (!read_literal("ull"))
                return false;
            break;
        case 't':
            take();
            if (!read_literal("rue"))
                return false;
            break;
        case 'f':
            take();
            if (!read_literal("alse"))
                return false;
            break;
        case '"':
            take();
            if (!skip_string())
                return false;
            break;
        case '[':
        case '{':
            if (enclosing)
                open += enclosing;
            enclosing = 0;
            take();
            frame = static_cast<char>(c);
            break;
        default:
            if (c != '-' && !is_digit(c))
                return syntax("expected value", At::looked_at);
            if (!scan_number(true))
                return false;
            break;
        }

        // A comma is allowed after a finished value but not right after an opening bracket, where
        // the container may close at once or begin its first member.
        bool accept_comma = true;
        if (frame) {
            accept_comma = false;
        } else if (enclosing) {
            frame = enclosing;
            enclosing = 0;
        } else if (!open.empty()) {
            frame = open.back();
            open.pop_back();
        } else {
            return !m_failed;
        }

        // Closes as many containers as end here, so "]]" is handled in one visit; closing the
        // outermost ends the skipped value. A comma leads on to the next value or key, so "[1,]"
        // is refused by the outer loop as "expected value", not as a trailing comma.
        for (;;) {
            int c = peek_past_whitespace();
            if (c == ',' && accept_comma) {
                take();
                break;
            }
            if ((c == ']' && frame == '[') || (c == '}' && frame == '{')) {
                take();
                if (open.empty())
                    return !m_failed;
                frame = open.back();
                open.pop_back();
                accept_comma = true;
                continue;
            }
            if (c == end_of_input)
                return syntax(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object", At::looked_at);
            if (accept_comma)
                return syntax(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`", At::looked_at);
            break;
        }

        // In an object the key and colon are passed here, so the outer loop always resumes at a
        // value.
        if (frame == '{') {
            int c = peek_past_whitespace();
            if (c == end_of_input)
                return syntax("EOF while parsing an object", At::looked_at);
            if (c != '"')
                return syntax("key must be a string", At::looked_at);
            take();
            if (!skip_string())
                return false;
            c = peek_past_whitespace();
            if (c == end_of_input)
                return syntax("EOF while parsing an object", At::looked_at);
            if (c != ':')
                return syntax("expected `:`", At::looked_at);
            take();
        }
        enclosing = frame;
    }
}

namespace {

Result<Value> read_document(Reader& reader)
{
    Value value;
    // If the source failed, begin() also returns end_of_input; fail() then keeps the earlier read
    // error and this text is dropped.
    if (reader.begin() == Reader::end_of_input)
        reader.fail(ReadError::Kind::syntax, "EOF while parsing a value", Reader::At::looked_at);
    else if (reader.read_value(value))
        reader.finish();
    if (reader.failed())
        return Error { reader.failure().text(), ErrorKind::refused };
    return value;
}

} // namespace

Result<Value> parse(std::string_view text)
{
    Reader reader(text);
    return read_document(reader);
}

Result<Value> parse(std::string_view text, KeptMember& kept)
{
    // Cleared first so that a result from an earlier parse is not taken for this one's when the
    // member is absent.
    kept.text.reset();
    Reader reader(text);
    reader.keep(kept);
    auto value = read_document(reader);
    // The member may have been read before a later fault, as in {"a":1} followed by stray text; a
    // refused document must leave no kept text behind.
    if (!value.ok())
        kept.text.reset();
    return value;
}

Result<Value> parse_bytes(std::span<std::uint8_t const> bytes)
{
    Reader reader(bytes);
    return read_document(reader);
}

// The stream is read on to its end, because finish() looks for anything but white space after the
// value.
Result<Value> parse_stream(std::istream& in)
{
    IstreamSource source(in);
    Reader reader(source);
    return read_document(reader);
}

} // namespace hv::json
