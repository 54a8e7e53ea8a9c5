// How input records are read from JSON: each record has one descriptor (its
// name and its fields in declaration order), and one reader applies the same
// rules and refusal texts to every record, on every road that carries one.
//
// A record header declares its plain struct and, beside it,
//     RecordFields const& record_fields(std::type_identity<LoginInput>);
// defined in the record's .cpp file:
//     RecordFields const& record_fields(std::type_identity<LoginInput>)
//     {
//         static RecordFields const spec { "LoginInput", {
//             field<&LoginInput::email>("email"),
//             field<&LoginInput::password>("password"),
//         } };
//         return spec;
//     }
// after which `read_value<LoginInput>(value)` reads it, and so does a command
// argument or a field of another record of that type. A record with a reader
// of its own (`static Result<T> from_json_value(json::Value const&)`) is read
// through that one instead.
//
// The refusal reasons, exactly:
//     "invalid type: {found}, expected {what}"   found as json::describe words it;
//                                                what: "a string", "i64", "f64",
//                                                "a boolean", "a sequence",
//                                                "struct LoginInput"
//     "invalid value: integer `{n}`, expected i64"  n above the signed 64-bit range
//     "missing field `{name}`"
//     "duplicate field `{name}`"                 roads whose objects can repeat a key
//     "invalid length {n}, expected struct LoginInput with 2 elements"
//     "invalid length {n}, expected fewer elements in array"
//
// Two roads differ from reading a parsed value. JSON text (request bodies,
// stored values) is read in one pass, keys in the order of the text, where a
// field's key met twice is refused; its refusals carry their line and column
// and, inside a field, that field's path ("answers[1].selected_index"). A
// URL query string is read as pairs of texts.
#pragma once

#include "json/json.h"
#include "json/reader.h"
#include "base/result.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace hv {

// What a field holds when its key is absent from the object, or its element
// missing from the end of the array.
enum class Presence {
    // Absent: refused, "missing field" or "invalid length".
    Required,
    // A std::optional: an absent key or null gives none; the positional
    // form still needs its element (null for none).
    Optional,
    // May be left out of both forms and then holds its empty value (none,
    // the empty text or false). Null is taken only where the field is a
    // std::optional.
    LeftOut,
};

// Reading from JSON text: the reader at the value's first byte, and the
// path of the field being read. The first failure is kept in the reader,
// and `failure_path` keeps the path of the innermost field it stopped in.
struct TextReading {
    json::Reader& reader;
    std::string path;
    std::optional<std::string> failure_path;
};

struct FieldSpec {
    std::string_view name;
    Presence presence;
    // Reads one JSON value into this field of the record behind `record`.
    Result<Done> (*read)(void* record, json::Value const& value);
    // The same from JSON text; false once the reading has failed.
    bool (*read_text)(void* record, TextReading& text);
};

// How the object form of JSON text passes over the value of a key that the
// record does not list. Either way the value must be well-formed JSON.
enum class UnlistedValues {
    // Read whole, so it counts against the nesting limit.
    read,
    // Stepped over without building it, however deeply it nests, and not
    // counted against the nesting limit (bodies from outside services that
    // add keys of their own at will).
    stepped_over,
};

class RecordFields {
public:
    RecordFields(std::string_view name, std::initializer_list<FieldSpec> fields,
        UnlistedValues unlisted = UnlistedValues::read);

    std::string_view name() const { return m_name; }
    UnlistedValues unlisted() const { return m_unlisted; }
    std::span<FieldSpec const> fields() const { return m_fields; }
    // The field a key names, matched byte for byte; fields().size() for any
    // other key, which the object form passes over.
    std::size_t field_index(std::string_view key) const;
    // "struct LoginInput"
    std::string const& expecting() const { return m_expecting; }
    // "struct LoginInput with 2 elements"
    std::string const& length_text() const { return m_length_text; }

private:
    std::string_view m_name;
    std::vector<FieldSpec> m_fields;
    std::string m_expecting;
    std::string m_length_text;
    UnlistedValues m_unlisted;
};

