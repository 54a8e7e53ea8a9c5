// Scheduled broadcasts: a stored order to send one text or
// assignment-reminder broadcast to a contact group once its time has come.
// Nothing runs on a timer: the start-up pass and a command run the due ones,
// at most 20 per run, the earliest first, within a bound on the run's time.
#pragma once

#include "app/caller.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/messaging/db_access.h"
#include "features/messaging/records.h"

#include <chrono>
#include <cstdint>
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

struct WhatsAppScheduledBroadcast {
    std::string id;
    std::string group_id;
    std::optional<std::string> group_name;
    std::string broadcast_kind; // "text" or "template"
    std::optional<std::string> kind;
    std::optional<std::string> assignment_id;
    std::optional<std::string> announcement_id;
    std::optional<std::string> custom_message;
    std::string scheduled_at; // UTC, "+00:00"
    std::string status;       // "pending", "sent", "failed" or "cancelled"
    std::optional<std::string> sent_at;
    std::optional<std::int64_t> result_sent;
    std::optional<std::int64_t> result_failed;
    std::optional<std::int64_t> result_skipped;
    std::optional<std::string> error;
    std::string created_at;
};
void write_json(json::Writer&, WhatsAppScheduledBroadcast const&);

struct WhatsAppScheduledRunResult {
    std::int64_t processed = 0;
    std::int64_t sent = 0;   // broadcasts without a failed recipient
    std::int64_t failed = 0; // every other row taken up
};
void write_json(json::Writer&, WhatsAppScheduledRunResult const&);

// What a broadcast taken up shows until its outcome is recorded; a run that
// ends before then leaves it so, and it is never sent again.
inline constexpr char const* outcome_not_recorded_text = "The run ended before the outcome was recorded";

// "Template broadcasts require assignment_id", "Text broadcasts require
// kind", "broadcast_kind must be text or template", "scheduled_at must be a
// valid ISO/RFC3339 datetime" (before any read), then "Contact group not
// found" for a group outside the caller's school. The caller holds the lock.
Result<WhatsAppScheduledBroadcast> create_scheduled_broadcast(db::Connection&, Caller const&,
    CreateWhatsAppScheduledBroadcastInput const&, TimePoint now);
// Latest time first; 50 without a limit, else 1 to 200.
Result<std::vector<WhatsAppScheduledBroadcast>> list_scheduled_broadcasts(db::Connection&, Caller const&,
    std::optional<std::string> const& group_id, std::optional<std::int64_t> limit);
// "Scheduled broadcast not found or not pending".
Result<Done> cancel_scheduled_broadcast(db::Connection&, Caller const&, std::string const& id);

struct ScheduledRunLimits {
    std::size_t max_broadcasts = 20;
    // No broadcast is taken up, and no request started, after this much time.
    std::chrono::milliseconds time_budget { std::chrono::minutes { 2 } };
};

// Sends the due broadcasts (nothing, and zero counts, while the Cloud API is
// not configured). Each is marked as taken up before its first request and
// its outcome recorded with its messages' in one transaction. Only the due
// selection's database error fails the run.
Result<WhatsAppScheduledRunResult> run_due_scheduled_broadcasts(DbAccess const&, Clock const& clock,
    ScheduledRunLimits const& limits = {});

class CommandTable;
void register_whatsapp_scheduled_commands(CommandTable&);

} // namespace hv
