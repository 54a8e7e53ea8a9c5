// Sending mail through a real SMTP server (aiosmtpd) on loopback.
#include "net/smtp_client.h"

#include "base/unicode.h"
#include "net/servers.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace hv;
using namespace std::chrono_literals;
using test::SmtpStandIn;
using test::SmtpStandInOptions;

namespace {

net::SmtpSettings settings_for(SmtpStandIn const& server, net::SmtpSecurity security)
{
    net::SmtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = server.port();
    settings.from = "Halvorn School <office@school.example>";
    settings.security = security;
    settings.ca_file = test::loopback_certificates().ca_file;
    return settings;
}

// The last field, the plain text body, is left empty, so this mail goes out as a single HTML part
// and not as multipart/alternative.
net::MailMessage simple_mail()
{
    return { { "parent@example.org" }, "Halvorn SMTP test", "<p>Halvorn SMTP connection test succeeded.</p>", "" };
}

// Lets a table of cases state a server in one expression. What isn't passed keeps the defaults of
// SmtpStandInOptions: the account "teacher", no greeting delay and the loopback certificates.
SmtpStandInOptions server_options(SmtpStandInOptions::Tls tls, std::string mechanisms = "PLAIN,LOGIN",
    std::vector<std::string> refuse = {})
{
    SmtpStandInOptions options;
    options.tls = tls;
    options.mechanisms = std::move(mechanisms);
    options.refuse = std::move(refuse);
    return options;
}

// A text part as the stand-in reports it: LF line ends, none at the end.
std::string as_read(std::string text)
{
    std::string out;
    // Of a CRLF pair only the CR is skipped and the LF is copied on the next round, so "plain
    // line\r\nend" becomes "plain line\nend". A CR without LF, also one at the very end, turns
    // into a LF of its own.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\r' ? '\n' : text[i];
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// What encoded_words_in measures. Lengths are in bytes of the raw message, and a line counts
// without its CRLF.
struct EncodedWords {
    // Each word's payload, decoded.
    std::vector<std::string> payloads;
    // The length of a whole word, with its "=?utf-8?b?" and "?=" and not just the base64 between
    // them.
    std::size_t longest_word = 0;
    // The longest header line that holds a word.
    std::size_t longest_line = 0;
};

// The RFC 2047 words in the header of a raw message.
EncodedWords encoded_words_in(std::string const& raw)
{
    EncodedWords out;
    // The header ends at the first blank line. Without one, find gives npos and substr takes the
    // whole message. The CRLF of the last header line is cut off too, so that line ends at
    // head.size().
    auto head = raw.substr(0, raw.find("\r\n\r\n"));
    std::size_t start = 0;
    // The last line has end == head.size(), which puts start two past it and ends the loop. An
    // empty header gets one round with an empty line.
    while (start <= head.size()) {
        auto end = std::min(head.find("\r\n", start), head.size());
        auto line = head.substr(start, end - start);
        if (line.find("=?") != std::string::npos)
            out.longest_line = std::max(out.longest_line, line.size());
        // After a word, `at` stands on its closing "?=", and the step of two passes over it, so
        // the "=" there isn't taken for the start of another word.
        for (auto at = line.find("=?"); at != std::string::npos; at = line.find("=?", at + 2)) {
            std::string const prefix = "=?utf-8?b?";
            auto close = line.find("?=", at + prefix.size());
            if (line.compare(at, prefix.size(), prefix) != 0 || close == std::string::npos) {
                out.payloads.push_back("(not a base64 word of ours: " + line.substr(at) + ")");
                break;
            }
            auto encoded = line.substr(at + prefix.size(), close - at - prefix.size());
            std::string decoded(encoded.size(), '\0');
            // EVP_DecodeBlock writes three bytes for every four characters, so a buffer as long as
            // the input has room. It returns a negative number for input that isn't base64 or
            // whose length is no multiple of four, and the payload is then left empty.
            auto n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                reinterpret_cast<unsigned char const*>(encoded.data()), static_cast<int>(encoded.size()));
            // The returned length counts padding as if it were data: "YWI=" gives 3, less one "="
            // leaves the 2 bytes of "ab". Base64 ends in at most two "=", so looking at the last
            // two characters is enough.
            decoded.resize(n < 0 ? 0 : static_cast<std::size_t>(n) - std::count(encoded.end() - 2, encoded.end(), '='));
            out.payloads.push_back(decoded);
            // Measured from "=?" to the end of "?=": with at = 9 and 8 characters of base64, close
            // is 9 + 10 + 8 = 27 and the word is 27 + 2 - 9 = 20 long.
            out.longest_word = std::max(out.longest_word, close + 2 - at);
            at = close;
        }
        start = end + 2;
    }
    return out;
}

} // namespace

