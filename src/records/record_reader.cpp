// The one reader of input records and their field values, for every record.
#include "records/record_reader.h"

#include "base/unicode.h"
#include "base/url.h"

#include <nlohmann/json.hpp>

#include <cassert>
#include <limits>

namespace hv {

namespace {

// Fills records from a parsed JSON tree, from JSON text as it is read, or from decoded query
// pairs, all steered by one RecordFields list. Named members go through ObjectReading, which marks
// each listed key when it is claimed and, once the members are through, looks for required ones
// left unmarked; JSON arrays are matched to the fields by position instead. The tree and query
// paths return a Result. The text path returns false and leaves the failure in the shared reader,
// while `within` records the path of the field it stopped in.
Error invalid_type(json::Value const& found, std::string_view expected)
{
    return Error { "invalid type: " + json::describe(found) + ", expected " + std::string(expected), ErrorKind::refused };
}

Error invalid_length(std::size_t count, std::string_view expected)
{
    return Error { "invalid length " + std::to_string(count) + ", expected " + std::string(expected), ErrorKind::refused };
}

// `i` walks the fields and `next` the elements; they move together until the elements run out.
// With fields a (required), b (may be left out) and c (required), the array [1] fills a, passes
// over b and is refused at c with "invalid length 2", the position of c and not the element count.
Result<Done> read_positional(RecordFields const& spec, void* record, json::Value const& array)
{
    auto const& elements = array.get_ref<json::Value::array_t const&>();
    auto fields = spec.fields();
    std::size_t next = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (next == elements.size()) {
            // Fields that may be left out keep their empty value; the first
            // one that may not ends the reading with its own position.
            if (fields[i].presence == Presence::LeftOut)
                continue;
            return invalid_length(i, spec.length_text());
        }
        HV_CHECK(fields[i].read(record, elements[next]));
        ++next;
    }
    // Checked after the fields are read, so a faulty value is reported before a surplus. Five
    // elements for three fields give "invalid length 5, expected fewer elements in array".
    if (next < elements.size())
        return invalid_length(elements.size(), "fewer elements in array");
    return Done {};
}

using Kind = json::ReadError::Kind;
using At = json::Reader::At;

// A data fault of the text: it stands after the last byte taken, so after
// a value that was read, or before an array or object that was not.
bool refuse(TextReading& text, std::string message)
{
    return text.reader.fail(Kind::data, std::move(message), At::taken);
}

// "[i]", built by appending: GCC 12 takes `"[" + std::string` for a copy
// past the end of the string (-Wstringop-overflow) once it is inlined.
std::string index_segment(std::size_t i)
{
    std::string segment = "[";
    segment += std::to_string(i);
    segment += ']';
    return segment;
}

// Runs `read` with `segment` added to the path: ".key" (or "key" at the
// top) or "[index]". The innermost field a failure stops in keeps its path.
template<class F>
bool within(TextReading& text, std::string const& segment, bool is_index, F&& read)
{
    // The path is one shared string, cut back to this length on the way out, whether or not the
    // read succeeded. Nested calls build, for example, "items", then "items[2]", then
    // "items[2].name"; the innermost call fails first and sets `failure_path`, which the outer
    // ones then leave alone.
    auto saved = text.path.size();
    if (!is_index && !text.path.empty())
        text.path += '.';
    text.path += segment;
    bool ok = read();
    if (!ok && !text.failure_path)
        text.failure_path = text.path;
    text.path.resize(saved);
    return ok;
}

// Reads members straight from the text in the order they stand there, so the first fault in the
// text is the one reported, unlike the tree path with its sorted keys.
bool read_object_text(RecordFields const& spec, void* record, TextReading& text)
{
    auto& r = text.reader;
    if (!r.enter())
        return false;
    r.take();
    ObjectReading reading(spec, record);
    auto fields = spec.fields();
    bool first = true;
    for (;;) {
        auto next = r.next_key(first);
        if (next == json::Reader::Next::failed)
            return false;
        if (next == json::Reader::Next::end)
            break;
        std::string_view key_text;
        if (!r.read_string(key_text))
            return false;
        std::string key(key_text);
        // Claimed before the colon and value are read, so a repeated key is refused right after
        // its second appearance and its value never overwrites the first.
        auto claimed = reading.claim(key);
        if (!claimed.ok())
            return refuse(text, claimed.error());
        if (!r.expect_colon())
            return false;
        r.peek_past_whitespace();
        // An index equal to the field count is how `claim` says the key is not listed; it must not
        // be used to index `fields`.
        if (*claimed == fields.size()) {
            if (spec.unlisted() == UnlistedValues::stepped_over) {
                if (!r.skip_value())
                    return false;
                continue;
            }
            // Still read whole, so it must be well-formed and counts against
            // the nesting limit.
            json::Value skipped;
            if (!r.read_value(skipped))
                return false;
            continue;
        }
        auto const& field = fields[*claimed];
        if (!within(text, key, false, [&] { return field.read_text(record, text); }))
            return false;
    }
    if (!r.end_object())
        return false;
    r.leave();
    // Only after the closing brace is it certain that a required field is missing, so this refusal
    // stands behind the whole object.
    auto complete = reading.finish();
    if (!complete.ok())
        return refuse(text, complete.error());
    return true;
}

// The text counterpart of `read_positional`, with the same length rule, except that the element
// count is not known beforehand: the end shows only when the next element is asked for.
bool read_array_text(RecordFields const& spec, void* record, TextReading& text)
{
    auto& r = text.reader;
    if (!r.enter())
        return false;
    r.take();
    auto fields = spec.fields();
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!ended) {
            auto next = r.next_element(first);
            if (next == json::Reader::Next::failed)
                return false;
            // Once set, `ended` stays set, so the reader is not asked for another element while
            // the remaining fields are checked for ones that may be left out.
            ended = next == json::Reader::Next::end;
        }
        if (ended) {
            if (fields[i].presence == Presence::LeftOut)
                continue;
            // The bracket is taken before refusing, so the length fault stands after the array.
            if (!r.end_array())
                return false;
            return refuse(text, invalid_length(i, spec.length_text()).message);
        }
        if (!within(text, index_segment(i), true, [&] { return fields[i].read_text(record, text); }))
            return false;
    }
    // Elements beyond the last field are the closing check's "trailing
    // characters".
    if (!r.end_array())
        return false;
    r.leave();
    return true;
}

} // namespace

