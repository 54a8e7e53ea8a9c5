// SMTP settings, the e-mail log, the test mail and the digest by mail.
#include "features/parents/email.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "base/endpoint_slot.h"
#include "base/text.h"
#include "base/time_range.h"
#include "base/uuid.h"
#include "features/parents/parents.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "net/smtp_client.h"

#include <algorithm>
#include <charconv>

namespace hv {

// Holds the SMTP settings, sends HTML mail through the net layer and keeps a log of the outcomes,
// for test mails, single parent digests and batches to the linked parents. A digest passes through
// three steps: it is prepared from the database, sent without touching the database, and then
// logged. The commands hold the Database lock for the first and last step only, so prepared data
// must own everything the sending needs. The stored time of the last batch decides when the
// scheduled run is due again. Timeouts, the CA file and the clock come from one shared
// MailDelivery slot.
void write_json(json::Writer& w, SmtpSettingsView const& v)
{
    w.begin_object();
    json::field(w, "configured", v.configured);
    json::field(w, "host", v.host);
    json::field(w, "port", v.port);
    json::field(w, "username", v.username);
    json::field(w, "from", v.from);
    json::field(w, "password_set", v.password_set);
    json::field(w, "use_tls", v.use_tls);
    w.end_object();
}

void write_json(json::Writer& w, EmailLogEntry const& e)
{
    w.begin_object();
    json::field(w, "id", e.id);
    json::field(w, "recipient", e.recipient);
    json::field(w, "subject", e.subject);
    json::field(w, "kind", e.kind);
    json::field(w, "status", e.status);
    json::field(w, "error", e.error);
    json::field(w, "created_at", e.created_at);
    w.end_object();
}

void write_json(json::Writer& w, DigestEmailSettings const& s)
{
    w.begin_object();
    json::field(w, "enabled", s.enabled);
    json::field(w, "interval", s.interval);
    w.end_object();
}

void write_json(json::Writer& w, DigestEmailStatus const& s)
{
    w.begin_object();
    json::field(w, "settings", s.settings);
    json::field(w, "smtp_configured", s.smtp_configured);
    json::field(w, "parent_count", s.parent_count);
    json::field(w, "last_run_at", s.last_run_at);
    json::field(w, "next_due_at", s.next_due_at);
    w.end_object();
}

void write_json(json::Writer& w, DigestEmailResult const& r)
{
    w.begin_object();
    json::field(w, "recipient", r.recipient);
    json::field(w, "subject", r.subject);
    json::field(w, "message", r.message);
    w.end_object();
}

// Shared by all the mail commands. mail_delivery returns by value, so a command keeps the same
// timeouts and clock to its end even if set_mail_delivery is called meanwhile.
static EndpointSlot<MailDelivery> current_delivery;

MailDelivery mail_delivery() { return current_delivery.get(); }

void set_mail_delivery(MailDelivery delivery) { current_delivery.set(std::move(delivery)); }

namespace {

// The bare form goes into command replies and the log rows of failed digests; prepare_digest adds
// the date for a mail that leaves.
constexpr char const* digest_subject = "Halvorn weekly digest";
constexpr char const* test_subject = "Halvorn SMTP test";
constexpr char const* test_body = "<p>Halvorn SMTP connection test succeeded.</p>";

bool is_blank(std::string_view text) { return trim(text).empty(); }

// Decimal digits after an optional "+" (and, when allowed, "-"), nothing
// else: no spaces, no second sign, within the type's range.
template<class Int>
std::optional<Int> parse_port_text(std::string_view text, bool allow_minus)
{
    // std::from_chars takes no leading "+", so it is removed by hand. The flag is kept so that
    // "+-5" is refused below instead of being read as -5.
    bool plus = !text.empty() && text.front() == '+';
    if (plus)
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '-' && (plus || !allow_minus))
        return std::nullopt;
    Int value {};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the end of the text refuses trailing characters: "587x" parses as 587 but stops
    // before the "x". A number too large for the type sets ec.
    if (text.empty() || ec != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The port used for connecting: 16 bits and no minus sign. "+2525" gives 2525, while "70000",
// "-1", "" and a missing setting give 587.
std::uint16_t sending_port(std::optional<std::string> const& stored)
{
    return stored ? parse_port_text<std::uint16_t>(*stored, false).value_or(587) : 587;
}

// The port as the settings page shows it. The wider type keeps a stored number that sending_port
// would replace: "70000" is shown as 70000.
std::int64_t view_port(std::optional<std::string> const& stored)
{
    return stored ? parse_port_text<std::int64_t>(*stored, true).value_or(587) : 587;
}

// On unless stored exactly as "0" or as "false" in any case.
bool tls_on(std::optional<std::string> const& stored)
{
    // A missing setting means TLS on. "0", "false" and "FALSE" turn it off; other text, such as
    // "no", leaves it on.
    return !stored || !(*stored == "0" || ascii_iequals(*stored, "false"));
}

// One day is 86400 seconds and seven days are 604800. Anything but "daily" counts as weekly, so
// callers must rule out "off" first.
std::chrono::seconds interval_length(std::string const& interval)
{
    return std::chrono::seconds(interval == "daily" ? 86400 : 604800);
}

// A missing value and one that does not parse both give none, which run_scheduled_digest takes as
// never having run.
std::optional<TimePoint> last_digest_run(db::Connection& conn)
{
    auto stored = read_setting(conn, "digest_email_last_at");
    if (!stored)
        return std::nullopt;
    return parse_rfc3339(*stored);
}

// One digest mail ready to leave, built under the lock and sent after it.
struct PreparedDigest {
    std::string recipient;
    std::string subject; // with the digest's date
    std::string html;
};

// The page and address of one parent; the caller has decided who may send it.
Result<PreparedDigest> prepare_digest(db::Connection& conn, std::string const& parent_id,
    std::optional<std::string> const& to_email, TimePoint now)
{
    std::string recipient;
    // A given address takes precedence and is trimmed. The users table is not asked for the
    // address then, so the parent's existence is not checked at this point.
    if (to_email && !is_blank(*to_email)) {
        recipient = std::string(trim(*to_email));
    } else {
        // The role condition makes the id of a user who is not a parent answer "Parent not found".
        auto row = conn.query_row("SELECT email FROM users WHERE id = ?1 AND role = 'parent'", { parent_id });
        if (!row.ok())
            return row.failure();
        if (!row.value())
            return Error { "Parent not found", ErrorKind::not_found };
        recipient = row.value()->text(0);
    }
    // Can be true only for the stored address, as a blank given one has already led to the lookup.
    if (is_blank(recipient))
        return Error { "Parent has no email address", ErrorKind::refused };
    HV_TRY(auto digest, render_parent_digest(conn, parent_id, now));
    // The bytes are a long dash in UTF-8, and the first ten characters of an RFC 3339 time are its
    // date: "2025-03-05T08:00:00Z" adds "2025-03-05" to the subject.
    auto subject = std::string(digest_subject) + " \xE2\x80\x94 " + digest.generated_at.substr(0, 10);
    return PreparedDigest { std::move(recipient), std::move(subject), std::move(digest.html) };
}

// One parent of a batch run: skipped for a blank address, else the page (or
// why it could not be built) and, once sent, the outcome.
struct BatchItem {
    std::string recipient;
    bool skipped = false;
    // Both results start as failures with an empty text. A skipped item keeps them, so skipped
    // must be tested before either is read.
    Result<PreparedDigest> digest = Error { "", ErrorKind::refused };
    Result<Done> sent = Error { "", ErrorKind::refused };
};

struct DigestBatch {
    SmtpConfig config;
    std::vector<BatchItem> items;
};

Result<DigestBatch> prepare_digest_batch(db::Connection& conn, TimePoint now)
{
    // Comes first, so that without usable SMTP settings the batch is refused before any page is
    // rendered.
    HV_TRY(auto config, load_smtp_config(conn));
    // DISTINCT because a parent with several links would otherwise come up, and be mailed, once
    // per link.
    HV_TRY(auto parents, conn.query("SELECT DISTINCT u.id, u.email FROM users u\n"
                                    "JOIN parent_links pl ON pl.parent_id = u.id\n"
                                    "WHERE u.role = 'parent'"));
    DigestBatch batch { std::move(config), {} };
    batch.items.reserve(parents.size());
    for (auto const& p : parents) {
        BatchItem item;
        item.recipient = p.text(1);
        item.skipped = is_blank(item.recipient);
        // A failure stays inside the item instead of ending the loop, so one parent's broken page
        // does not stop the mails to the others.
        if (!item.skipped)
            item.digest = prepare_digest(conn, p.text(0), std::nullopt, now);
        batch.items.push_back(std::move(item));
    }
    return batch;
}

// Takes no connection, so it can run with the Database lock released. It fills in sent for the
// items that are not skipped; finish_digest_batch reads it afterwards.
void send_digest_batch(DigestBatch& batch, MailDelivery const& delivery)
{
    for (auto& item : batch.items) {
        if (item.skipped)
            continue;
        if (!item.digest.ok()) {
            // Copies the page's failure into the sending outcome, so the last step has one place
            // to look for errors.
            item.sent = item.digest.failure();
            continue;
        }
        auto const& d = item.digest.value();
        item.sent = send_html_email(batch.config, d.recipient, d.subject, d.html, delivery);
    }
}

void count_failure(BatchSendResult& result, std::string const& error)
{
    ++result.failed;
    // Counts every failure but keeps the first five texts: eight failures give failed = 8 and five
    // errors.
    if (result.errors.size() < 5)
        result.errors.push_back(error);
}

// Each mail is logged on its own, so one failing insert loses no other
// record: a sent mail whose row cannot be written counts as failed with
// that error, as a single send answers it.
Result<BatchSendResult> finish_digest_batch(db::Connection& conn, DigestBatch const& batch, TimePoint now)
{
    BatchSendResult result;
    for (auto const& item : batch.items) {
        if (item.skipped) {
            ++result.skipped;
            continue;
        }
        // A mail is sent only from a digest that was built, so sent being ok means digest has a
        // value to read.
        if (item.sent.ok()) {
            auto const& d = item.digest.value();
            auto logged = log_email(conn, d.recipient, d.subject, "parent_digest", "sent", std::nullopt);
            if (logged.ok())
                ++result.sent;
            else
                count_failure(result, logged.error());
            continue;
        }
        // The digest may not exist here, so the row takes the item's address and the undated
        // subject. The failure is already counted, so a log insert that fails as well is ignored
        // and the loop goes on.
        count_failure(result, item.sent.error());
        (void)log_email(conn, item.recipient, digest_subject, "parent_digest", "failed", item.sent.error());
    }
    // Moves the schedule on when something was sent or nothing failed, which includes a batch with
    // no parents. With 3 sent and 1 failed the time is stored and the failed one waits for the
    // next period; with 0 sent and 2 failed it is not, so the next scheduled run tries again.
    if (result.sent > 0 || result.failed == 0)
        HV_CHECK(upsert_setting(conn, "digest_email_last_at", format_rfc3339(now)));
    return result;
}

} // namespace

// Gives either a complete configuration or the first thing missing, in the order host, password,
// from address. Other functions use its success as the test for "mail is configured". A missing
// username is allowed and becomes "".
Result<SmtpConfig> load_smtp_config(db::Connection& conn)
{
    SmtpConfig config;
    auto host = read_setting(conn, "smtp_host");
    if (!host)
        return Error { "SMTP host is not configured", ErrorKind::refused };
    config.host = *host;
    config.port = sending_port(read_setting(conn, "smtp_port"));
    config.username = read_setting(conn, "smtp_username").value_or("");
    config.password = read_setting(conn, "smtp_password").value_or("");
    if (config.password.empty())
        return Error { "SMTP password is missing", ErrorKind::refused };
    auto from = read_setting(conn, "smtp_from");
    if (!from)
        return Error { "From address is required", ErrorKind::refused };
    config.from = *from;
    config.use_tls = tls_on(read_setting(conn, "smtp_use_tls"));
    return config;
}

// Reads the fields one by one rather than from the loaded configuration, so a half-filled setup
// can still be shown. The password itself stays out of the view; password_set tells only whether
// one is stored.
SmtpSettingsView load_smtp_settings_view(db::Connection& conn)
{
    SmtpSettingsView v;
    v.configured = load_smtp_config(conn).ok();
    v.host = read_setting(conn, "smtp_host").value_or("");
    v.port = view_port(read_setting(conn, "smtp_port"));
    v.username = read_setting(conn, "smtp_username").value_or("");
    v.from = read_setting(conn, "smtp_from").value_or("");
    v.password_set = read_setting(conn, "smtp_password").has_value();
    v.use_tls = tls_on(read_setting(conn, "smtp_use_tls"));
    return v;
}

Result<Done> save_smtp_settings(db::Connection& conn, SaveSmtpSettingsInput const& input)
{
    // One transaction, so that a failed write cannot leave a new host beside the old username or
    // port.
    return db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(upsert_setting(conn, "smtp_host", std::string(trim(input.host))));
        HV_CHECK(upsert_setting(conn, "smtp_port", std::to_string(input.port)));
        HV_CHECK(upsert_setting(conn, "smtp_username", std::string(trim(input.username))));
        HV_CHECK(upsert_setting(conn, "smtp_from", std::string(trim(input.from))));
        HV_CHECK(upsert_setting(conn, "smtp_use_tls", input.use_tls ? "1" : "0"));
        // A missing or blank password keeps the stored one. The view never returns the password,
        // so the other settings can be saved without typing it again.
        if (input.password && !is_blank(*input.password))
            HV_CHECK(upsert_setting(conn, "smtp_password", std::string(trim(*input.password))));
        return Done {};
    });
}