TEST(SendMail, FoldsEncodedWordsAsMailReadersExpect)
{
    // Each line holding an encoded word at most 76 characters and each word
    // at most 75, split only between UTF-8 characters; Python's mail reader
    // reads back the subject, and its RFC 2047 decoder the names, as written.
    auto repeat = [](std::string const& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    struct Case {
        char const* why;
        std::string subject;
        std::string from_name;
        std::string to;
    };
    // A word of 75 has 63 characters left for base64, so 60 in whole groups, or 45 bytes. The
    // emoji subject is 1 + 40 * 4 = 161 bytes and needs at least four words; the leading "a" moves
    // its characters off multiples of four. The three-byte subject has 270 bytes, where 45 is a
    // whole 15 characters. In the last case the names are ASCII, so the encoded words demanded
    // below can only come from the subject.
    Case const cases[] = {
        { "the digest's subject", "Halvorn weekly digest \xe2\x80\x94 2026-03-05", "Halvorn School", "parent@example.org" },
        { "a subject longer than one word",
            "Zeugnisse für Élève Müller und die Prüfungen der Klasse 7b im Schuljahr 2025/26 \xe2\x80\x94 Überblick",
            "Gesamtschule Lüdenscheid", "parent@example.org" },
        { "four-byte characters across every boundary", "a" + repeat("\xf0\x9f\x98\x80", 40), "Ada",
            "parent@example.org" },
        { "three-byte characters only", repeat("\xe6\x88\x90\xe7\xbb\xa9\xe5\x8d\x95", 30), "Ada",
            "parent@example.org" },
        { "long names with long addresses", "Bericht",
            "Schülervertretung der Gesamtschule Lüdenscheid-Brügge im Märkischen Kreis",
            "Grüße an die Elternpflegschaft <elternpflegschaft.klasse-7b@gesamtschule-luedenscheid.example>" },
        { "an ASCII subject too long for SMTP", repeat("report ", 140) + "end", "Ada", "parent@example.org" },
    };
    // One server takes the mails of all the cases, so they pile up, and each round compares
    // against the count taken before its own send.
    SmtpStandIn server;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto settings = settings_for(server, net::SmtpSecurity::none);
        settings.from = c.from_name + " <office@school.example>";
        auto message = simple_mail();
        message.to = { c.to };
        message.subject = c.subject;
        auto before = server.mails().size();
        auto sent = net::send_mail(settings, message);
        ASSERT_TRUE(sent.ok()) << sent.error();
        auto mails = server.mails();
        ASSERT_EQ(mails.size(), before + 1);
        // Refers into the local copy `mails`. mails() returns its vector by value, so a reference
        // into the call's result directly would dangle.
        auto const& mail = mails.back();
        EXPECT_EQ(mail.subject, c.subject);
        EXPECT_EQ(mail.from_rfc2047, settings.from);
        EXPECT_EQ(mail.to_rfc2047, c.to);
        // The streamed text is evaluated only when the check fails, so defects[0] is read only if
        // there is a defect.
        EXPECT_TRUE(mail.defects.empty()) << mail.defects[0];
        auto words = encoded_words_in(mail.raw);
        // Without any word both lengths would be 0 and the limits below would hold without having
        // tested anything.
        EXPECT_FALSE(words.payloads.empty());
        EXPECT_LE(words.longest_line, 76u) << mail.raw;
        EXPECT_LE(words.longest_word, 75u) << mail.raw;
        // Each payload is checked alone, because joining them first would hide a character split
        // across two words.
        for (auto const& payload : words.payloads)
            EXPECT_TRUE(is_valid_utf8(payload)) << payload;
    }
}