// The bookkeeping of the object form, shared by every road: unknown keys
// are passed over whatever their value, a field's second key is refused,
// and the first faulty value ends the reading.
class ObjectReading {
public:
    ObjectReading(RecordFields const& spec, void* record);
    // The field `key` names, marked as met; fields().size() for a key that
    // names none; the duplicate refusal for a field met before.
    Result<std::size_t> claim(std::string_view key);
    Result<Done> member(std::string_view key, json::Value const& value);
    // After the last member: the first absent field that is required, in
    // declaration order, is refused.
    Result<Done> finish() const;

private:
    RecordFields const& m_spec;
    void* m_record;
    std::uint64_t m_seen = 0;
};

// Reads a value that must be the record of `spec`: an object by key (in the
// object's own, ascending key order), an array by position; any other value
// is refused naming the record.
Result<Done> read_record_into(RecordFields const& spec, void* record, json::Value const& value);

// A refusal of JSON text: the reader's failure (a syntax fault of the text,
// or a data fault of the record) and the path of the field it lies in,
// empty for the record itself.
struct TextRefusal {
    json::ReadError error;
    std::string path;
    // The path and ": " when there is one, then the message with its place.
    std::string text() const;
};

// Reads one JSON document, the record of `spec`, from text. False with
// `refusal` filled when it is refused.
bool read_record_text_into(RecordFields const& spec, void* record, std::string_view text, TextRefusal& refusal);
// Reads the record of `spec` at the reader's place, within a document.
bool read_record_text_into(RecordFields const& spec, void* record, TextReading& text);

// The decoded name-value pairs of a URL query string, as
// application/x-www-form-urlencoded reads them: pairs split at "&" (empty
// ones skipped), each at its first "=", "+" read as a blank, percent escapes
// decoded, bytes that are not UTF-8 replaced by U+FFFD.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs decode_query_pairs(std::string_view query);
// Reads a record of text fields from query pairs in their order: a field's
// second pair is refused as a duplicate the moment it is met, an absent
// required field once all pairs are visited. Reasons carry no position.
Result<Done> read_query_pairs_into(RecordFields const& spec, void* record, QueryPairs const& pairs);

template<class T>
concept DescribedRecord = requires {
    { record_fields(std::type_identity<T> {}) } -> std::same_as<RecordFields const&>;
};

template<class T>
concept SelfReadingRecord = requires(json::Value const& v) {
    { T::from_json_value(v) } -> std::same_as<Result<T>>;
};

namespace record_detail {

Result<std::string> read_text(json::Value const&);
Result<std::int64_t> read_integer(json::Value const&);
Result<double> read_number(json::Value const&);
Result<bool> read_boolean(json::Value const&);
bool is_null(json::Value const&);
// The number of elements of an array; a refusal for any other value.
Result<std::size_t> sequence_size(json::Value const&);
json::Value const& element(json::Value const& array, std::size_t index);

// Text road helpers. `apply` reads a parsed value into `out`.
using Apply = Result<Done> (*)(void* out, json::Value const& value);
// A text, number or boolean: refused without reading it when an array or
// an object stands there.
bool read_plain_text(TextReading& text, Apply apply, void* out);
// A value read whole, then handed to `apply` (records with readers of their own).
bool read_whole_text(TextReading& text, Apply apply, void* out);
// True when a null stands at the place; it is then taken.
bool take_null_text(TextReading& text, bool& was_null);
// An array whose elements `element` reads one by one, each with its index
// added to the path.
bool read_list_text(TextReading& text, void* list, bool (*element)(TextReading&, void* list));

template<class T>
struct IsOptional : std::false_type { };
template<class T>
struct IsOptional<std::optional<T>> : std::true_type { };

template<class T>
struct IsVector : std::false_type { };
template<class T>
struct IsVector<std::vector<T>> : std::true_type { };

template<class>
struct MemberOf;
template<class R, class M>
struct MemberOf<M R::*> {
    using Record = R;
    using Type = M;
};

} // namespace record_detail

template<class T>
inline constexpr bool is_optional_v = record_detail::IsOptional<T>::value;

