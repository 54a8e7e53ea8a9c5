// Trimming.
#include "base/text.h"

#include <gtest/gtest.h>

using namespace hv;

// White space is matched as whole UTF-8 sequences, two bytes for U+00A0 and three for U+3000, so
// the last byte of an accented letter is not cut off.
TEST(Trim, RemovesUnicodeWhiteSpaceOnly)
{
    struct Case { char const* in; char const* out; };
    Case const cases[] = {
        { "  a b  ", "a b" },
        { "\t\n\r\v\f x \n", "x" },
        { "\xc2\xa0nbsp\xc2\xa0", "nbsp" },
        { "\xe3\x80\x80ideographic\xe2\x80\x83", "ideographic" },
        { "\xe2\x80\x8bzero-width", "\xe2\x80\x8bzero-width" }, // U+200B is not White_Space
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "   ", "" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(trim(c.in), c.out) << c.in;
}
