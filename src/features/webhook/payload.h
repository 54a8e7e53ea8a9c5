// The body that the WhatsApp Cloud API posts to the webhook, as the system
// reads it: delivery statuses, received messages and native-group events,
// nested entry -> changes -> value.
//
// Read leniently, refused strictly: keys a record does not list are stepped
// over whatever they hold (they count nothing towards the nesting limit),
// absent lists are empty and absent optional values none; a listed key given
// twice, a value of the wrong JSON type, a null list or list element, or a
// required key that is absent refuses the whole body, before anything is
// stored. At most 127 levels of records and lists.
//
//     auto payload = read_webhook_payload(body);
//     if (!payload.ok())
//         return payload.take_error(); // "entry[0].changes[0].value.statuses[0]: missing field `status` at line 1 column 80"
#pragma once

#include "base/result.h"
#include "json/json.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace hv {

class RecordFields;

struct WebhookTextBody {
    std::string body;
};
RecordFields const& record_fields(std::type_identity<WebhookTextBody>);

struct WebhookInboundMessage {
    std::string from; // the sender's number as the service writes it: international digits, no "+"
    std::string id;
    std::optional<std::string> timestamp; // seconds since 1970, as text
    std::string type;
    std::optional<WebhookTextBody> text;
};
RecordFields const& record_fields(std::type_identity<WebhookInboundMessage>);

struct WebhookStatus {
    std::string id; // the message id the service gave when it accepted the message
    std::string status;
    std::optional<std::string> timestamp;
};
RecordFields const& record_fields(std::type_identity<WebhookStatus>);

struct WebhookParticipantRef {
    std::optional<std::string> wa_id;
    std::optional<std::string> input;
};
RecordFields const& record_fields(std::type_identity<WebhookParticipantRef>);

// An error code the service sends as a string or as a number; kept as text,
// used by no step.
struct WebhookErrorCode {
    std::string text;
    static Result<WebhookErrorCode> from_json_value(json::Value const&);
};

struct WebhookSettingError {
    std::optional<WebhookErrorCode> code;
    std::optional<std::string> message;
    std::optional<std::string> title;
};
RecordFields const& record_fields(std::type_identity<WebhookSettingError>);

struct WebhookGroupSettingText {
    std::optional<std::string> text;
    std::optional<bool> update_successful;
    std::vector<WebhookSettingError> errors;
};
RecordFields const& record_fields(std::type_identity<WebhookGroupSettingText>);

struct WebhookGroupProfilePicture {
    std::optional<std::string> mime_type;
    std::optional<std::string> sha256;
    std::optional<bool> update_successful;
    std::vector<WebhookSettingError> errors;
};
RecordFields const& record_fields(std::type_identity<WebhookGroupProfilePicture>);

struct WebhookGroupEntry {
    std::optional<std::string> group_id; // the native group's id at the service
    std::optional<std::string> type;
    std::optional<std::string> reason;
    std::optional<std::string> invite_link;
    std::optional<std::string> wa_id; // the member the entry's own event concerns
    std::optional<std::string> join_request_id;
    std::vector<WebhookParticipantRef> added_participants;
    std::vector<WebhookParticipantRef> removed_participants;
    std::optional<WebhookGroupSettingText> group_subject;
    std::optional<WebhookGroupSettingText> group_description;
    std::optional<WebhookGroupProfilePicture> profile_picture;
};
RecordFields const& record_fields(std::type_identity<WebhookGroupEntry>);

struct WebhookValue {
    std::vector<WebhookStatus> statuses;
    std::vector<WebhookInboundMessage> messages;
    std::vector<WebhookGroupEntry> groups;
    std::optional<std::string> group_id;
    std::optional<std::string> invite_link;
    std::optional<std::string> event;
};
RecordFields const& record_fields(std::type_identity<WebhookValue>);

struct WebhookChange {
    std::string field; // empty when absent
    WebhookValue value;
};
RecordFields const& record_fields(std::type_identity<WebhookChange>);

struct WebhookEntry {
    std::vector<WebhookChange> changes;
};
RecordFields const& record_fields(std::type_identity<WebhookEntry>);

struct WebhookPayload {
    std::vector<WebhookEntry> entry;
};
RecordFields const& record_fields(std::type_identity<WebhookPayload>);

// The whole body text as one payload, or the reader's message: the path of
// the field at fault, what was wrong, and the line and column.
Result<WebhookPayload> read_webhook_payload(std::string_view body);

} // namespace hv