// A fault inside a field reads "items[2].name: " and then the error; one outside any field has no
// path and no prefix.
std::string TextRefusal::text() const
{
    if (path.empty())
        return error.text();
    return path + ": " + error.text();
}

bool read_record_text_into(RecordFields const& spec, void* record, TextReading& text)
{
    int c = text.reader.peek();
    if (c == '{')
        return read_object_text(spec, record, text);
    if (c == '[')
        return read_array_text(spec, record, text);
    // Any other value is read whole first, so malformed text is reported as such and only a
    // well-formed value of the wrong type gets the type refusal.
    json::Value found;
    if (!text.reader.read_value(found))
        return false;
    return refuse(text, invalid_type(found, spec.expecting()).message);
}

// Reads a whole document: one record, then the reader's closing check. Success is judged by the
// reader's state alone, since the closing check can fail after the record was read. On false, the
// record may already hold some fields, and `refusal` is written only then.
bool read_record_text_into(RecordFields const& spec, void* record, std::string_view json_text, TextRefusal& refusal)
{
    json::Reader reader(json_text);
    TextReading text { reader, {}, std::nullopt };
    if (reader.begin() == json::Reader::end_of_input)
        reader.fail(Kind::syntax, "EOF while parsing a value", At::looked_at);
    else if (read_record_text_into(spec, record, text))
        reader.finish();
    if (!reader.failed())
        return true;
    refusal = { reader.failure(), text.failure_path.value_or("") };
    return false;
}

