// The one CSV writer's text cells: quoting and the neutralised formula
// starts.
#include "base/csv.h"

#include <gtest/gtest.h>

using namespace hv;

TEST(CsvField, NeutralisesFormulaStartsAndQuotesWhatWouldBreakTheRow)
{
    struct Case {
        char const* why;
        char const* text;
        char const* cell;
    };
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