// Sends bodies chosen to break a careless encoder and compares every part with what went in, line
// ends aside. It also checks the envelope and the generated headers.
TEST(SendMail, DeliversAMultipartMessageThatReadsBackExactly)
{
    SmtpStandIn server;
    net::MailMessage message;
    message.to = { "parent@example.org", "Grace Hopper <grace@example.org>" };
    // Mixes two-, three- and four-byte characters, then has 80 letters without a space, so folding
    // can't rely on finding one.
    message.subject = "Wochenbericht für Élève – 成绩单 😀 " + std::string(80, 'x');
    // A lone "." would end the SMTP data and a leading dot would be lost unless the client doubles
    // them. 3000 letters exceed SMTP's line length and must be wrapped without a trace, and the
    // literal "=3D" would come back as "=" if its equals sign were not escaped.
    message.html_body = "<p>Grüße</p>\n.\n.leading dot\n" + std::string(3000, 'h') + "\n<p>=_ and =3D stay</p>";
    message.text_body = "Grüße\n.\nplain line\r\nend";

    auto sent = net::send_mail(settings_for(server, net::SmtpSecurity::none), message);
    ASSERT_TRUE(sent.ok()) << sent.error();
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    auto const& mail = mails[0];
    EXPECT_EQ(mail.ehlo, "[127.0.0.1]");
    EXPECT_FALSE(mail.tls);
    EXPECT_EQ(mail.auth_user, "");
    // The envelope carries bare addresses, while the From and To headers checked below keep the
    // display names.
    EXPECT_EQ(mail.mail_from, "office@school.example");
    EXPECT_EQ(mail.rcpt_to, (std::vector<std::string> { "parent@example.org", "grace@example.org" }));
    EXPECT_EQ(mail.from, "Halvorn School <office@school.example>");
    EXPECT_EQ(mail.to, "parent@example.org, Grace Hopper <grace@example.org>");
    EXPECT_EQ(mail.subject, message.subject);
    EXPECT_NE(mail.date, "");
    EXPECT_NE(mail.message_id.find("@school.example>"), std::string::npos);
    EXPECT_EQ(mail.content_type, "multipart/alternative");
    EXPECT_TRUE(mail.defects.empty()) << mail.defects[0];
    // Both bodies contain plain "\n", so a count of zero shows that line ends became CRLF on the
    // wire.
    EXPECT_EQ(mail.bare_line_feeds, 0);
    // Plain text comes first and HTML second: multipart/alternative lists its versions in rising
    // order of preference, and readers show the last one they can.
    ASSERT_EQ(mail.parts.size(), 2u);
    EXPECT_EQ(mail.parts[0].content_type, "text/plain");
    EXPECT_EQ(mail.parts[0].charset, "utf-8");
    EXPECT_EQ(mail.parts[0].text, as_read(message.text_body));
    EXPECT_EQ(mail.parts[1].content_type, "text/html");
    EXPECT_EQ(mail.parts[1].charset, "utf-8");
    EXPECT_EQ(mail.parts[1].transfer_encoding, "quoted-printable");
    EXPECT_EQ(mail.parts[1].text, as_read(message.html_body));
}

TEST(SendMail, SendsHtmlAloneAsOnePart)
{
    SmtpStandIn server;
    auto sent = net::send_mail(settings_for(server, net::SmtpSecurity::none), simple_mail());
    ASSERT_TRUE(sent.ok()) << sent.error();
    auto mails = server.mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].content_type, "text/html");
    ASSERT_EQ(mails[0].parts.size(), 1u);
    // A short ASCII body needs no encoding, unlike the HTML of the multipart test, which arrives
    // as quoted-printable.
    EXPECT_EQ(mails[0].parts[0].transfer_encoding, "7bit");
    EXPECT_EQ(mails[0].parts[0].text, "<p>Halvorn SMTP connection test succeeded.</p>");
}

TEST(SendMail, AuthenticatesOverTls)
{
    struct Case {
        char const* why;
        SmtpStandInOptions::Tls server_tls;
        std::string mechanisms;
        net::SmtpSecurity security;
        bool tls;
    };
    // The last case pins down that SmtpSecurity::none means no TLS at all: the client does not
    // upgrade just because the server offers it, and still logs in.
    Case const cases[] = {
        { "STARTTLS, PLAIN offered first", SmtpStandInOptions::Tls::starttls, "PLAIN,LOGIN", net::SmtpSecurity::starttls, true },
        { "STARTTLS, LOGIN only", SmtpStandInOptions::Tls::starttls, "LOGIN", net::SmtpSecurity::starttls, true },
        { "implicit TLS", SmtpStandInOptions::Tls::implicit, "PLAIN,LOGIN", net::SmtpSecurity::implicit_tls, true },
        { "plain text although STARTTLS is offered", SmtpStandInOptions::Tls::starttls, "PLAIN,LOGIN",
            net::SmtpSecurity::none, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        SmtpStandIn server(server_options(c.server_tls, c.mechanisms));
        auto settings = settings_for(server, c.security);
        // These match the defaults of SmtpStandInOptions, the one account the server accepts.
        settings.username = "teacher";
        settings.password = "secret-password";
        auto sent = net::send_mail(settings, simple_mail());
        ASSERT_TRUE(sent.ok()) << sent.error();
        auto mails = server.mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].tls, c.tls);
        EXPECT_EQ(mails[0].auth_user, "teacher");
    }
}

