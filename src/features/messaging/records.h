// Input records of messaging groups, broadcasts, templates and compliance. Each is read by the one record reader
// (records/record_reader.h), which holds the forms and the refusal texts; a
// field marked "may be left out" keeps its empty value when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv {

class RecordFields;

struct CreateWhatsAppGroupInput {
    std::string course_id;
    std::string name;
    std::string kind;
};
RecordFields const& record_fields(std::type_identity<CreateWhatsAppGroupInput>);

struct LinkWhatsAppGroupInput {
    std::string group_id;
    std::string invite_link;
    std::optional<std::string> external_name; // may be left out
};
RecordFields const& record_fields(std::type_identity<LinkWhatsAppGroupInput>);

struct CreateNativeWhatsAppGroupInput {
    std::string group_id;
    std::optional<std::string> description; // may be left out
    std::optional<std::string> join_approval_mode; // may be left out
};
RecordFields const& record_fields(std::type_identity<CreateNativeWhatsAppGroupInput>);

struct SendWhatsAppGroupInvitesInput {
    std::string group_id;
};
RecordFields const& record_fields(std::type_identity<SendWhatsAppGroupInvitesInput>);

// Both flags are false when left out; null is refused.
struct SyncNativeWhatsAppGroupRosterInput {
    std::string group_id;
    bool send_invites = false; // may be left out
    bool remove_orphans = false; // may be left out
};
RecordFields const& record_fields(std::type_identity<SyncNativeWhatsAppGroupRosterInput>);

struct ManageWhatsAppJoinRequestsInput {
    std::string group_id;
    std::vector<std::string> join_request_ids;
};
RecordFields const& record_fields(std::type_identity<ManageWhatsAppJoinRequestsInput>);

// The same names as `SendWhatsAppBroadcastInput` in another order; the
// positional form follows each record's own.
struct WhatsAppShareInput {
    std::string kind;
    std::optional<std::string> assignment_id; // may be left out
    std::optional<std::string> announcement_id; // may be left out
    std::optional<std::string> group_id; // may be left out
    std::optional<std::string> custom_message; // may be left out
};
RecordFields const& record_fields(std::type_identity<WhatsAppShareInput>);

struct SendWhatsAppBroadcastInput {
    std::string kind;
    std::string group_id;
    std::optional<std::string> assignment_id; // may be left out
    std::optional<std::string> announcement_id; // may be left out
    std::optional<std::string> custom_message; // may be left out
};
RecordFields const& record_fields(std::type_identity<SendWhatsAppBroadcastInput>);

struct SendWhatsAppTemplateBroadcastInput {
    std::string group_id;
    std::string assignment_id;
};
RecordFields const& record_fields(std::type_identity<SendWhatsAppTemplateBroadcastInput>);

struct CreateWhatsAppScheduledBroadcastInput {
    std::string broadcast_kind;
    std::string group_id;
    std::string scheduled_at;
    std::optional<std::string> kind; // may be left out
    std::optional<std::string> assignment_id; // may be left out
    std::optional<std::string> announcement_id; // may be left out
    std::optional<std::string> custom_message; // may be left out
};
RecordFields const& record_fields(std::type_identity<CreateWhatsAppScheduledBroadcastInput>);

struct SaveWhatsAppTemplateSettingsInput {
    std::string assignment_name;
    std::string assignment_language;
    std::optional<std::string> group_invite_name; // may be left out
    std::optional<std::string> group_invite_language; // may be left out
};
RecordFields const& record_fields(std::type_identity<SaveWhatsAppTemplateSettingsInput>);

struct SaveWhatsAppBusinessSettingsInput {
    std::string phone_number_id;
    std::optional<std::string> api_version; // may be left out
    std::optional<std::string> access_token; // may be left out
    std::optional<std::string> webhook_verify_token; // may be left out
    std::optional<std::string> app_secret; // may be left out
};
RecordFields const& record_fields(std::type_identity<SaveWhatsAppBusinessSettingsInput>);

struct SaveWhatsAppComplianceSettingsInput {
    bool auto_unsubscribe = false;
    std::string unsubscribe_keywords;
};
RecordFields const& record_fields(std::type_identity<SaveWhatsAppComplianceSettingsInput>);

struct SaveWhatsAppInboundRoutingSettingsInput {
    bool enabled = false;
    std::string course_id;
    std::optional<std::string> topic_id; // may be left out
};
RecordFields const& record_fields(std::type_identity<SaveWhatsAppInboundRoutingSettingsInput>);

} // namespace hv
