// The template helper of the pages kept as files: every slot filled, text
// escaped and markup kept, and a slot that cannot be filled refused.
#include "assets/template.h"

#include <gtest/gtest.h>

using namespace hv::assets;

TEST(FillTemplate, FillsEverySlotEscapingTextOnly)
{
    // This markup is already escaped. If the helper escaped it again, the cell would read
    // "a&amp;amp;b".
    Html const row { "<tr><td>a&amp;b</td></tr>" };
    struct Case {
        char const* name;
        char const* page;
        char const* expected;
    };
    Case const cases[] = {
        { "no slot", "<p>plain &amp; kept</p>\n", "<p>plain &amp; kept</p>\n" },
        { "text escaped", "<a href=\"{{url}}\">{{url}}</a>",
          "<a href=\"https://x.test/?a=1&amp;b=&lt;&quot;&#39;&gt;\">https://x.test/?a=1&amp;b=&lt;&quot;&#39;&gt;</a>" },
        { "markup kept", "<table>{{rows}}</table>", "<table><tr><td>a&amp;b</td></tr></table>" },
        { "slots side by side", "{{rows}}{{url}}", "<tr><td>a&amp;b</td></tr>https://x.test/?a=1&amp;b=&lt;&quot;&#39;&gt;" },
        { "single braces left alone", "a{b}c}}", "a{b}c}}" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Every page gets the same two values, including those that use one slot or none, so a
        // value without a slot is no error. The url holds each character that needs escaping: &,
        // <, both quotes and >.
        auto filled = fill_template(c.page, { text("url", "https://x.test/?a=1&b=<\"'>"), markup("rows", row) });
        ASSERT_TRUE(filled) << filled.error();
        EXPECT_EQ(filled->markup, c.expected);
    }
}

TEST(FillTemplate, RefusesASlotItCannotFill)
{
    struct Case {
        char const* page;
        char const* error;
    };
    // In the second page the first slot could be filled, but the one left open makes the whole
    // page fail, so no half-filled page is returned.
    Case const cases[] = {
        { "<p>{{missing}}</p>", "template slot without a value: missing" },
        { "<p>{{url}} {{url</p>", "template slot left open" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.page);
        auto filled = fill_template(c.page, { text("url", "x") });
        ASSERT_FALSE(filled);
        EXPECT_EQ(filled.error(), c.error);
    }
}
