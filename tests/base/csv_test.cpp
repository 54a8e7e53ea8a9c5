// The one CSV writer's text cells (quoting and the neutralised formula
// starts) and the RFC 4180 reader.
#include "base/csv.h"

#include <gtest/gtest.h>

using namespace hv;

// Checks the two directions of CSV apart: csv_field turns one text into one cell, and read_csv
// turns a whole text into records with their line numbers and flags. Each table row names its
// case, and the name is shown when a check fails.
TEST(CsvField, NeutralisesFormulaStartsAndQuotesWhatWouldBreakTheRow)
{
    struct Case {
        char const* why;
        char const* text;
        char const* cell;
    };
    // The apostrophe goes in first and the quoting wraps the result, so it stands inside the
    // quotes, as in the HYPERLINK row, where inner quotes are also doubled. A carriage return gets
    // both treatments, a tab just the apostrophe.
    Case const cases[] = {
        { "plain text", "Ada", "Ada" },
        { "empty", "", "" },
        { "an equals sign", "=1+1", "'=1+1" },
        { "a formula that also needs quotes", "=HYPERLINK(\"http://evil.test\",\"x\")",
            "\"'=HYPERLINK(\"\"http://evil.test\"\",\"\"x\"\")\"" },
        { "a plus sign", "+31 6 1234", "'+31 6 1234" },
        // Text, however much it looks like a number: numbers never come here.
        { "a minus sign", "-12.50", "'-12.50" },
        { "an at sign", "@SUM(A1:A9)", "'@SUM(A1:A9)" },
        { "a tab", "\tcmd", "'\tcmd" },
        { "a carriage return", "\rcmd", "\"'\rcmd\"" },
        { "a formula start later on is data", "Ada =1+1", "Ada =1+1" },
        { "a leading space is not a formula start", " =1", " =1" },
        { "a date", "2026-03-04", "2026-03-04" },
        { "a time", "2026-03-04T09:01:00+00:00", "2026-03-04T09:01:00+00:00" },
        { "a comma", "Lovelace, Ada", "\"Lovelace, Ada\"" },
        { "a line feed", "two\nlines", "\"two\nlines\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(csv_field(c.text), c.cell);
    }
    // The number forms the exports write keep their sign.
    EXPECT_EQ(plain_number_text(-2), "-2");
}

TEST(ReadCsv, ReadsQuotedCellsAsRfc4180AndEverythingElseAsBefore)
{
    struct Row {
        // Counted from 1, the line on which the record starts, not the one on which it ends.
        std::size_t line;
        std::vector<std::string> cells;
        // A blank line still gives a record, with one empty cell; this flag tells it from a line
        // holding a quoted empty cell.
        bool blank = false;
        bool unclosed_quote = false;
    };
    struct Case {
        char const* why;
        std::string text;
        std::vector<Row> rows;
    };
    Case const cases[] = {
        { "empty", "", {} },
        { "cells are trimmed; a line feed at the end opens no record", "a, b ,c\n d,,\n",
            { { 1, { "a", "b", "c" } }, { 2, { "d", "", "" } } } },
        { "quotes in the middle of a cell are characters", "O\"Brien,x\"y\n", { { 1, { "O\"Brien", "x\"y" } } } },
        { "a quoted comma and a doubled quote are data", "\"Smith, Jr.\",\"say \"\"hi\"\"\", \"sp\" \n",
            { { 1, { "Smith, Jr.", "say \"hi\"", "sp" } } } },
        { "a quoted empty cell is no blank line", "\"\"\n\n \t\n", { { 1, { "" } }, { 2, { "" }, true }, { 3, { "" }, true } } },
        { "a quoted line break is data and the line count goes on", "\"two\r\nlines\",x\r\nnext\r\n",
            { { 1, { "two\r\nlines", "x" } }, { 3, { "next" } } } },
        { "text after the closing quote stays", "\"ab\"cd,e", { { 1, { "abcd", "e" } } } },
        { "a byte-order mark at the start is skipped", "\xEF\xBB\xBF\"email\",x", { { 1, { "email", "x" } } } },
        { "carriage returns alone end no record", "a\rb\rc", { { 1, { "a\rb\rc" } } } },
        { "a quote that never closes: that line as it stands, then on", "a,\"b,c\nd,e\n",
            { { 1, { "a", "\"b", "c" }, false, true }, { 2, { "d", "e" } } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto records = read_csv(c.text);
        // The sizes must agree before the loop, which indexes the expected rows by the number of
        // records read.
        ASSERT_EQ(records.size(), c.rows.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(records[i].line, c.rows[i].line);
            EXPECT_EQ(records[i].cells, c.rows[i].cells);
            EXPECT_EQ(records[i].blank, c.rows[i].blank);
            EXPECT_EQ(records[i].unclosed_quote, c.rows[i].unclosed_quote);
        }
    }
}
