// E-mail addresses and the MIME text of one message, built for sending over
// SMTP: UTF-8 throughout, CRLF line ends, headers safe from injection.
#pragma once

#include "base/clock.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace hv::net {

struct Mailbox {
    // The display name, decoded; empty when none was given.
    std::string name;
    // user@domain, the domain in its ASCII (IDNA) form.
    std::string address;
};

// Reads "user@domain" or "Display Name <user@domain>" (the name may be
// quoted), with white space around it allowed. The refusals:
//   "Missing domain or user"    no '@', or nothing before or after the last one
//   "Unbalanced angle bracket"  a '<' without its '>' or the other way round
//   "Invalid email user"        the part before '@' is not a dot-atom of ASCII
//   "Invalid email domain"      neither a host name (IDNA allowed) nor [address literal]
//   "Invalid input"             control characters, bytes that are not UTF-8, text after '>'
Result<Mailbox> parse_mailbox(std::string_view text);

struct MailMessage {
    // Each a mailbox as parse_mailbox reads it.
    std::vector<std::string> to;
    std::string subject;
    std::string html_body;
    // When not empty the message is multipart/alternative with this as its
    // plain-text part; otherwise the HTML is the whole, single-part body.
    std::string text_body;
};

// The full message text: Date, From, To, Subject, Message-ID, MIME-Version
// and the content headers, then the body. Non-ASCII names and subjects are
// encoded words, split between UTF-8 characters and folded so that no line
// holding one is longer than 76 characters; each body part is 7bit when it
// can be, quoted-printable otherwise. `unique` (a UUID) seeds the Message-ID and the part boundary.
std::string build_mime_message(Mailbox const& from, std::vector<Mailbox> const& to, std::string_view subject,
    std::string_view html_body, std::string_view text_body, TimePoint date, std::string_view unique);

} // namespace hv::net
