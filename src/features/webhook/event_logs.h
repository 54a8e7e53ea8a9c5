// The webhook's event logs as the messaging page lists them: the settings
// and status events, the participant events and the delivery status events
// of one contact group, newest first. They are an administrator's, and a
// group of another school lists nothing.
#pragma once

#include "app/caller.h"
#include "base/result.h"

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

struct WhatsAppGroupSettingsEvent {
    std::string id;
    std::optional<std::string> group_id;
    std::string external_group_id;
    std::string event_type;
    std::optional<std::string> setting_kind;
    std::optional<std::string> setting_value;
    std::optional<bool> update_successful;
    std::optional<std::string> error_summary;
    std::string received_at;
};
void write_json(json::Writer&, WhatsAppGroupSettingsEvent const&);

struct WhatsAppMessageStatusEvent {
    std::string id;
    std::optional<std::string> outbound_id;
    std::string wa_message_id;
    std::optional<std::string> group_id;
    std::string status;
    std::string event_at;
    std::string received_at;
};
void write_json(json::Writer&, WhatsAppMessageStatusEvent const&);

struct WhatsAppGroupParticipantEvent {
    std::string id;
    std::optional<std::string> group_id;
    std::string external_group_id;
    std::string event_type;
    std::optional<std::string> direction;
    std::optional<std::string> wa_id;
    std::optional<std::string> reason;
    std::optional<std::string> join_request_id;
    std::string received_at;
};
void write_json(json::Writer&, WhatsAppGroupParticipantEvent const&);

// The caller holds the Database lock. A limit is clamped to 1 to 200.
//
// 30 without a limit.
Result<std::vector<WhatsAppGroupSettingsEvent>> list_group_settings_events(db::Connection&, Caller const&,
    std::string const& group_id, std::optional<std::int64_t> limit);
Result<std::vector<WhatsAppGroupParticipantEvent>> list_group_participant_events(db::Connection&, Caller const&,
    std::string const& group_id, std::optional<std::int64_t> limit);
// 50 without a limit. A batch key (not empty; as the broadcast summaries
// give it) keeps the events whose outbound message belongs to that
// broadcast.
Result<std::vector<WhatsAppMessageStatusEvent>> list_message_status_events(db::Connection&, Caller const&,
    std::string const& group_id, std::optional<std::string> const& batch_key, std::optional<std::int64_t> limit);

class CommandTable;
void register_whatsapp_event_log_commands(CommandTable&);

} // namespace hv
