// The records of messaging compliance as the commands answer them: consent
// and its log, the opt-out settings, the routing of inbound messages into a
// course forum, the inbound messages themselves, and the personal-data
// export of one user. Keys are written in field order.
#pragma once

#include "features/messaging/outbound.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

// One user's consent row; a user without a row counts as not opted in.
struct WhatsAppConsent {
    bool opted_in = false;
    std::optional<std::string> opted_in_at; // the latest write, in or out
    std::optional<std::string> source;
};
void write_json(json::Writer&, WhatsAppConsent const&);

struct WhatsAppConsentLogEntry {
    std::string id;
    std::string user_id;
    bool opted_in = false;
    std::string source;
    std::optional<std::string> note;
    std::string created_at;
};
void write_json(json::Writer&, WhatsAppConsentLogEntry const&);

struct WhatsAppComplianceSettings {
    bool auto_unsubscribe = true;
    std::string unsubscribe_keywords; // comma-separated
};
void write_json(json::Writer&, WhatsAppComplianceSettings const&);

struct WhatsAppInboundRoutingSettings {
    bool enabled = false;
    std::string course_id; // as stored; empty when unset
    std::optional<std::string> topic_id;
    std::optional<std::string> topic_title; // none when no such topic
    std::int64_t pending_count = 0; // over every course and sender
};
void write_json(json::Writer&, WhatsAppInboundRoutingSettings const&);

// A stored inbound text: "pending", "unsubscribe", "routed" or "ignored".
struct WhatsAppInboundMessage {
    std::string id;
    std::string wa_message_id;
    std::string from_phone; // as the platform wrote it
    std::optional<std::string> from_user_id;
    std::optional<std::string> from_user_name;
    std::string body;
    std::string status;
    std::optional<std::string> routed_topic_id;
    std::optional<std::string> routed_post_id;
    std::string received_at;
};
void write_json(json::Writer&, WhatsAppInboundMessage const&);

// Everything kept about one user's messaging, oldest first in each list.
struct WhatsAppGdprExport {
    std::string exported_at;
    std::string user_id;
    std::string user_name;
    std::string email;
    std::optional<std::string> phone;
    std::optional<WhatsAppConsent> consent;
    std::vector<WhatsAppConsentLogEntry> consent_log;
    std::vector<std::string> groups; // "Group name (Course title)"
    std::vector<WhatsAppOutboundMessage> outbound_messages;
    std::vector<WhatsAppInboundMessage> inbound_messages;
};
void write_json(json::Writer&, WhatsAppGdprExport const&);

} // namespace hv