// Gives the row a new id and the time of logging, not of sending. No error is stored as NULL.
Result<Done> log_email(db::Connection& conn, std::string const& recipient, std::string const& subject,
    std::string const& kind, std::string const& status, std::optional<std::string> const& error)
{
    HV_CHECK(conn.execute("INSERT INTO email_log (id, recipient, subject, kind, status, error, created_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { new_uuid(), recipient, subject, kind, status, db::value_of(error), now_rfc3339() }));
    return Done {};
}

Result<std::vector<EmailLogEntry>> list_email_log(db::Connection& conn, std::optional<std::int64_t> limit)
{
    // No limit means 50 rows; 0 and -5 become 1, and 1000 becomes 200.
    auto rows_wanted = std::clamp<std::int64_t>(limit.value_or(50), 1, 200);
    HV_TRY(auto rows, conn.query("SELECT id, recipient, subject, kind, status, error, created_at FROM email_log\n"
                                 "ORDER BY created_at DESC LIMIT ?1",
                          { rows_wanted }));
    std::vector<EmailLogEntry> list;
    list.reserve(rows.size());
    for (auto const& r : rows)
        list.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.opt_text(5), r.text(6) });
    return list;
}

DigestEmailSettings load_digest_email_settings(db::Connection& conn)
{
    // Enabled needs exactly "true", so a missing setting means off, the opposite of the TLS
    // setting. A missing interval reads as "weekly".
    return { read_setting(conn, "digest_email_enabled") == std::optional<std::string>("true"),
        read_setting(conn, "digest_email_interval").value_or("weekly") };
}

