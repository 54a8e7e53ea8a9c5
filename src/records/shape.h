// The JSON shape of a C++ type as a command reads or writes it: a text, a
// number, a list of something, a record with its fields, ... so that the
// command table can say what each command takes and answers without naming
// a feature, and the interface's calls can be checked against it.
#pragma once

#include "json/json.h"
#include "records/record_reader.h"
#include "base/result.h"

#include <concepts>
#include <string>
#include <type_traits>

namespace hv {

struct ValueShape {
    enum class Kind {
        null,     // Done
        text,
        number,
        boolean,
        list,     // of `inner`
        optional, // `inner` or null
        record,
        any,      // a JSON value of any kind
        written,  // whatever a command body writes into its reply itself
    };
    Kind kind = Kind::any;
    ValueShape (*inner)() = nullptr;
    // A record read: its fields. None for a record with a reader of its own.
    RecordFields const& (*read_fields)() = nullptr;
    // A record written: its JSON text as a default-made value writes it.
    std::string (*default_json)() = nullptr;
};

template<class T>
ValueShape shape_of();

namespace shape_detail {

template<class T>
concept WrittenRecord = std::default_initializable<T> && requires(json::Writer& w, T const& v) { write_json(w, v); };

template<class T>
std::string default_json()
{
    return json::to_text(T {});
}

} // namespace shape_detail

template<class T>
ValueShape shape_of()
{
    using Kind = ValueShape::Kind;
    if constexpr (std::is_same_v<T, Done>) {
        return { Kind::null };
    } else if constexpr (std::is_same_v<T, std::string>) {
        return { Kind::text };
    } else if constexpr (std::is_same_v<T, bool>) {
        return { Kind::boolean };
    } else if constexpr (std::is_arithmetic_v<T>) {
        return { Kind::number };
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return { Kind::any };
    } else if constexpr (is_optional_v<T>) {
        return { Kind::optional, &shape_of<typename T::value_type> };
    } else if constexpr (record_detail::IsVector<T>::value) {
        return { Kind::list, &shape_of<typename T::value_type> };
    } else {
        ValueShape shape { Kind::record };
        if constexpr (DescribedRecord<T>)
            shape.read_fields = []() -> RecordFields const& { return record_fields(std::type_identity<T> {}); };
        if constexpr (shape_detail::WrittenRecord<T>)
            shape.default_json = &shape_detail::default_json<T>;
        return shape;
    }
}

} // namespace hv
