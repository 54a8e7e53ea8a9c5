// Mailbox parsing and the MIME text of outgoing mail.
#include "base/clock.h"
#include "net/mail_message.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace hv;

// Checks mailbox parsing and message building against literal expected values. The mailbox tests
// walk two tables: one of accepted text with the name and address it must give, one of refused
// text with its exact error. The message tests pass in the date and the identifier, so the output
// depends on the arguments alone and can be compared byte for byte. One compares a whole message,
// one scans several for rules on line ends and length, and one looks at the parts of a two-body
// message.
TEST(Mailbox, ReadsAddressesWithAndWithoutNames)
{
    struct Case {
        char const* text;
        char const* name;
        char const* address;
    };
    // Quoted names come back without their quotes and with backslash escapes undone. A non-ASCII
    // domain comes back in its ASCII form, so bücher.de gives xn--bcher-kva.de, while a non-ASCII
    // name stays as it was.
    Case const cases[] = {
        { "ada@example.org", "", "ada@example.org" },
        { "  ada@example.org\t", "", "ada@example.org" },
        { "Ada Lovelace <ada@example.org>", "Ada Lovelace", "ada@example.org" },
        { "<ada@example.org>", "", "ada@example.org" },
        { "\"Lovelace, Ada\" <ada@example.org>", "Lovelace, Ada", "ada@example.org" },
        { "\"Say \\\"hi\\\"\" <ada@example.org>", "Say \"hi\"", "ada@example.org" },
        { "Élève Müller <eleve@schule.de>", "Élève Müller", "eleve@schule.de" },
        { "first.last+tag@sub.example.org", "", "first.last+tag@sub.example.org" },
        { "ada@bücher.de", "", "ada@xn--bcher-kva.de" },
        { "ada@[127.0.0.1]", "", "ada@[127.0.0.1]" },
        { "ada@[IPv6:::1]", "", "ada@[IPv6:::1]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto mailbox = net::parse_mailbox(c.text);
        // ASSERT leaves the whole test at the first refused text, so the value is not read from a
        // failed result below.
        ASSERT_TRUE(mailbox.ok()) << mailbox.error();
        EXPECT_EQ(mailbox->name, c.name);
        EXPECT_EQ(mailbox->address, c.address);
    }
}

TEST(Mailbox, RefusesWithTheReason)
{
    struct Case {
        char const* why;
        std::string text;
        char const* reason;
    };
    Case const cases[] = {
        { "empty", "", "Missing domain or user" },
        { "no at sign", "ada", "Missing domain or user" },
        { "no user", "@example.org", "Missing domain or user" },
        { "no domain", "Ada <ada@>", "Missing domain or user" },
        { "open bracket only", "Ada <ada@example.org", "Unbalanced angle bracket" },
        { "close bracket only", "Ada ada@example.org>", "Unbalanced angle bracket" },
        { "brackets reversed", "Ada >ada@example.org<", "Unbalanced angle bracket" },
        { "space in the user", "ada lovelace@example.org", "Invalid email user" },
        { "non-ASCII user", "élève@example.org", "Invalid email user" },
        { "two at signs: the last one splits", "we@are@home.org", "Invalid email user" },
        { "label starting with a hyphen", "ada@-example.org", "Invalid email domain" },
        { "empty label", "ada@example..org", "Invalid email domain" },
        { "trailing dot", "ada@example.org.", "Invalid email domain" },
        { "bad literal", "ada@[999.1.1.1]", "Invalid email domain" },
        { "underscore in the domain", "ada@ex_ample.org", "Invalid email domain" },
        { "a header smuggled in the name", "Ada\r\nBcc: eve@example.org <ada@example.org>", "Invalid input" },
        { "text after the address", "Ada <ada@example.org> and more", "Invalid input" },
        { "not UTF-8", "Ada \xff <ada@example.org>", "Invalid input" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto mailbox = net::parse_mailbox(c.text);
        ASSERT_FALSE(mailbox.ok());
        EXPECT_EQ(mailbox.error(), c.reason);
    }
}

namespace {

TimePoint fixed_date()
{
    using namespace std::chrono;
    // Thursday 5 March 2026, 07:04:09 UTC. The one-digit day and hour show the padding rules: the
    // header has "5 Mar" but "07:04:09".
    return sys_days { year { 2026 } / 3 / 5 } + hours { 7 } + minutes { 4 } + seconds { 9 };
}

// Splits at CRLF pairs alone, so a lone carriage return or line feed stays inside its line. A
// closing CRLF adds no empty last line: "a\r\nb\r\n" gives "a" and "b".
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        // Without a further CRLF, end is npos and the count is still larger than what is left,
        // which substr cuts down to the rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return lines;
}

} // namespace

TEST(MimeMessage, WritesAPlainHtmlMessageExactly)
{
    net::Mailbox from { "Halvorn School", "office@school.example" };
    std::vector<net::Mailbox> to = { { "", "parent@example.org" }, { "Grace Hopper", "grace@example.org" } };
    auto text = net::build_mime_message(from, to, "Weekly digest", "<p>Hello</p>\n<p>Bye</p>", "", fixed_date(),
        "6f1c2e0a-1b2c-4d3e-8f90-a1b2c3d4e5f6");
    // With an empty plain text the HTML is the whole body, with no multipart wrapper. The
    // recipients fold after the comma, the Message-ID takes its domain from the sender's address,
    // and the body's bare line feed becomes CRLF, with one more CRLF at the end.
    EXPECT_EQ(text,
        "Date: Thu, 5 Mar 2026 07:04:09 +0000\r\n"
        "From: Halvorn School <office@school.example>\r\n"
        "To: parent@example.org,\r\n Grace Hopper <grace@example.org>\r\n"
        "Subject: Weekly digest\r\n"
        "Message-ID: <6f1c2e0a-1b2c-4d3e-8f90-a1b2c3d4e5f6@school.example>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 7bit\r\n"
        "\r\n"
        "<p>Hello</p>\r\n<p>Bye</p>\r\n");
}

TEST(MimeMessage, KeepsHeadersSafeAndLinesShort)
{
    struct Case {
        char const* why;
        std::string subject;
        std::string name;
        std::string body;
    };
    Case const cases[] = {
        { "a header smuggled in the subject", "Hi\r\nBcc: eve@example.org", "Ada", "<p>x</p>" },
        { "a bare line feed in the subject", "Hi\nBcc: eve@example.org", "Ada", "<p>x</p>" },
        { "a very long non-ASCII subject", std::string(300, 'a') + "Ünïcödé 成绩单 😀" + std::string(300, 'b'), "Ada",
            "<p>x</p>" },
        { "a name needing quotes", "Report", "Lovelace, Ada (Maths)", "<p>x</p>" },
        { "a non-ASCII name", "Report", "Élève", "<p>x</p>" },
        { "a very long body line", "Report", "Ada", std::string(5000, 'y') },
        { "mixed line ends", "Report", "Ada", "a\rb\nc\r\nd" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto text = net::build_mime_message({ c.name, "ada@example.org" }, { { "", "b@example.org" } }, c.subject,
            c.body, "", fixed_date(), "00000000-0000-4000-8000-000000000000");
        // The words may still stand inside the subject's own line. What must not happen is a line
        // that starts with them, since that would be a header of its own.
        EXPECT_EQ(text.find("\nBcc:"), std::string::npos);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
            }
            // Together with the check above this proves that the two characters occur only as CRLF
            // pairs.
            if (text[i] == '\r') {
                ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare carriage return at " << i;
            }
        }
        // 998 is the mail standard's limit for a line without its CRLF, which lines_of() has
        // already taken off. The body of 5000 letters would break it if written as it is.
        for (auto const& line : lines_of(text))
            EXPECT_LE(line.size(), 998u);
    }
}

