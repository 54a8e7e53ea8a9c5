// How the CSV exports write their cells.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// A text as one CSV cell: quoted, with its quotes doubled, when it holds a
// comma, a double quote, a carriage return or a line feed (a line break left
// bare would start a new row); otherwise unchanged.
std::string csv_field(std::string_view text);

// A number in the shortest decimal form that reads back the same, never in
// exponent form, whole numbers without a point: 8, 7.5, 0.0000001, -2.
// Not finite: the empty text.
std::string plain_number_text(double value);

} // namespace hv