Result<Done> save_digest_email_settings(db::Connection& conn, DigestEmailSettings const& input)
{
    // Checked before the transaction, so a refused interval leaves the stored switch and interval
    // as they were.
    if (input.interval != "daily" && input.interval != "weekly" && input.interval != "off")
        return Error { "Interval must be daily, weekly, or off", ErrorKind::refused };
    return db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(upsert_setting(conn, "digest_email_enabled", input.enabled ? "true" : "false"));
        HV_CHECK(upsert_setting(conn, "digest_email_interval", input.interval));
        return Done {};
    });
}

DigestEmailStatus load_digest_email_status(db::Connection& conn, TimePoint now)
{
    DigestEmailStatus status;
    status.settings = load_digest_email_settings(conn);
    auto count = conn.query_row("SELECT COUNT(DISTINCT parent_id) FROM parent_links");
    // A failing count shows as 0 rather than failing the whole status.
    status.parent_count = count.ok() && count.value() ? count.value()->integer(0) : 0;
    status.smtp_configured = load_smtp_config(conn).ok();
    auto last = last_digest_run(conn);
    if (last)
        status.last_run_at = format_rfc3339(*last);
    // The last run plus one interval: weekly after 2025-03-01T08:00:00Z gives 08:00 on 8 March.
    // While the digest is disabled or "off" the field stays empty.
    if (status.settings.enabled && status.settings.interval != "off")
        status.next_due_at = format_rfc3339(shift_time(last.value_or(now), interval_length(status.settings.interval)));
    return status;
}