TEST(MimeMessage, ChoosesTheTransferEncodingPerPart)
{
    auto text = net::build_mime_message({ "", "a@example.org" }, { { "", "b@example.org" } }, "s",
        "<p>Grüße</p>", "plain ascii", fixed_date(), "11111111-2222-4333-8444-555555555555");
    // The boundary is "=_" and the message identifier. Quoted-printable text cannot contain "=_",
    // because there an equals sign is followed by hex digits or a line end.
    auto boundary = std::string("=_11111111-2222-4333-8444-555555555555");
    EXPECT_NE(text.find("Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n"), std::string::npos);
    auto plain = text.find("--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                             "Content-Transfer-Encoding: 7bit\r\n\r\nplain ascii\r\n");
    // ü is C3 BC and ß is C3 9F in UTF-8, hence the four escapes, while the ASCII letters around
    // them stay readable.
    auto html = text.find("--" + boundary + "\r\nContent-Type: text/html; charset=utf-8\r\n"
                                            "Content-Transfer-Encoding: quoted-printable\r\n\r\n<p>Gr=C3=BC=C3=9Fe</p>\r\n");
    ASSERT_NE(plain, std::string::npos) << text;
    ASSERT_NE(html, std::string::npos) << text;
    // In multipart/alternative the last part is the preferred one, so the HTML must follow the
    // plain text.
    EXPECT_LT(plain, html);
    // The six characters beyond the boundary are two hyphens before it, two after it and the CRLF.
    EXPECT_EQ(text.substr(text.size() - boundary.size() - 6), "--" + boundary + "--\r\n");
}