// Reads one JSON value as T: a text, an integer, a number, a boolean, a list,
// an optional (null is none) or a record.
template<class T>
Result<T> read_value(json::Value const& value)
{
    using namespace record_detail;
    if constexpr (std::is_same_v<T, std::string>) {
        return read_text(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return read_integer(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return read_number(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_boolean(value);
    } else if constexpr (IsOptional<T>::value) {
        if (is_null(value))
            return T {};
        HV_TRY(auto inner, read_value<typename T::value_type>(value));
        return T { std::move(inner) };
    } else if constexpr (IsVector<T>::value) {
        HV_TRY(std::size_t size, sequence_size(value));
        T list;
        list.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            HV_TRY(auto item, read_value<typename T::value_type>(element(value, i)));
            list.push_back(std::move(item));
        }
        return list;
    } else if constexpr (DescribedRecord<T>) {
        T record {};
        HV_CHECK(read_record_into(record_fields(std::type_identity<T> {}), &record, value));
        return record;
    } else {
        static_assert(SelfReadingRecord<T>, "no JSON reader for this type");
        return T::from_json_value(value);
    }
}

namespace record_detail {

template<class T>
Result<Done> apply_value(void* out, json::Value const& value)
{
    HV_TRY(auto read, read_value<T>(value));
    *static_cast<T*>(out) = std::move(read);
    return Done {};
}

template<class T>
bool read_text_value(TextReading& text, T& out);

template<class List>
bool read_text_element(TextReading& text, void* list)
{
    auto& items = *static_cast<List*>(list);
    items.emplace_back();
    return read_text_value<typename List::value_type>(text, items.back());
}

// Reads the value at the reader's place as T, as `read_value` does from a
// parsed value.
template<class T>
bool read_text_value(TextReading& text, T& out)
{
    if constexpr (IsOptional<T>::value) {
        bool was_null = false;
        if (!take_null_text(text, was_null))
            return false;
        if (was_null) {
            out.reset();
            return true;
        }
        typename T::value_type inner {};
        if (!read_text_value(text, inner))
            return false;
        out = std::move(inner);
        return true;
    } else if constexpr (IsVector<T>::value) {
        return read_list_text(text, &out, &read_text_element<T>);
    } else if constexpr (DescribedRecord<T>) {
        return read_record_text_into(record_fields(std::type_identity<T> {}), &out, text);
    } else if constexpr (SelfReadingRecord<T>) {
        return read_whole_text(text, &apply_value<T>, &out);
    } else {
        return read_plain_text(text, &apply_value<T>, &out);
    }
}

} // namespace record_detail

// Reads one record from JSON text (a request body, a stored value); the
// error's message is `refusal.text()`.
template<DescribedRecord T>
Result<T> read_record_text(std::string_view json_text, TextRefusal& refusal)
{
    T record {};
    if (!read_record_text_into(record_fields(std::type_identity<T> {}), &record, json_text, refusal))
        return Error { refusal.text(), ErrorKind::refused };
    return record;
}

template<DescribedRecord T>
Result<T> from_query_pairs(QueryPairs const& pairs)
{
    T record {};
    HV_CHECK(read_query_pairs_into(record_fields(std::type_identity<T> {}), &record, pairs));
    return record;
}

template<auto Member>
Result<Done> read_member(void* record, json::Value const& value)
{
    using Info = record_detail::MemberOf<decltype(Member)>;
    HV_TRY(auto read, read_value<typename Info::Type>(value));
    static_cast<typename Info::Record*>(record)->*Member = std::move(read);
    return Done {};
}

template<auto Member>
bool read_member_text(void* record, TextReading& text)
{
    using Info = record_detail::MemberOf<decltype(Member)>;
    return record_detail::read_text_value(text, static_cast<typename Info::Record*>(record)->*Member);
}

// A field of a descriptor: required, or optional when its member is a
// std::optional.
template<auto Member>
FieldSpec field(std::string_view name)
{
    using Type = typename record_detail::MemberOf<decltype(Member)>::Type;
    return { name, is_optional_v<Type> ? Presence::Optional : Presence::Required, &read_member<Member>,
        &read_member_text<Member> };
}

// A field that may be left out of both forms and then keeps its empty value.
template<auto Member>
FieldSpec may_be_left_out(std::string_view name)
{
    return { name, Presence::LeftOut, &read_member<Member>, &read_member_text<Member> };
}

} // namespace hv