RecordFields::RecordFields(std::string_view name, std::initializer_list<FieldSpec> fields, UnlistedValues unlisted)
    : m_name(name)
    , m_fields(fields)
    , m_expecting("struct " + std::string(name))
    , m_unlisted(unlisted)
{
    // `ObjectReading` keeps one bit per field in a 64-bit mask, and a shift by 64 or more is
    // undefined. With NDEBUG this check is compiled out, so the limit must be kept by whoever
    // lists the fields.
    assert(m_fields.size() <= 64);
    m_length_text = m_expecting + " with " + std::to_string(m_fields.size())
        + (m_fields.size() == 1 ? " element" : " elements");
}

// Returns the field count when no name matches, which callers compare against before indexing. The
// match is exact, byte for byte.
std::size_t RecordFields::field_index(std::string_view key) const
{
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name == key)
            return i;
    }
    return m_fields.size();
}

ObjectReading::ObjectReading(RecordFields const& spec, void* record)
    : m_spec(spec)
    , m_record(record)
{
}

Result<std::size_t> ObjectReading::claim(std::string_view key)
{
    std::size_t index = m_spec.field_index(key);
    if (index == m_spec.fields().size())
        return index;
    // Field 3 gets bit 8, for example. Unlisted keys returned above without a mark, so repeating
    // one of those is no duplicate.
    std::uint64_t bit = std::uint64_t { 1 } << index;
    if (m_seen & bit)
        return Error { "duplicate field `" + std::string(key) + "`", ErrorKind::conflict };
    m_seen |= bit;
    return index;
}

// Unlisted members are ignored here whatever `unlisted()` says; that setting matters only when
// reading text, where the value still has to be passed.
Result<Done> ObjectReading::member(std::string_view key, json::Value const& value)
{
    HV_TRY(std::size_t index, claim(key));
    if (index == m_spec.fields().size())
        return Done {};
    return m_spec.fields()[index].read(m_record, value);
}

// Call it after the last member. It names the first missing required field in declaration order,
// not in the order of the input.
Result<Done> ObjectReading::finish() const
{
    auto fields = m_spec.fields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].presence == Presence::Required && !(m_seen & (std::uint64_t { 1 } << i)))
            return Error { "missing field `" + std::string(fields[i].name) + "`", ErrorKind::refused };
    }
    return Done {};
}

Result<Done> read_record_into(RecordFields const& spec, void* record, json::Value const& value)
{
    if (value.is_array())
        return read_positional(spec, record, value);
    if (!value.is_object())
        return invalid_type(value, spec.expecting());
    // The parsed object holds each key once, in ascending byte order, so
    // of two faulty values the one whose key sorts first is reported.
    ObjectReading reading(spec, record);
    for (auto const& [key, member] : value.items())
        HV_CHECK(reading.member(key, member));
    return reading.finish();
}

// Pieces are split before decoding, so an encoded "%26" or "%3D" stays part of its value.
// "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y): empty pieces vanish, and only the first
// equals sign separates.
QueryPairs decode_query_pairs(std::string_view query)
{
    QueryPairs pairs;
    while (!query.empty()) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        // The `npos` test ends the loop: `npos + 1` wraps to 0, and `substr(0)` would hand back
        // the same query for ever.
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        if (piece.empty())
            continue;
        auto eq = piece.find('=');
        auto name = piece.substr(0, eq);
        auto value = eq == std::string_view::npos ? std::string_view {} : piece.substr(eq + 1);
        pairs.emplace_back(replace_invalid_utf8(percent_decode(name, true)), replace_invalid_utf8(percent_decode(value, true)));
    }
    return pairs;
}

