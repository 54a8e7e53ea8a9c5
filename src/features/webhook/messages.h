// The per-item steps of the webhook walk: delivery statuses of the messages
// the system sent, and the text messages that pupils and parents write to
// the school's number. Both run inside the caller's transaction, with the
// Database lock held, and return success or the error that ends the body.
#pragma once

#include "base/clock.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::db {
class Connection;
}

namespace hv {

struct WebhookStatus;
struct WebhookInboundMessage;

// The time of a report as the system writes times: the text read as a
// signed count of seconds since 1970 (an optional sign, then ASCII digits
// only). Absent, empty, any other character, a count beyond 64 bits or
// beyond the years the system's clock holds (1678 to 2261) give `now`.
std::string webhook_time_text(std::optional<std::string> const& timestamp, TimePoint now);

// "sent", "delivered" and "read" set the outbound rows' status and their own
// time column, and log an event when a row changed; "failed" sets the status
// and keeps a stored error (else "Delivery failed"), and logs an event when
// the message is known. Any other status is passed over. No ordering guard:
// the last report received wins.
Result<Done> apply_message_status(db::Connection&, WebhookStatus const&, TimePoint now);

// One status event for the first outbound row with the status's message
// id, with that row's group; nothing without such a row. Only the insert's
// failure is reported.
Result<Done> insert_message_status_event(db::Connection&, WebhookStatus const&, std::string const& event_at,
    TimePoint now);

// A user whose phone is the sender's number.
struct SenderUser {
    std::string id;
    std::string name;
};

// The sender's number as the service writes it, international digits
// without "+", in the system's digit form: the default country code is never
// put in front of it again. None for fewer than 7 digits.
std::optional<std::string> sender_number(std::string_view from);

// Every user whose phone, normalised with the default country code (else
// its digits alone), is the sender's number, in the table's order. A failed
// query matches nobody.
std::vector<SenderUser> find_sender_users(db::Connection&, std::string_view from);

// Whether the body, trimmed and in upper case, is one of the comma-separated
// keywords (trimmed, upper case, empty ones skipped) or starts with one and
// a space: "stop", "Stop please" and "opt out now" under "STOP,OPT OUT";
// not "STOP!", "stopping" or "please stop".
bool is_unsubscribe_message(std::string_view body, std::string_view keywords);

// A text message (type "text" with a body not blank) stored once per
// message id, tied to the first user whose phone is the sender's. Other
// messages, and a message id already stored, are passed over. From a known
// sender, an opt-out keyword (while automatic opt-out is on) opts out every
// user with that number and marks the message "unsubscribe"; any other
// message is routed into the forum while routing is on.
Result<Done> store_inbound_message(db::Connection&, WebhookInboundMessage const&, TimePoint now);

} // namespace hv
