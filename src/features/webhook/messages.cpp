// Delivery statuses and inbound text messages of the webhook.
#include "features/webhook/messages.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/compliance/consent.h"
#include "features/compliance/inbound.h"
#include "features/messaging/phone.h"
#include "features/webhook/payload.h"

#include <chrono>
#include <cstdint>
#include <limits>

namespace hv {

// Seconds since 1970 that the system's clock holds: nanoseconds in 64 bits.
static constexpr std::int64_t clock_seconds_limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;

// A strict decimal reader: one optional sign, then digits only. Empty text, a lone sign, blanks or
// any other character give none, and so does a size above clock_seconds_limit (9223372036), so
// that webhook_time_text can turn the result into clock time without overflow.
static std::optional<std::int64_t> read_seconds(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Tested after the sign is taken off, so it catches "-" as well as "".
    if (text.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently.
        // 18446744073709551615 still passes here, while the same number ending in 6 is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (magnitude > static_cast<std::uint64_t>(clock_seconds_limit))
        return std::nullopt;
    auto seconds = static_cast<std::int64_t>(magnitude);
    return negative ? -seconds : seconds;
}

// A missing timestamp and an unreadable one such as "12x" both fall back to the time of receipt,
// so callers have a time to store in either case. A readable one is taken as seconds since 1970,
// negative values included.
std::string webhook_time_text(std::optional<std::string> const& timestamp, TimePoint now)
{
    if (!timestamp)
        return format_rfc3339(now);
    auto seconds = read_seconds(*timestamp);
    if (!seconds)
        return format_rfc3339(now);
    return format_rfc3339(TimePoint(std::chrono::seconds(*seconds)));
}

Result<Done> insert_message_status_event(db::Connection& conn, WebhookStatus const& status,
    std::string const& event_at, TimePoint now)
{
    auto outbound = conn.query_row("SELECT id, group_id FROM whatsapp_outbound_messages WHERE wa_message_id = ?1 LIMIT 1",
        { status.id });
    if (!outbound.ok())
        return outbound.failure();
    // A report about a message that is not among the outbound ones leaves no event and counts as
    // done, not as a failure.
    if (!outbound.value())
        return Done {};
    auto const& row = *outbound.value();
    // The outbound id and group are copied from the matched message; group_id is what the event
    // lists filter on. event_at is the reported time and received_at is when it arrived here.
    HV_CHECK(conn.execute("INSERT INTO whatsapp_message_status_events\n"
                          "(id, outbound_id, wa_message_id, group_id, status, event_at, received_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { new_uuid(), row.text(0), status.id, db::value_of(row.opt_text(1)), status.status, event_at,
            format_rfc3339(now) }));
    return Done {};
}

// The time column that a delivery report fills.
static char const* time_column_of(std::string_view status)
{
    if (status == "sent")
        return "sent_at";
    if (status == "delivered")
        return "delivered_at";
    if (status == "read")
        return "read_at";
    // No column: apply_message_status then handles "failed" on its own and passes over other
    // words.
    return nullptr;
}

Result<Done> apply_message_status(db::Connection& conn, WebhookStatus const& status, TimePoint now)
{
    auto event_at = webhook_time_text(status.timestamp, now);
    // A column name cannot be bound as a parameter, so it is joined into the SQL; it comes only
    // from the literals in time_column_of, not from the report.
    if (auto column = time_column_of(status.status)) {
        HV_TRY(auto changed, conn.execute(std::string("UPDATE whatsapp_outbound_messages SET status = ?1, ") + column
                + " = ?2 WHERE wa_message_id = ?3",
            { status.status, event_at, status.id }));
        // No changed row means no such outbound message, so there is nothing to log. The event's
        // own result is dropped: a log entry that fails does not turn the applied status into an
        // error.
        if (changed > 0)
            (void)insert_message_status_event(conn, status, event_at, now);
        return Done {};
    }
    if (status.status == "failed") {
        // COALESCE keeps an error text that is already there and fills in the general one only
        // where it is NULL.
        HV_CHECK(conn.execute("UPDATE whatsapp_outbound_messages SET status = 'failed',\n"
                              "error = COALESCE(error, 'Delivery failed') WHERE wa_message_id = ?1",
            { status.id }));
        (void)insert_message_status_event(conn, status, event_at, now);
    }
    return Done {};
}

std::optional<std::string> sender_number(std::string_view from)
{
    // The service writes the number with its country code and without the
    // plus sign; reading it as written with one keeps it international.
    auto text = trim(from);
    if (!text.empty() && text.front() == '+')
        return normalize_phone(text, "0");
    // Appended rather than `"+" + std::string(text)`, which GCC 12 takes for
    // an oversized copy (-Wstringop-overflow) once it is inlined.
    std::string international = "+";
    international += text;
    return normalize_phone(international, "0");
}

// Compares numbers in normalized form and returns every user who matches, since several may share
// one phone. An unreadable sender number gives an empty list before the users are scanned.
std::vector<SenderUser> find_sender_users(db::Connection& conn, std::string_view from)
{
    std::vector<SenderUser> found;
    auto sender = sender_number(from);
    if (!sender)
        return found;
    // Stored numbers are normalized with this country code, unlike the sender's, which
    // sender_number has already made international.
    auto country_code = load_country_code(conn);
    auto scanned = conn.each_row("SELECT id, name, phone FROM users WHERE phone IS NOT NULL AND phone != ''", {},
        [&](db::RowCursor const& row) -> Result<Done> {
            auto phone = row.text(2);
            auto key = normalize_phone(phone, country_code);
            // A stored number that cannot be normalized is still compared, by its digits alone.
            if (!key)
                key = digits_only(phone);
            if (*key == *sender)
                found.push_back({ std::string(row.text(0)), std::string(row.text(1)) });
            return Done {};
        });
    // A failed scan also discards the users found so far, so a caller sees an unknown sender
    // rather than part of a shared number.
    if (!scanned.ok())
        return {};
    return found;
}

// The message must be a keyword or begin with one followed by a space, whatever the case. With the
// keyword "STOP", "stop" and "Stop please" match; "stopped", "stop!" and "please stop" do not.
bool is_unsubscribe_message(std::string_view body, std::string_view keywords)
{
    auto text = upper_unicode(trim(body));
    while (true) {
        auto comma = keywords.find(',');
        // Without a further comma, substr takes all that is left, so the last keyword is tested
        // before the loop ends.
        auto piece = upper_unicode(trim(keywords.substr(0, comma)));
        // Skips the gaps in a list such as "STOP,,END"; an empty keyword would equal an empty
        // message.
        if (!piece.empty()) {
            if (text == piece)
                return true;
            if (text.size() > piece.size() && text.compare(0, piece.size(), piece) == 0 && text[piece.size()] == ' ')
                return true;
        }
        if (comma == std::string_view::npos)
            return false;
        keywords.remove_prefix(comma + 1);
    }
}

Result<Done> store_inbound_message(db::Connection& conn, WebhookInboundMessage const& message, TimePoint now)
{
    if (message.type != "text" || !message.text || trim(message.text->body).empty())
        return Done {};
    auto received_at = webhook_time_text(message.timestamp, now);
    HV_TRY(auto stored, conn.query_row("SELECT COUNT(*) FROM whatsapp_inbound_messages WHERE wa_message_id = ?1",
        { message.id }));
    // A message delivered again ends here, before consent is recorded or the text is routed a
    // second time.
    if (stored && stored->integer(0) > 0)
        return Done {};
    auto senders = find_sender_users(conn, message.from);
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    // The row has room for one sender, so a shared number is shown under the first user found; the
    // consent step below still covers all of them.
    if (!senders.empty()) {
        user_id = senders.front().id;
        user_name = senders.front().name;
    }
    auto id = new_uuid();
    HV_CHECK(conn.execute("INSERT INTO whatsapp_inbound_messages\n"
                          "(id, wa_message_id, from_phone, from_user_id, from_user_name, body, status, received_at)\n"
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7)",
        { id, message.id, message.from, db::value_of(user_id), db::value_of(user_name), message.text->body,
            received_at }));
    // Consent is recorded per user, so an unsubscribe word from an unknown number is handled as an
    // ordinary message.
    if (!senders.empty()) {
        auto compliance = load_compliance_settings(conn);
        if (compliance.auto_unsubscribe && is_unsubscribe_message(message.text->body, compliance.unsubscribe_keywords)) {
            // Everyone who shares the number has asked not to be written to.
            auto note = std::string(trim(message.text->body));
            for (auto const& sender : senders)
                HV_CHECK(record_whatsapp_consent(conn, sender.id, false, "inbound_unsubscribe", note, now));
            // Set only after each consent is recorded; if one fails, the function returns its
            // error before this update.
            HV_CHECK(conn.execute("UPDATE whatsapp_inbound_messages SET status = 'unsubscribe' WHERE id = ?1", { id }));
            // Returning here keeps an unsubscribe request from being routed to the forum.
            return Done {};
        }
    }
    auto routing = load_inbound_routing_settings(conn);
    // A routing that fails leaves the message pending, to be routed by hand.
    if (routing.enabled && !trim(routing.course_id).empty())
        (void)route_inbound_to_forum(conn, id);
    return Done {};
}

} // namespace hv
