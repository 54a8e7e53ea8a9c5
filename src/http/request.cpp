// Header and parameter lookup of a request.
#include "http/request.h"

namespace hv::http {

// Changes only the bytes 'A' to 'Z' and uses no locale, so every other byte, those above 0x7f
// included, has to match exactly.
static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool names_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::string_view> find_header(std::vector<Header> const& headers, std::string_view name)
{
    for (auto const& h : headers) {
        // The view points into the stored header, so it holds only while `headers` stays unchanged
        // and alive.
        if (names_equal(h.name, name))
            return std::string_view(h.value);
    }
    return std::nullopt;
}

static std::optional<std::string_view> find_pair(std::vector<std::pair<std::string, std::string>> const& pairs,
                                                 std::string_view name)
{
    for (auto const& [key, value] : pairs) {
        // Exact bytes here, unlike header names: `ID` does not find `id`. A pair with an empty
        // value still counts as found.
        if (key == name)
            return std::string_view(value);
    }
    return std::nullopt;
}

std::optional<std::string_view> Request::query_param(std::string_view name) const
{
    return find_pair(query_params, name);
}

std::optional<std::string_view> Request::path_param(std::string_view name) const
{
    return find_pair(path_params, name);
}

} // namespace hv::http
