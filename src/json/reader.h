// The strict JSON reader's cursor, for readers that take a document apart
// member by member (the backup document, request bodies) instead of building
// one tree of it.
//
//     json::Reader r(text);
//     int c = r.begin();
//     if (c == json::Reader::end_of_input)
//         r.fail(json::ReadError::Kind::syntax, "EOF while parsing a value", json::Reader::At::looked_at);
//     else if (r.read_value(value))
//         r.finish();
//     if (r.failed())
//         return Error { r.failure().text(), ErrorKind::refused };
//
// Every failure of a read is kept in the reader and the first one wins: a
// closing check that runs after a failed member cannot mask the member's
// fault. Methods that can fail return false once the read has failed.
#pragma once

#include "json/json.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {

// Bytes that arrive in pieces (an HTTP reply body). The reader asks for a
// buffer's worth at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `room` bytes into `into`; 0 only at the end of the input. A
    // failure ends the read with the failure's own text.
    virtual Result<std::size_t> read(char* into, std::size_t room) = 0;
};

// A standard stream as a byte source; a stream gone bad fails with
// "failed to read the input stream".
class IstreamSource final : public ByteSource {
public:
    explicit IstreamSource(std::istream& in)
        : m_in(in)
    {
    }
    Result<std::size_t> read(char* into, std::size_t room) override;

private:
    std::istream& m_in;
};

struct ReadError {
    // syntax: the reader's fixed texts ("expected `:`", "trailing comma");
    // data: a caller's own about what it found ("missing field `users`");
    // io: a byte source's failure.
    enum class Kind { syntax, data, io };
    Kind kind = Kind::syntax;
    std::string message;
    std::size_t line = 0; // 0: no position
    std::size_t column = 0;
    // With Reader::track_path: the members and elements around the place,
    // as "users[2].email" ("?" for a key that could not be read); empty at
    // the outermost level.
    std::string path;

    // The message, then " at line L column C" when it has a position. The
    // line counts from 1; the column counts bytes since the last line feed.
    std::string text() const;
};

class Reader {
public:
    static constexpr int end_of_input = -1;

    // Over text or bytes held whole; positions are indexes into them.
    explicit Reader(std::string_view text);
    explicit Reader(std::span<std::uint8_t const> bytes);
    // Over a source read in pieces. A byte counts for positions once it has
    // been looked at, so a failure just after a number stands one column
    // further than over text.
    explicit Reader(ByteSource& source);

    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    // The byte at the place (0 to 255) without taking it, or end_of_input.
    int peek();
    // The same after taking space, tab, line feed and carriage return.
    int peek_past_whitespace();
    // Takes the byte that peek() gave.
    void take();

    // Where a failure stands: on the byte looked at (its column counted from
    // 1; at the end of the input, after the last byte), after the last byte
    // taken, or nowhere yet (place_failure gives it one later).
    enum class At { looked_at, taken, nowhere };
    // Records a failure unless one is already kept; always false.
    bool fail(ReadError::Kind kind, std::string message, At at);
    // Gives a kept failure without position the place after the last byte
    // taken.
    void place_failure();
    bool failed() const { return m_failed; }
    // Over text or bytes: the index of the byte at the place.
    std::size_t offset() const { return static_cast<std::size_t>(m_pos - m_begin); }
    ReadError const& failure() const { return m_error; }
    // Keeps the failure's path (see ReadError::path): the loops below name
    // each member and element they enter, read_value's included.
    void track_path() { m_track_path = true; }

    // The nesting budget, 128 when a read starts. enter() is called looking
    // at a "[" or "{": the 128th open level fails with "recursion limit
    // exceeded" on that bracket. leave() gives the level back.
    bool enter();
    void leave();

    // Around one document: begin() takes the whitespace before it and gives
    // the first byte (end_of_input for an empty input: "EOF while parsing a
    // value" is the caller's to report); finish() requires nothing but
    // whitespace after it ("trailing characters" on the first other byte). A
    // failing source met by either carries no position.
    int begin();
    bool finish();

    // Reads the value that starts at the next byte past whitespace: null,
    // booleans, numbers (unsigned when written as a whole number from 0 up,
    // signed when negative, otherwise and beyond 64 bits a double; -0 is the
    // double -0.0), strings, arrays and objects (a repeated key keeps its
    // last value). Nested levels count against the budget. A failure without
    // position (a failing source) is placed before this returns.
    bool read_value(Value& out);
    // Reads the value as read_value does, refusing what it refuses in the
    // same words and places, but builds nothing.
    bool check_value();
    // Looking at the opening quote: the decoded text, valid until the next
    // string is read. It must be UTF-8 ("invalid unicode code point").
    bool read_string(std::string_view& out);
    // Reads one value whole and drops it. Levels are not counted and strings
    // are not decoded nor checked for UTF-8.
    bool skip_value();

    // Over text held whole: the value of `kept`'s member is checked instead
    // of read, and its text is noted in `kept` (see json::parse).
    void keep(KeptMember& kept) { m_kept = &kept; }