// The one way out for test mails, single digests and batches. What is sent comes from the
// arguments, and timeouts and CA file from delivery, so it needs neither the database nor the
// lock.
Result<Done> send_html_email(SmtpConfig const& config, std::string const& recipient, std::string const& subject,
    std::string const& html, MailDelivery const& delivery)
{
    net::SmtpSettings settings;
    settings.host = config.host;
    settings.port = config.port;
    settings.username = config.username;
    settings.password = config.password;
    settings.from = config.from;
    settings.security = config.use_tls ? net::SmtpSecurity::starttls : net::SmtpSecurity::none;
    settings.connect_timeout = delivery.connect_timeout;
    settings.total_timeout = delivery.total_timeout;
    settings.ca_file = delivery.ca_file;
    return net::send_mail(settings, net::MailMessage { { recipient }, subject, html, "" });
}

// An empty optional means there was nothing to do: mail not configured, digest disabled or "off",
// or not yet due. An error means that the preparing or the recording failed; failures of single
// mails are counted in the result.
Result<std::optional<BatchSendResult>> run_scheduled_digest(db::Connection& conn, MailDelivery const& delivery)
{
    if (!load_smtp_config(conn).ok())
        return std::optional<BatchSendResult> {};
    auto settings = load_digest_email_settings(conn);
    if (!settings.enabled || settings.interval == "off")
        return std::optional<BatchSendResult> {};
    auto now = delivery.clock();
    // Due from the exact moment on: daily after a run at 08:00, 07:59 the next day returns here
    // and 08:00 goes on. Without a stored last run it goes on at once.
    if (auto last = last_digest_run(conn); last && now < shift_time(*last, interval_length(settings.interval)))
        return std::optional<BatchSendResult> {};
    HV_TRY(auto batch, prepare_digest_batch(conn, now));
    send_digest_batch(batch, delivery);
    // Reads the clock again, so the next interval counts from the end of the sending, not from its
    // start.
    HV_TRY(auto result, finish_digest_batch(conn, batch, delivery.clock()));
    return std::optional<BatchSendResult> { std::move(result) };
}

