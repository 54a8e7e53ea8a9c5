// The policy of a page whose scripts and styles are inline: each allowed by
// the SHA-256 of its very text, nothing else.
#include "assets/page_policy.h"

#include <gtest/gtest.h>

using namespace hv;

TEST(PagePolicy, AllowsEachInlineScriptAndStyleByTheHashOfItsText)
{
    struct Case {
        char const* why;
        char const* html;
        char const* policy;
    };
    // The hashes as `printf %s 'alert(1)' | openssl sha256 -binary | base64` gives them.
    Case const cases[] = {
        { "one of each", "<head><style>p{color:red}</style></head><body><script>alert(1)</script>",
            "default-src 'none'; script-src 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='; "
            "style-src 'sha256-p0bF+un5yUb9MBO6xRb8kPHlY2BdpHVtLiFkDrZPF64='; img-src 'self'" },
        { "the text byte for byte, line breaks and all", "<script>\nvar a = 1;\n</script>",
            "default-src 'none'; script-src 'sha256-UXNer4npOCf/F4eCtHkKG99a5wMJMyYh4BeQWH3QeYQ='; img-src 'self'" },
        { "a script of the same text twice, and one from a file",
            "<script>alert(1)</script><script src=\"/a.js\"></script><script>alert(1)</script>",
            "default-src 'none'; script-src 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='; img-src 'self'" },
        { "no script and no style", "<p>Links only</p><scripture>not a tag of ours</scripture>",
            "default-src 'none'; img-src 'self'" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(assets::inline_page_policy(c.html, "img-src 'self'"), c.policy);
    }
}
