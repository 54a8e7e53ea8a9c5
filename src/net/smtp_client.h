// Sending one e-mail through an SMTP server: its own connection per mail,
// TLS verified, bounded in time.
#pragma once

#include "base/result.h"
#include "net/mail_message.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace hv::net {

enum class SmtpSecurity {
    // Plain text throughout, even when the server offers STARTTLS.
    none,
    // Plain greeting, then STARTTLS is required before authentication and
    // before any mail command; a server that does not offer it fails the send.
    starttls,
    // TLS from the first byte (usually port 465). Never chosen from the port:
    // the caller says so.
    implicit_tls,
};

struct SmtpSettings {
    std::string host;
    std::uint16_t port = 587;
    // Empty: the mail is sent without authentication. Otherwise PLAIN, else
    // LOGIN, whichever the server offers first in that order.
    std::string username;
    std::string password;
    // A mailbox as parse_mailbox reads it.
    std::string from;
    SmtpSecurity security = SmtpSecurity::starttls;
    // Reaching the server: the name look-up and the TCP connection.
    std::chrono::milliseconds connect_timeout { std::chrono::seconds { 10 } };
    // The whole session, from connecting to QUIT: a server slow to greet, to
    // answer EHLO or to accept the mail has this long.
    std::chrono::milliseconds total_timeout { std::chrono::seconds { 60 } };
    // A PEM bundle trusted instead of the system's certificate authorities
    // (tests). The certificate is always checked against `host`.
    std::string ca_file;
};

// Sends `message` to all its recipients in one session, greeting with
// "EHLO [127.0.0.1]". Errors:
//   "Invalid from address: <reason>", "Invalid recipient address: <reason>"
//     (reasons of parse_mailbox), "Mail has no recipient" — nothing is sent;
//   the SMTP exchange's failures as a kind, ": " and a detail:
//     "permanent error (550): 5.1.1 no such user"   (a 5xx reply)
//     "transient error (451): try again later"       (a 4xx reply)
//     "Connection error: could not resolve to any address"
//     "network error: Name look-up of smtp.example.org timed out after 10000 milliseconds"
//       (the look-up has the connect bound too, however the DNS servers answer)
//     "Connection error: <libcurl's description>"
//     "tls error: <libcurl's description>"
//     "network error: <libcurl's description>"        (time-outs, broken connections)
//     "response error: <libcurl's description>"       (a reply that is not SMTP)
//     "internal client error: STARTTLS is not supported on this server"
//     "internal client error: No compatible authentication mechanism was found"
//     "internal client error: <libcurl's description>"
// The password goes to the server during authentication only and never
// into an error text.
Result<Done> send_mail(SmtpSettings const& settings, MailMessage const& message);

} // namespace hv::net