// Each case stops the session at a different step, from the TLS handshake to RCPT TO. The start of
// the error names the kind of failure, and no mail may have been accepted.
TEST(SendMail, ReportsFailuresByKindAndSendsNothing)
{
    struct Case {
        char const* why;
        SmtpStandInOptions server;
        net::SmtpSecurity security;
        // When false, ca_file is cleared, and the server's private CA is then unknown to the
        // client.
        bool trust_ca;
        char const* username;
        char const* password;
        std::vector<std::string> to;
        // Only the start is compared, since what follows may be the wording of the TLS library or
        // the server.
        char const* error_start;
    };
    // Replies of the 5xx class are reported as permanent and 4xx as transient. With two recipients
    // of which the second is refused, the first does not get the mail either.
    Case const cases[] = {
        { "STARTTLS required, not offered", {}, net::SmtpSecurity::starttls, true, "", "", { "a@example.org" },
            "internal client error: STARTTLS is not supported on this server" },
        { "certificate of an unknown CA", server_options(SmtpStandInOptions::Tls::starttls), net::SmtpSecurity::starttls,
            false, "", "", { "a@example.org" }, "tls error: " },
        { "implicit TLS expected, plain server", {}, net::SmtpSecurity::implicit_tls, true, "", "",
            { "a@example.org" }, "tls error: " },
        { "wrong password", {}, net::SmtpSecurity::none, true, "teacher", "wrong", { "a@example.org" },
            "permanent error (535): " },
        { "recipient refused for good",
            server_options(SmtpStandInOptions::Tls::none, "PLAIN,LOGIN", { "nobody@example.org=550 5.1.1 no such user" }), net::SmtpSecurity::none, true, "", "",
            { "a@example.org", "nobody@example.org" }, "permanent error (550): 5.1.1 no such user" },
        { "recipient refused for now", server_options(SmtpStandInOptions::Tls::none, "PLAIN,LOGIN", { "later@example.org=451 4.3.0 try again later" }),
            net::SmtpSecurity::none, true, "", "", { "later@example.org" }, "transient error (451): 4.3.0 try again later" },
        { "credentials but no AUTH offered", server_options(SmtpStandInOptions::Tls::none, ""), net::SmtpSecurity::none, true, "teacher",
            "secret-password", { "a@example.org" },
            "internal client error: No compatible authentication mechanism was found" },
        { "credentials but only CRAM-MD5 offered", server_options(SmtpStandInOptions::Tls::none, "CRAM-MD5"), net::SmtpSecurity::none, true,
            "teacher", "secret-password", { "a@example.org" },
            "internal client error: No compatible authentication mechanism was found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        SmtpStandIn server(c.server);
        auto settings = settings_for(server, c.security);
        settings.username = c.username;
        settings.password = c.password;
        // Keeps a stalled session from using up the default of 60 seconds.
        settings.total_timeout = 10s;
        if (!c.trust_ca)
            settings.ca_file.clear();
        auto message = simple_mail();
        message.to = c.to;
        auto sent = net::send_mail(settings, message);
        ASSERT_FALSE(sent.ok());
        // rfind with position 0 can only match at the very start, which makes this a starts-with
        // test.
        EXPECT_EQ(sent.error().rfind(c.error_start, 0), 0u) << sent.error();
        // The error must not reveal the password. Searching for an empty string would match at 0
        // and fail the check, so cases without a password look for a control character that no
        // message contains.
        EXPECT_EQ(sent.error().find(c.password[0] ? c.password : "\x01"), std::string::npos) << sent.error();
        EXPECT_TRUE(server.mails().empty());
    }
}

TEST(SendMail, RefusesBadAddressesBeforeConnecting)
{
    struct Case {
        char const* why;
        std::string from;
        std::vector<std::string> to;
        char const* error;
    };
    // The second case has both a bad sender and a bad recipient, and its error fixes the order of
    // the checks. The third shows that one good recipient doesn't make up for a blank one.
    Case const cases[] = {
        { "blank sender", "", { "a@example.org" }, "Invalid from address: Missing domain or user" },
        { "sender checked first", "School <office@school", { "" }, "Invalid from address: Unbalanced angle bracket" },
        { "blank recipient", "office@school.example", { "a@example.org", "" },
            "Invalid recipient address: Missing domain or user" },
        { "recipient with a bad domain", "office@school.example", { "a@exa mple.org" },
            "Invalid recipient address: Invalid email domain" },
        { "no recipient", "office@school.example", {}, "Mail has no recipient" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        net::SmtpSettings settings;
        settings.host = "127.0.0.1";
        // Had the client tried to connect, the result would be a connection error and not the
        // address error expected here.
        settings.port = 9; // nothing is reached
        settings.from = c.from;
        net::MailMessage message = simple_mail();
        message.to = c.to;
        auto sent = net::send_mail(settings, message);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error(), c.error);
    }
}

TEST(SendMail, ReportsUnreachableAndSilentServers)
{
    // Listeners that never accept. With room in the queue the connection is
    // made and no greeting comes; with the queue full (one connection
    // waiting, a backlog of none) the kernel drops the SYN, so the
    // connection itself never completes.
    auto listener = [](int backlog) {
        // The lambda returns a value, so it uses EXPECT and not ASSERT, whose bare return would
        // not compile here. The caller owns the descriptor and closes it at the end of the test.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, backlog), 0);
        // The port was left at 0 for the kernel to pick, so the address has to be read back before
        // anyone can connect to it.
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return std::pair { fd, address };
    };
    auto [silent, silent_address] = listener(4);
    auto [full, full_address] = listener(0);
    // Takes the only place in the queue of `full`. The kernel completes this connection without an
    // accept, and it must stay open until the loop is done, or the place could become free.
    int waiting = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&full_address), sizeof full_address), 0);

    // Asked for after the listeners have their ports, so neither of them can be given this one.
    auto closed_port = test::free_port();

    struct Case {
        char const* why;
        std::uint16_t port;
        std::chrono::milliseconds total_timeout;
        char const* error_start;
    };
    Case const cases[] = {
        { "nothing listening", closed_port, 500ms, "Connection error: " },
        { "no greeting", ntohs(silent_address.sin_port), 500ms, "network error: " },
        // Reaching the server has a bound of its own, shorter than the session's.
        { "no connection", ntohs(full_address.sin_port), 20s, "network error: Connection timed out after 300 milliseconds" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        net::SmtpSettings settings;
        settings.host = "127.0.0.1";
        settings.port = c.port;
        settings.from = "office@school.example";
        settings.security = net::SmtpSecurity::none;
        settings.connect_timeout = 300ms;
        settings.total_timeout = c.total_timeout;
        auto started = std::chrono::steady_clock::now();
        auto sent = net::send_mail(settings, simple_mail());
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().rfind(c.error_start, 0), 0u) << sent.error();
        // Well above the 300 and 500 milliseconds expected, to allow for a busy machine, but far
        // below 20 seconds: the "no connection" case fails here if it waits for the session's
        // bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
    close(waiting);
    close(full);
    close(silent);
}

