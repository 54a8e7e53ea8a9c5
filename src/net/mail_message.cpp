// Mailbox parsing and the MIME text of an outgoing message.
#include "net/mail_message.h"

#include "base/ascii.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <unicode/uidna.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

namespace hv::net {

namespace {

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters of an RFC 5322 atom besides letters and digits.
bool is_atext_symbol(char c)
{
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool valid_user(std::string_view user)
{
    for (char c : user) {
        if (!is_ascii_alnum(c) && !is_atext_symbol(c) && c != '.')
            return false;
    }
    return !user.empty();
}

bool valid_host_name(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        auto label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || !is_ascii_alnum(label.front()) || !is_ascii_alnum(label.back()))
            return false;
        for (char c : label) {
            if (!is_ascii_alnum(c) && c != '-')
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool valid_address_literal(std::string_view literal)
{
    std::string inner(literal.substr(1, literal.size() - 2));
    unsigned char buffer[16];
    if (inner.size() > 5 && (inner.compare(0, 5, "IPv6:") == 0 || inner.compare(0, 5, "ipv6:") == 0))
        return inet_pton(AF_INET6, inner.c_str() + 5, buffer) == 1;
    return inet_pton(AF_INET, inner.c_str(), buffer) == 1;
}

// The ASCII form of an internationalised domain name, or none.
std::optional<std::string> idna_to_ascii(std::string_view domain)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status),
        &uidna_close);
    if (U_FAILURE(status))
        return std::nullopt;
    std::array<char, 512> out {};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    auto length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
        static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length >= static_cast<int32_t>(out.size()))
        return std::nullopt;
    return std::string(out.data(), static_cast<std::size_t>(length));
}

Result<std::string> read_address(std::string_view address)
{
    auto at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size())
        return Error { "Missing domain or user", ErrorKind::refused };
    auto user = address.substr(0, at);
    auto domain = address.substr(at + 1);
    if (!valid_user(user))
        return Error { "Invalid email user", ErrorKind::refused };
    if (domain.size() > 2 && domain.front() == '[' && domain.back() == ']') {
        if (!valid_address_literal(domain))
            return Error { "Invalid email domain", ErrorKind::refused };
        return std::string(address);
    }
    bool ascii = true;
    for (unsigned char c : domain)
        ascii = ascii && c < 0x80;
    std::string host(domain);
    if (!ascii) {
        auto converted = idna_to_ascii(domain);
        if (!converted)
            return Error { "Invalid email domain", ErrorKind::refused };
        host = *converted;
    }
    if (!valid_host_name(host))
        return Error { "Invalid email domain", ErrorKind::refused };
    return std::string(user) + "@" + host;
}

// A display name without its quotes and escapes.
std::string unquote(std::string_view name)
{
    if (name.size() < 2 || name.front() != '"' || name.back() != '"')
        return std::string(name);
    std::string out;
    for (std::size_t i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size())
            ++i;
        out += name[i];
    }
    return out;
}

std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    auto n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Text that cannot stand in a header as it is: anything beyond printable
// ASCII (line breaks above all), text that would read as an encoded word,
// and lines too long for SMTP.
bool needs_encoded_words(std::string_view text)
{
    for (unsigned char c : text) {
        if (c >= 0x80 || (is_control_byte(c) && c != '\t'))
            return true;
    }
    return text.find("=?") != std::string_view::npos || text.size() > 900;
}

// A header line that holds an encoded word has at most 76 characters
// (RFC 2047), and no word more than 75.
constexpr std::size_t encoded_line_limit = 76;
constexpr std::size_t encoded_word_framing = 12; // "=?utf-8?b?" and "?="

// Where a word of at most `max_bytes` from `start` ends: between two UTF-8
// characters, or anywhere in bytes that are not UTF-8.
std::size_t word_end(std::string_view text, std::size_t start, std::size_t max_bytes, bool fresh_line)
{
    auto limit = std::min(start + max_bytes, text.size());
    auto end = limit;
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // A fresh line takes 45 bytes, room for any character: only a run of
    // stray continuation bytes gets here, and is cut where it stands.
    if (end == start && fresh_line)
        return limit;
    return end;
}

// Appends `text` as RFC 2047 base64 words, split only between UTF-8
// characters and folded onto continuation lines so that each line stays
// within the limit. `column` is the length of the line so far and becomes
// that of the last line.
void append_encoded_words(std::string& out, std::size_t& column, std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        auto room = column + encoded_word_framing < encoded_line_limit
            ? encoded_line_limit - column - encoded_word_framing
            : 0;
        auto end = word_end(text, start, room / 4 * 3, column == 1);
        if (end > start) {
            auto word = "=?utf-8?b?" + base64(text.substr(start, end - start)) + "?=";
            out += word;
            column += word.size();
            start = end;
        }
        if (start < text.size()) {
            out += "\r\n ";
            column = 1;
        }
    }
}

