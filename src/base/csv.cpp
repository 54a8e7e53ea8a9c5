// How the CSV exports write their cells.
#include "base/csv.h"

#include <charconv>
#include <cmath>

namespace hv {

std::string csv_field(std::string_view text)
{
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string plain_number_text(double value)
{
    if (!std::isfinite(value))
        return {};
    if (value == 0)
        return "0";
    // The shortest fixed form of any double fits: at most 309 digits before
    // the point, or 323 zeros and 17 digits after it.
    char buffer[400];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return std::string(buffer, end);
}

} // namespace hv