// The desktop faces. Who reads and changes the SMTP settings and the digest
// schedule is the settings table's rule; the test mail goes with changing
// them, and the log and the batch runs (every parent's address) are an
// administrator's. The parent page only asks whether mail is configured.
// Mail is sent after the Database lock is released, and its outcome logged
// under it again, so that a slow or silent server keeps nobody else waiting.

static constexpr std::string_view smtp_keys[] = { "smtp_host", "smtp_port", "smtp_username",
    "smtp_password", "smtp_from", "smtp_use_tls" };
// The time of the last run is left out: finish_digest_batch writes it, not the settings command.
static constexpr std::string_view digest_keys[] = { "digest_email_enabled",
    "digest_email_interval" };

static Result<SmtpSettingsView> get_smtp_settings_command(AppState& app)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher, Role::parent }));
    HV_TRY(auto db, app.db.lock());
    auto view = load_smtp_settings_view(db.conn());
    if (may_use_setting(user.role, SettingUse::read, "smtp_host"))
        return view;
    // For a role that may not read the SMTP settings: a fresh view whose other fields keep their
    // defaults, so nothing but the configured flag is passed on.
    SmtpSettingsView configured_only;
    configured_only.configured = view.configured;
    return configured_only;
}

static Result<SmtpSettingsView> save_smtp_settings_command(AppState& app, SaveSmtpSettingsInput const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, smtp_keys));
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(save_smtp_settings(db.conn(), input));
    return load_smtp_settings_view(db.conn());
}

static Result<ConnectionTestResult> test_smtp_connection_command(AppState& app, std::string const& test_recipient)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, smtp_keys));
    auto delivery = mail_delivery();
    // Declared outside the block so that it outlives the lock, which is released at the closing
    // brace before the mail is sent.
    SmtpConfig config;
    {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(config, load_smtp_config(db.conn()));
    }
    auto recipient = std::string(trim(test_recipient));
    auto sent = send_html_email(config, recipient, test_subject, test_body, delivery);
    HV_TRY(auto db, app.db.lock());
    if (sent.ok()) {
        HV_CHECK(log_email(db.conn(), recipient, test_subject, "test", "sent", std::nullopt));
        // A failed mail is also a successful command, with false and the error text. A command
        // error is left for refused access, missing settings and failing database work.
        return ConnectionTestResult { true, "Test email sent" };
    }
    HV_CHECK(log_email(db.conn(), recipient, test_subject, "test", "failed", sent.error()));
    return ConnectionTestResult { false, sent.error() };
}