    // Inside an array whose "[" was taken. next_element leaves the reader on
    // the element (item) or on the "]" (end); `first` starts true.
    enum class Next { item, end, failed };
    Next next_element(bool& first);
    // The closing check: "]" taken, or "trailing comma", "trailing
    // characters", "EOF while parsing a list".
    bool end_array();
    // Inside an object whose "{" was taken: on item the reader looks at the
    // key's opening quote.
    Next next_key(bool& first);
    bool expect_colon();
    // "}" taken, or "trailing comma", "trailing characters", "EOF while
    // parsing an object".
    bool end_object();

    // The loops over a container whose "[" or "{" is looked at, which count
    // as one nested level, with the closing check after the last element or
    // member. The first false of a callback or of the reader ends the loop
    // at once, without the closing check.
    //
    // `element(index)` reads each element; after `most` of them, whatever
    // follows is the closing check's ("trailing characters").
    template<class Element>
    bool read_elements(Element&& element, std::size_t most = std::size_t(-1));
    // `value(key)` reads each member's value, the colon taken; the key is
    // valid until the next string is read. `key(key)` sees the key before
    // the colon is looked at and may refuse the member there.
    template<class Key, class Member>
    bool read_members(Key&& key, Member&& value);
    template<class Member>
    bool read_members(Member&& value)
    {
        return read_members([](std::string_view) { return true; }, value);
    }

private:
    struct Position {
        std::size_t line;
        std::size_t column;
    };
    Position position_of(std::size_t taken) const;
    Position position(At at) const;
    bool refill();
    int next();
    bool syntax(char const* message, At at);

    bool read_any(Value* out);
    bool read_array(Value* out);
    bool read_object(Value* out);
    bool read_number(Value* out);
    bool on_kept_path() const;
    bool scan_number(bool skipping);
    bool read_literal(char const* rest);
    bool scan_string();
    bool read_escape();
    bool read_unicode_escape();
    bool read_hex(unsigned& out);
    bool skip_string();

    // The way to the place, kept with Reader::track_path.
    struct Segment {
        enum class Kind { key, index, keyless } kind;
        std::string key;
        std::size_t index = 0;
    };
    void enter_segment(Segment::Kind kind, std::string_view key = {}, std::size_t index = 0)
    {
        if (m_track_path)
            m_path.push_back({ kind, std::string(key), index });
    }
    void leave_segment()
    {
        if (m_track_path)
            m_path.pop_back();
    }
    std::string path_text() const;

    char const* m_pos = nullptr;
    char const* m_end = nullptr;
    // Text and bytes: the whole input. A source: the buffer of its last piece.
    char const* m_begin = nullptr;
    ByteSource* m_source = nullptr;
    std::vector<char> m_buffer;
    bool m_source_done = false;
    // For a source: whether the byte at m_pos was looked at, and the place
    // reached by the pieces before the present one.
    bool m_peeked = false;
    std::size_t m_lines_before = 0;
    std::size_t m_column_before = 0;

    std::uint8_t m_budget = 128;
    KeptMember* m_kept = nullptr;
    // How many steps of the way to the kept member the place has taken.
    std::size_t m_kept_depth = 0;
    bool m_failed = false;
    ReadError m_error;
    bool m_track_path = false;
    std::vector<Segment> m_path;

    // Decoded strings with escapes (and every string from a source), and the
    // text of a number that must be converted.
    std::string m_scratch;
    std::string m_number;
    std::string_view m_string;
    std::string_view m_number_text;
    std::uint64_t m_significand = 0;
    bool m_number_is_integer = false;
    bool m_negative = false;
};

template<class Element>
bool Reader::read_elements(Element&& element, std::size_t most)
{
    if (!enter())
        return false;
    take();
    bool first = true;
    for (std::size_t i = 0; i < most; ++i) {
        auto next = next_element(first);
        if (next == Next::failed)
            return false;
        if (next == Next::end)
            break;
        enter_segment(Segment::Kind::index, {}, i);
        if (!element(i))
            return false;
        leave_segment();
    }
    leave();
    return end_array();
}

template<class Key, class Member>
bool Reader::read_members(Key&& key, Member&& value)
{
    if (!enter())
        return false;
    take();
    bool first = true;
    for (;;) {
        // A fault in finding or reading a key stands at a keyless place
        // inside the object; one at the colon, at the object itself.
        enter_segment(Segment::Kind::keyless);
        auto next = next_key(first);
        if (next == Next::item) {
            take();
            if (!scan_string())
                return false;
        }
        if (next == Next::failed)
            return false;
        leave_segment();
        if (next == Next::end)
            break;
        std::string_view name = m_string;
        if (!key(name) || !expect_colon())
            return false;
        enter_segment(Segment::Kind::key, name);
        if (!value(name))
            return false;
        leave_segment();
    }
    leave();
    return end_object();
}

} // namespace hv::json