TEST(SendMail, ASlowGreetingHasTheSessionsTime)
{
    // The greeting counts as conversation, not as connecting: a server that
    // greets after the connect bound is waited for within the session's.
    EXPECT_EQ(net::SmtpSettings {}.total_timeout, 60s);
    SmtpStandInOptions slow;
    slow.greeting_delay_ms = 1500;
    struct Case {
        char const* why;
        std::chrono::milliseconds total_timeout;
        bool delivered;
    };
    // The greeting comes after 1500 ms, past the connect bound of 300 ms in both cases. A session
    // of 20 s outlasts it and delivers, and one of 700 ms ends first.
    Case const cases[] = {
        { "greeting after the connect bound", 20s, true },
        { "greeting after the session's bound", 700ms, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        SmtpStandIn server(slow);
        auto settings = settings_for(server, net::SmtpSecurity::none);
        settings.connect_timeout = 300ms;
        settings.total_timeout = c.total_timeout;
        auto sent = net::send_mail(settings, simple_mail());
        if (c.delivered) {
            ASSERT_TRUE(sent.ok()) << sent.error();
            EXPECT_EQ(server.mails().size(), 1u);
        } else {
            ASSERT_FALSE(sent.ok());
            // The same kind of error as from a server that never greets.
            EXPECT_EQ(sent.error().rfind("network error: ", 0), 0u) << sent.error();
            EXPECT_TRUE(server.mails().empty());
        }
    }
}
