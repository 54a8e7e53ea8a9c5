// Which texts the system takes as web addresses.
#include "base/url.h"

#include <gtest/gtest.h>

namespace {

using hv::WebAddressBytes;

// Puts each text through is_web_address in its default form and with both byte rules. The scheme
// is compared without regard to case and must be followed by at least one byte; the rules differ
// only in which bytes may stand in the address.
TEST(WebAddress, OnlyHttpAndHttpsWithSomethingAfterTheScheme)
{
    struct Case {
        char const* why;
        // A view carries its own length, so the embedded NUL row covers all 11 bytes instead of
        // ending at the NUL after 9.
        std::string_view text;
        bool any;       // taken as typed
        bool printable; // taken where no blank or control byte may stand
    };
    // DEL fails the printable rule while bytes above it pass, so UTF-8 host names are taken. That
    // literal is split because the c of "cole" would otherwise be read as part of the hex escape.
    Case const cases[] = {
        { "https", "https://labs.example.org", true, true },
        { "http with a path and query", "http://10.0.0.5:8080/?roomId=halvorn", true, true },
        { "scheme in capitals", "HTTPS://Tool.Example", true, true },
        { "scheme in mixed case", "hTtP://x", true, true },
        { "scheme only", "https://", false, false },
        { "http scheme only", "http://", false, false },
        { "one slash", "https:/x.example", false, false },
        { "no scheme", "labs.example.org", false, false },
        { "empty", "", false, false },
        { "script", "javascript:alert(1)", false, false },
        { "file", "file:///etc/passwd", false, false },
        { "another scheme", "ftp://tool.example", false, false },
        { "a scheme that only begins alike", "httpx://tool.example", false, false },
        { "a blank before the scheme", " https://x.example", false, false },
        { "a blank inside", "https://x.example/a b", true, false },
        { "a trailing blank", "https://x.example/ ", true, false },
        { "a control byte", "https://x.example/\x01", true, false },
        { "a line break", "https://x.example/\r\nX: y", true, false },
        { "DEL", "https://x.example/\x7f", true, false },
        { "a byte above ASCII", "https://\xc3\xa9" "cole.example", true, true },
        { "an embedded NUL", std::string_view("https://x\0y", 11), true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(hv::is_web_address(c.text), c.any);
        // Leaving the rule out means the same as any.
        EXPECT_EQ(hv::is_web_address(c.text, WebAddressBytes::any), c.any);
        EXPECT_EQ(hv::is_web_address(c.text, WebAddressBytes::printable), c.printable);
    }
}

} // namespace
