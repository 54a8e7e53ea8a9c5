// Mail through the one configured SMTP server: its settings, the e-mail log,
// the test mail, and the parent digest by mail, one at a time or to every
// linked parent, on demand or when the start-up schedule says it is due.
#pragma once

#include "app/batch_send.h"
#include "app/connection_test.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/parents/records.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

// Built from the settings at every use, never stored.
struct SmtpConfig {
    std::string host;
    std::string username; // empty: no authentication
    std::string password; // never returned nor logged
    std::string from;
    std::uint16_t port = 587;
    bool use_tls = true; // STARTTLS required; off: plain SMTP throughout
};

struct SmtpSettingsView {
    bool configured = false;
    std::string host;
    std::int64_t port = 587;
    std::string username;
    std::string from;
    bool password_set = false;
    bool use_tls = true;
};
void write_json(json::Writer&, SmtpSettingsView const&);

struct EmailLogEntry {
    std::string id;
    std::string recipient;
    std::string subject;
    std::string kind;   // "test" or "parent_digest"
    std::string status; // "sent" or "failed"
    std::optional<std::string> error;
    std::string created_at;
};
void write_json(json::Writer&, EmailLogEntry const&);

void write_json(json::Writer&, DigestEmailSettings const&);

struct DigestEmailStatus {
    DigestEmailSettings settings;
    bool smtp_configured = false;
    std::int64_t parent_count = 0;
    std::optional<std::string> last_run_at;
    std::optional<std::string> next_due_at;
};
void write_json(json::Writer&, DigestEmailStatus const&);

struct DigestEmailResult {
    std::string recipient;
    std::string subject;
    std::string message;
};
void write_json(json::Writer&, DigestEmailResult const&);

// How mail leaves this process: the bounds of one SMTP session, the trust
// store (the system's when empty; the server certificate is always checked
// against the host) and the clock that the schedule and the digest read.
struct MailDelivery {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
    std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
    std::string ca_file;
    std::function<TimePoint()> clock = [] { return now(); };
};
MailDelivery mail_delivery();
// Tests point the trust store at their private CA and fix the clock.
void set_mail_delivery(MailDelivery delivery);

// The caller holds the Database lock for these.
//
// "SMTP host is not configured", "SMTP password is missing", "From address
// is required", checked in that order.
Result<SmtpConfig> load_smtp_config(db::Connection&);
SmtpSettingsView load_smtp_settings_view(db::Connection&);
// All six keys or none; a password absent or blank keeps the stored one.
Result<Done> save_smtp_settings(db::Connection&, SaveSmtpSettingsInput const&);
Result<Done> log_email(db::Connection&, std::string const& recipient, std::string const& subject,
    std::string const& kind, std::string const& status, std::optional<std::string> const& error);
// Newest first; at most 50 without a limit, else between 1 and 200.
Result<std::vector<EmailLogEntry>> list_email_log(db::Connection&, std::optional<std::int64_t> limit);
DigestEmailSettings load_digest_email_settings(db::Connection&);
// "Interval must be daily, weekly, or off"; both keys or neither.
Result<Done> save_digest_email_settings(db::Connection&, DigestEmailSettings const&);
DigestEmailStatus load_digest_email_status(db::Connection&, TimePoint now);

// Without the lock: one HTML mail in a session of its own, STARTTLS when
// `use_tls`, plain otherwise; the SMTP client's error text on failure.
Result<Done> send_html_email(SmtpConfig const&, std::string const& recipient, std::string const& subject,
    std::string const& html, MailDelivery const& delivery);

// The start-up job: nothing done (none) unless SMTP is configured, the
// digest is on and one interval has passed since the last batch run. The
// start-up pass holds the lock across its jobs, so this run's mails are sent
// while it is held.
Result<std::optional<BatchSendResult>> run_scheduled_digest(db::Connection&,
    MailDelivery const& delivery = mail_delivery());

class CommandTable;
void register_email_commands(CommandTable&);

} // namespace hv