static Result<std::vector<EmailLogEntry>> list_email_log_command(AppState& app, std::optional<std::int64_t> limit)
{
    HV_CHECK(require_role(app, { Role::admin }));
    HV_TRY(auto db, app.db.lock());
    return list_email_log(db.conn(), limit);
}

static Result<DigestEmailStatus> get_digest_email_status_command(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, digest_keys));
    auto now = mail_delivery().clock();
    HV_TRY(auto db, app.db.lock());
    return load_digest_email_status(db.conn(), now);
}

static Result<Done> set_digest_email_settings_command(AppState& app, DigestEmailSettings const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, digest_keys));
    HV_TRY(auto db, app.db.lock());
    return save_digest_email_settings(db.conn(), input);
}

static Result<DigestEmailResult> send_parent_digest_email_command(AppState& app,
    SendParentDigestEmailInput const& input)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher, Role::parent }));
    auto delivery = mail_delivery();
    SmtpConfig config;
    // The starting value is also the answer for a parent the caller may not read: it is replaced
    // only when readable is true.
    Result<PreparedDigest> digest = Error { "Parent not found", ErrorKind::not_found };
    {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
        // The answer is kept rather than acted on here, so the checks on the address and the SMTP
        // settings come first.
        HV_TRY(bool readable, may_read_parent(db.conn(), caller, input.parent_id));
        // A parent's digest goes to their own address only.
        if (caller.user.role == Role::parent && input.to_email && !is_blank(*input.to_email))
            return Error { "Access denied", ErrorKind::denied };
        // Returns directly when mail is not configured, so that case leaves no row in the log.
        HV_TRY(config, load_smtp_config(db.conn()));
        // A parent of another school is answered, and logged, as a missing one.
        if (readable)
            digest = prepare_digest(db.conn(), input.parent_id, input.to_email, delivery.clock());
    }
    // A digest that could not be built takes the same path as a failed sending, so both are logged
    // below.
    auto sent = digest.ok()
        ? send_html_email(config, digest.value().recipient, digest.value().subject, digest.value().html, delivery)
        : Result<Done>(digest.failure());
    HV_TRY(auto db, app.db.lock());
    if (sent.ok()) {
        auto const& d = digest.value();
        HV_CHECK(log_email(db.conn(), d.recipient, d.subject, "parent_digest", "sent", std::nullopt));
        // The reply has the undated subject, while the mail and its log row have the dated one.
        return DigestEmailResult { d.recipient, digest_subject, "Digest email sent" };
    }
    // Without a digest there may be no resolved address, so the row takes the address from the
    // input, or "unknown" when none was given.
    HV_CHECK(log_email(db.conn(), input.to_email.value_or("unknown"), digest_subject, "parent_digest", "failed",
        sent.error()));
    return sent.failure();
}

// Runs at once, without looking at the enabled switch, the interval or the last run. It stores its
// time like a scheduled run, so it also moves the next scheduled one.
static Result<BatchSendResult> run_scheduled_digest_now_command(AppState& app)
{
    HV_CHECK(require_role(app, { Role::admin }));
    auto delivery = mail_delivery();
    DigestBatch batch;
    {
        HV_TRY(auto db, app.db.lock());
        // Building the whole batch under one lock gives the sending a finished list, and it needs
        // no database until the outcomes are recorded.
        HV_TRY(batch, prepare_digest_batch(db.conn(), delivery.clock()));
    }
    send_digest_batch(batch, delivery);
    HV_TRY(auto db, app.db.lock());
    return finish_digest_batch(db.conn(), batch, delivery.clock());
}

void register_email_commands(CommandTable& t)
{
    t.add("get_smtp_settings", get_smtp_settings_command);
    t.add("save_smtp_settings", save_smtp_settings_command, arg<SaveSmtpSettingsInput>("input"));
    t.add("test_smtp_connection", test_smtp_connection_command, arg<std::string>("testRecipient"));
    t.add("list_email_log", list_email_log_command, arg<std::optional<std::int64_t>>("limit"));
    t.add("get_digest_email_status", get_digest_email_status_command);
    t.add("set_digest_email_settings", set_digest_email_settings_command, arg<DigestEmailSettings>("input"));
    t.add("send_parent_digest_email", send_parent_digest_email_command, arg<SendParentDigestEmailInput>("input"));
    t.add("run_scheduled_digest_now", run_scheduled_digest_now_command);
}

} // namespace hv
