// Lists of texts kept in one column as a compact JSON array.
#include "json/json.h"

#include <nlohmann/json.hpp>

namespace hv::json {

// Converts between a list of texts and a compact JSON array, escaping each text on the way out.
// Reading is all or nothing: unparsable input, a non-array or one non-string element gives an
// empty list, just as "[]" does.
std::string write_text_list(std::vector<std::string> const& texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += ',';
        append_string(out, texts[i]);
    }
    out += ']';
    return out;
}

std::vector<std::string> read_text_list(std::string_view text)
{
    auto value = parse(text);
    if (!value.ok() || !value.value().is_array())
        return {};
    std::vector<std::string> texts;
    texts.reserve(value.value().size());
    for (auto const& item : value.value()) {
        // Drops the texts already collected too, so a caller never gets part of a list.
        if (!item.is_string())
            return {};
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

} // namespace hv::json
