// How the CSV exports write their cells, and how a CSV text is read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// One record of a CSV text.
struct CsvRecord {
    std::size_t line = 0; // where it begins, the first line being 1
    std::vector<std::string> cells; // each trimmed of white space
    bool blank = false; // nothing but white space, no quotes
    // A quote that opens a cell and never closes: the record is its first
    // line read without quoting, and reading goes on at the next line.
    bool unclosed_quote = false;
};

// Reads `text` as RFC 4180 has it, the form roster systems and spreadsheets
// write: a record ends at a line feed (a carriage return right before it
// goes with it) and a cell at a comma; a cell that begins with a double
// quote (after white space) runs to its closing quote, and inside it commas,
// line breaks and doubled quotes ("") are data. A quote anywhere else is an
// ordinary character, so a text without quoted cells is read line by line,
// comma by comma. A byte-order mark at the start is skipped; a line feed at
// the very end opens no further record.
std::vector<CsvRecord> read_csv(std::string_view text);

} // namespace hv
