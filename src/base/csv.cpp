// How the CSV exports write their cells.
#include "base/csv.h"

#include <charconv>
#include <cmath>

namespace hv {

// The characters a spreadsheet takes for the start of a formula.
static bool starts_a_formula(std::string_view text)
{
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string csv_field(std::string_view text)
{
    std::string cell = starts_a_formula(text) ? "'" : "";
    cell += text;
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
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