// A display name that needs no encoding: atoms as they are, else a quoted
// string.
std::string plain_display_name(std::string_view name)
{
    bool atoms = true;
    for (char c : name)
        atoms = atoms && (is_ascii_alnum(c) || is_atext_symbol(c) || c == ' ');
    if (atoms)
        return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A mailbox at `column`. After encoded words the address goes onto a line
// of its own when it would take their line past the limit.
void append_mailbox(std::string& out, std::size_t& column, Mailbox const& mailbox)
{
    auto address = mailbox.name.empty() ? mailbox.address : " <" + mailbox.address + ">";
    if (mailbox.name.empty() || !needs_encoded_words(mailbox.name)) {
        auto text = mailbox.name.empty() ? address : plain_display_name(mailbox.name) + address;
        out += text;
        column += text.size();
        return;
    }
    append_encoded_words(out, column, mailbox.name);
    if (column + address.size() > encoded_line_limit) {
        out += "\r\n"; // the address's own leading space continues the field
        column = 0;
    }
    out += address;
    column += address.size();
}

std::string rfc5322_date(TimePoint date)
{
    using namespace std::chrono;
    static constexpr char const* weekdays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr char const* months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
        "Nov", "Dec" };
    auto day = floor<days>(date);
    year_month_day ymd { day };
    hh_mm_ss<seconds> time { floor<seconds>(date - day) };
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %u %s %d %02d:%02d:%02d +0000",
        weekdays[weekday { day }.c_encoding()], static_cast<unsigned>(ymd.day()),
        months[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()));
    return buffer;
}

// The lines of a text, whatever its line ends (CRLF, LF or CR).
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// The boundary starts with "=_", which quoted-printable output never holds,
// so a part that contains it goes quoted-printable.
bool fits_7bit(std::vector<std::string_view> const& lines)
{
    for (auto line : lines) {
        if (line.size() > 998 || line.find("=_") != std::string_view::npos)
            return false;
        for (unsigned char c : line) {
            if (c == 0 || c >= 0x80)
                return false;
        }
    }
    return true;
}

std::string quoted_printable(std::vector<std::string_view> const& lines)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (auto line : lines) {
        std::string current;
        for (std::size_t i = 0; i < line.size(); ++i) {
            auto c = static_cast<unsigned char>(line[i]);
            bool last = i + 1 == line.size();
            bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            std::string token = literal ? std::string(1, static_cast<char>(c))
                                        : std::string { '=', hex[c >> 4], hex[c & 0xF] };
            if (current.size() + token.size() > 75) {
                out += current + "=\r\n";
                current.clear();
            }
            current += token;
        }
        out += current + "\r\n";
    }
    return out;
}

// One text part's headers and body.
std::string text_part(std::string_view subtype, std::string_view body)
{
    auto lines = split_lines(body);
    std::string out = "Content-Type: text/" + std::string(subtype) + "; charset=utf-8\r\n";
    if (!fits_7bit(lines))
        return out + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + quoted_printable(lines);
    out += "Content-Transfer-Encoding: 7bit\r\n\r\n";
    for (auto line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

} // namespace

Result<Mailbox> parse_mailbox(std::string_view text)
{
    if (!is_valid_utf8(text))
        return Error { "Invalid input", ErrorKind::refused };
    auto trimmed = trim(text);
    auto open = trimmed.find('<');
    auto close = trimmed.find('>');
    if (open == std::string_view::npos && close == std::string_view::npos) {
        HV_TRY(auto address, read_address(trimmed));
        return Mailbox { {}, std::move(address) };
    }
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return Error { "Unbalanced angle bracket", ErrorKind::refused };
    auto name = trim(trimmed.substr(0, open));
    auto inside = trimmed.substr(open + 1, close - open - 1);
    auto rest = trimmed.substr(close + 1);
    if (inside.find('<') != std::string_view::npos || rest.find_first_of("<>") != std::string_view::npos)
        return Error { "Unbalanced angle bracket", ErrorKind::refused };
    if (!trim(rest).empty())
        return Error { "Invalid input", ErrorKind::refused };
    for (unsigned char c : name) {
        if (is_control_byte(c))
            return Error { "Invalid input", ErrorKind::refused };
    }
    HV_TRY(auto address, read_address(inside));
    return Mailbox { unquote(name), std::move(address) };
}

std::string build_mime_message(Mailbox const& from, std::vector<Mailbox> const& to, std::string_view subject,
    std::string_view html_body, std::string_view text_body, TimePoint date, std::string_view unique)
{
    std::string out = "Date: " + rfc5322_date(date) + "\r\n";
    out += "From: ";
    std::size_t column = 6;
    append_mailbox(out, column, from);
    out += "\r\nTo: ";
    column = 4;
    for (std::size_t i = 0; i < to.size(); ++i) {
        if (i > 0) {
            out += ",\r\n ";
            column = 1;
        }
        append_mailbox(out, column, to[i]);
    }
    out += "\r\nSubject: ";
    column = 9;
    if (needs_encoded_words(subject))
        append_encoded_words(out, column, subject);
    else
        out += subject;
    out += "\r\n";
    auto domain = from.address.substr(from.address.rfind('@') + 1);
    out += "Message-ID: <" + std::string(unique) + "@" + domain + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    if (text_body.empty())
        return out + text_part("html", html_body);
    auto boundary = "=_" + std::string(unique);
    out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + text_part("plain", text_body);
    out += "--" + boundary + "\r\n" + text_part("html", html_body);
    return out + "--" + boundary + "--\r\n";
}

} // namespace hv::net