// Each value is handed on as a JSON string, so a field read by `read_integer` refuses even "5". A
// listed name given twice, as in "a=1&a=2", is refused as a duplicate.
Result<Done> read_query_pairs_into(RecordFields const& spec, void* record, QueryPairs const& pairs)
{
    ObjectReading reading(spec, record);
    for (auto const& [name, value] : pairs)
        HV_CHECK(reading.member(name, json::Value(value)));
    return reading.finish();
}

namespace record_detail {

Result<std::string> read_text(json::Value const& value)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<std::int64_t> read_integer(json::Value const& value)
{
    // Tested first because the JSON library counts unsigned values as integers too.
    // 9223372036854775808, one past the largest signed value, would otherwise turn negative in the
    // conversion.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Error { "invalid value: " + json::describe(value) + ", expected i64", ErrorKind::refused };
        return static_cast<std::int64_t>(n);
    }
    // A number with a fraction or an exponent, or beyond 64 bits, is
    // floating point even when its value is whole, and refused here.
    if (!value.is_number_integer())
        return invalid_type(value, "i64");
    return value.get<std::int64_t>();
}

// Whole numbers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
Result<double> read_number(json::Value const& value)
{
    if (!value.is_number())
        return invalid_type(value, "f64");
    return value.get<double>();
}

Result<bool> read_boolean(json::Value const& value)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    return value.get<bool>();
}

bool is_null(json::Value const& value) { return value.is_null(); }

Result<std::size_t> sequence_size(json::Value const& value)
{
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    return value.size();
}

// Not bounds-checked: `index` must be below what `sequence_size` gave for the same array.
json::Value const& element(json::Value const& array, std::size_t index) { return array[index]; }

// For kinds that accept neither arrays nor objects. `apply` must refuse both, because its error is
// taken without testing for success.
bool read_plain_text(TextReading& text, Apply apply, void* out)
{
    int c = text.reader.peek();
    if (c == '[' || c == '{') {
        // An empty array or object stands in for the real one: it is enough to get the type
        // refusal, and the real one is left unread, so the fault stands before its bracket.
        auto refused = apply(out, c == '[' ? json::Value::array() : json::Value::object());
        return refuse(text, refused.error());
    }
    return read_whole_text(text, apply, out);
}

bool read_whole_text(TextReading& text, Apply apply, void* out)
{
    json::Value value;
    if (!text.reader.read_value(value))
        return false;
    auto applied = apply(out, value);
    if (!applied.ok())
        return refuse(text, applied.error());
    return true;
}

// The return value tells only whether reading went well; `was_null` tells whether a null was
// taken. Anything not starting with "n" is left for the caller to read, and a misspelt null fails
// in the reader.
bool take_null_text(TextReading& text, bool& was_null)
{
    was_null = false;
    if (text.reader.peek() != 'n')
        return true;
    json::Value null;
    if (!text.reader.read_value(null))
        return false;
    was_null = true;
    return true;
}

// `element` reads one item and deals with `list`, whose type is unknown here. An object is refused
// unread, other non-arrays after being read. A fault in the second item has "[1]" in its path.
bool read_list_text(TextReading& text, void* list, bool (*element)(TextReading&, void* list))
{
    auto& r = text.reader;
    int c = r.peek();
    if (c == '{')
        return refuse(text, invalid_type(json::Value::object(), "a sequence").message);
    if (c != '[') {
        json::Value found;
        if (!r.read_value(found))
            return false;
        return refuse(text, invalid_type(found, "a sequence").message);
    }
    if (!r.enter())
        return false;
    r.take();
    bool first = true;
    for (std::size_t i = 0;; ++i) {
        auto next = r.next_element(first);
        if (next == json::Reader::Next::failed)
            return false;
        if (next == json::Reader::Next::end)
            break;
        if (!within(text, index_segment(i), true, [&] { return element(text, list); }))
            return false;
    }
    if (!r.end_array())
        return false;
    // Pairs with `enter` above. The failing returns skip it, as the reading stops there anyway.
    r.leave();
    return true;
}

} // namespace record_detail

} // namespace hv
