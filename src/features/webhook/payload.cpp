// The webhook body's records and their one reader.
#include "features/webhook/payload.h"

#include "records/record_reader.h"

#include <nlohmann/json.hpp>

namespace hv {

// Every record of the body steps over the keys it does not list.
static constexpr auto stepped = UnlistedValues::stepped_over;

// Both forms end up as text, so a later reader has one type to deal with: the string "131" and the
// number 131 both give text "131". A boolean, list or record is refused, with the kind of value
// found named in the message.
Result<WebhookErrorCode> WebhookErrorCode::from_json_value(json::Value const& value)
{
    if (value.is_string())
        return WebhookErrorCode { value.get<std::string>() };
    if (value.is_number())
        return WebhookErrorCode { json::write_compact(value) };
    return Error { "invalid type: " + json::describe(value) + ", expected a string or a number", ErrorKind::refused };
}

// The type_identity argument carries no data; it only picks the overload, so a record's fields can
// be asked for before an object of it exists. The list is a function-local static, built on the
// first call, so the returned reference stays valid. The other overloads here work the same way.
RecordFields const& record_fields(std::type_identity<WebhookTextBody>)
{
    static RecordFields const spec { "WebhookTextBody", {
        field<&WebhookTextBody::body>("body"),
    }, stepped };
    return spec;
}

// `from`, `id` and `type` are plain strings and so must be there: one message without "id" refuses
// the body with all its other entries. `timestamp` and `text` are optional, since a message of
// another type carries no text.
RecordFields const& record_fields(std::type_identity<WebhookInboundMessage>)
{
    static RecordFields const spec { "WebhookInboundMessage", {
        field<&WebhookInboundMessage::from>("from"),
        field<&WebhookInboundMessage::id>("id"),
        field<&WebhookInboundMessage::timestamp>("timestamp"),
        field<&WebhookInboundMessage::type>("type"),
        field<&WebhookInboundMessage::text>("text"),
    }, stepped };
    return spec;
}

// A status without "id" or "status" could not be matched to a sent message or applied, so both are
// required; only the time may be missing.
RecordFields const& record_fields(std::type_identity<WebhookStatus>)
{
    static RecordFields const spec { "WebhookStatus", {
        field<&WebhookStatus::id>("id"),
        field<&WebhookStatus::status>("status"),
        field<&WebhookStatus::timestamp>("timestamp"),
    }, stepped };
    return spec;
}

// Either key may be absent, even both; participant_number in webhook.cpp chooses between them.
RecordFields const& record_fields(std::type_identity<WebhookParticipantRef>)
{
    static RecordFields const spec { "WebhookParticipantRef", {
        field<&WebhookParticipantRef::wa_id>("wa_id"),
        field<&WebhookParticipantRef::input>("input"),
    }, stepped };
    return spec;
}

// All three are optional, so an empty record is still a valid error; setting_error_summary then
// finds neither message nor title and gives none.
RecordFields const& record_fields(std::type_identity<WebhookSettingError>)
{
    static RecordFields const spec { "WebhookSettingError", {
        field<&WebhookSettingError::code>("code"),
        field<&WebhookSettingError::message>("message"),
        field<&WebhookSettingError::title>("title"),
    }, stepped };
    return spec;
}

// Optional members use plain `field`, as they can hold "none" themselves. A list has no such state
// and needs `may_be_left_out` to become empty when its key is absent: a record with only "text"
// gives no update_successful and zero errors.
RecordFields const& record_fields(std::type_identity<WebhookGroupSettingText>)
{
    static RecordFields const spec { "WebhookGroupSettingText", {
        field<&WebhookGroupSettingText::text>("text"),
        field<&WebhookGroupSettingText::update_successful>("update_successful"),
        may_be_left_out<&WebhookGroupSettingText::errors>("errors"),
    }, stepped };
    return spec;
}

// There is no text here; the settings handler stores `sha256` as the value of a picture event.
RecordFields const& record_fields(std::type_identity<WebhookGroupProfilePicture>)
{
    static RecordFields const spec { "WebhookGroupProfilePicture", {
        field<&WebhookGroupProfilePicture::mime_type>("mime_type"),
        field<&WebhookGroupProfilePicture::sha256>("sha256"),
        field<&WebhookGroupProfilePicture::update_successful>("update_successful"),
        may_be_left_out<&WebhookGroupProfilePicture::errors>("errors"),
    }, stepped };
    return spec;
}

// One record serves the entries of all four group handlers, each of which reads its own part.
// Nothing is required for that reason, and the handlers check group_id themselves before they use
// it.
RecordFields const& record_fields(std::type_identity<WebhookGroupEntry>)
{
    static RecordFields const spec { "WebhookGroupEntry", {
        field<&WebhookGroupEntry::group_id>("group_id"),
        field<&WebhookGroupEntry::type>("type"),
        field<&WebhookGroupEntry::reason>("reason"),
        field<&WebhookGroupEntry::invite_link>("invite_link"),
        field<&WebhookGroupEntry::wa_id>("wa_id"),
        field<&WebhookGroupEntry::join_request_id>("join_request_id"),
        may_be_left_out<&WebhookGroupEntry::added_participants>("added_participants"),
        may_be_left_out<&WebhookGroupEntry::removed_participants>("removed_participants"),
        field<&WebhookGroupEntry::group_subject>("group_subject"),
        field<&WebhookGroupEntry::group_description>("group_description"),
        field<&WebhookGroupEntry::profile_picture>("profile_picture"),
    }, stepped };
    return spec;
}

// The three lists can come together or not at all. `group_id` and `invite_link` at this level
// matter to the lifecycle handler, which falls back on them when `groups` is empty.
RecordFields const& record_fields(std::type_identity<WebhookValue>)
{
    static RecordFields const spec { "WebhookValue", {
        may_be_left_out<&WebhookValue::statuses>("statuses"),
        may_be_left_out<&WebhookValue::messages>("messages"),
        may_be_left_out<&WebhookValue::groups>("groups"),
        field<&WebhookValue::group_id>("group_id"),
        field<&WebhookValue::invite_link>("invite_link"),
        field<&WebhookValue::event>("event"),
    }, stepped };
    return spec;
}

// A change without "field" gets an empty name, which matches no group handler, yet its statuses
// and messages are still applied. Without "value" it holds three empty lists and does nothing.
RecordFields const& record_fields(std::type_identity<WebhookChange>)
{
    static RecordFields const spec { "WebhookChange", {
        may_be_left_out<&WebhookChange::field>("field"),
        may_be_left_out<&WebhookChange::value>("value"),
    }, stepped };
    return spec;
}

RecordFields const& record_fields(std::type_identity<WebhookEntry>)
{
    static RecordFields const spec { "WebhookEntry", {
        may_be_left_out<&WebhookEntry::changes>("changes"),
    }, stepped };
    return spec;
}

// The root of the body. A record without "entry" reads as a payload with no entries, not as an
// error.
RecordFields const& record_fields(std::type_identity<WebhookPayload>)
{
    static RecordFields const spec { "WebhookPayload", {
        may_be_left_out<&WebhookPayload::entry>("entry"),
    }, stepped };
    return spec;
}

Result<WebhookPayload> read_webhook_payload(std::string_view body)
{
    TextRefusal refusal;
    return read_record_text<WebhookPayload>(body, refusal);
}

} // namespace hv
