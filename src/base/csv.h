// How the CSV exports write their cells.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// A text as one CSV cell, for every text cell of every export. A text that
// begins with "=", "+", "-", "@", a tab or a carriage return gets a "'" in
// front, so that a spreadsheet shows it instead of running it as a formula
// (a pupil named =HYPERLINK(...)). Then it is quoted, with its quotes
// doubled, when it holds a comma, a double quote, a carriage return or a
// line feed (a line break left bare would start a new row); otherwise it is
// written unchanged.
//
// Numbers are not texts: a cell the export writes from a number (a grade of
// -2, an amount of -12.50) is written in its number form, never through this,
// and keeps its sign. A text that only looks like a number ("-5" as a name)
// is text, and gets its "'".
std::string csv_field(std::string_view text);

// A number in the shortest decimal form that reads back the same, never in
// exponent form, whole numbers without a point: 8, 7.5, 0.0000001, -2.
// Not finite: the empty text.
std::string plain_number_text(double value);

} // namespace hv
