// The descriptors of the input records of messaging groups, broadcasts, templates and compliance.
#include "features/messaging/records.h"

#include "records/record_reader.h"

namespace hv {

// Describes each input record to the record reader as a name and a list of entries, every entry
// tying a JSON name to a struct member through a member pointer. The reader picks the description
// by overload on `std::type_identity`, so no instance of the record is needed. Entries made with
// `field` have to be present, those made with `may_be_left_out` need not be. The entries stand in
// the order of the struct's members, and the positional form depends on that order, so a new entry
// belongs at the same place in both.
RecordFields const& record_fields(std::type_identity<CreateWhatsAppGroupInput>)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing. The same holds for the other descriptors.
    static RecordFields const spec { "CreateWhatsAppGroupInput", {
        field<&CreateWhatsAppGroupInput::course_id>("course_id"),
        field<&CreateWhatsAppGroupInput::name>("name"),
        field<&CreateWhatsAppGroupInput::kind>("kind"),
    } };
    return spec;
}

// The invite link has to be given; only the external name may be missing, and it then stays an
// empty optional.
RecordFields const& record_fields(std::type_identity<LinkWhatsAppGroupInput>)
{
    static RecordFields const spec { "LinkWhatsAppGroupInput", {
        field<&LinkWhatsAppGroupInput::group_id>("group_id"),
        field<&LinkWhatsAppGroupInput::invite_link>("invite_link"),
        may_be_left_out<&LinkWhatsAppGroupInput::external_name>("external_name"),
    } };
    return spec;
}

// This names an existing group by its id and carries no name or course. Both other members are
// optionals, so the code that uses them can tell a missing value from an empty text.
RecordFields const& record_fields(std::type_identity<CreateNativeWhatsAppGroupInput>)
{
    static RecordFields const spec { "CreateNativeWhatsAppGroupInput", {
        field<&CreateNativeWhatsAppGroupInput::group_id>("group_id"),
        may_be_left_out<&CreateNativeWhatsAppGroupInput::description>("description"),
        may_be_left_out<&CreateNativeWhatsAppGroupInput::join_approval_mode>("join_approval_mode"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SendWhatsAppGroupInvitesInput>)
{
    static RecordFields const spec { "SendWhatsAppGroupInvitesInput", {
        field<&SendWhatsAppGroupInvitesInput::group_id>("group_id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SyncNativeWhatsAppGroupRosterInput>)
{
    // The flags are plain bools that start as false, so an input with only a group id makes
    // `sync_native_group_roster` send no invites and remove nobody.
    static RecordFields const spec { "SyncNativeWhatsAppGroupRosterInput", {
        field<&SyncNativeWhatsAppGroupRosterInput::group_id>("group_id"),
        may_be_left_out<&SyncNativeWhatsAppGroupRosterInput::send_invites>("send_invites"),
        may_be_left_out<&SyncNativeWhatsAppGroupRosterInput::remove_orphans>("remove_orphans"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<ManageWhatsAppJoinRequestsInput>)
{
    // The list of ids is required, so a request that names no join requests at all is not read as
    // one for every request of the group.
    static RecordFields const spec { "ManageWhatsAppJoinRequestsInput", {
        field<&ManageWhatsAppJoinRequestsInput::group_id>("group_id"),
        field<&ManageWhatsAppJoinRequestsInput::join_request_ids>("join_request_ids"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<WhatsAppShareInput>)
{
    // Here the group comes fourth and may be left out. Exchanging entries to match the broadcast
    // record would change what a positional input means.
    static RecordFields const spec { "WhatsAppShareInput", {
        field<&WhatsAppShareInput::kind>("kind"),
        may_be_left_out<&WhatsAppShareInput::assignment_id>("assignment_id"),
        may_be_left_out<&WhatsAppShareInput::announcement_id>("announcement_id"),
        may_be_left_out<&WhatsAppShareInput::group_id>("group_id"),
        may_be_left_out<&WhatsAppShareInput::custom_message>("custom_message"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SendWhatsAppBroadcastInput>)
{
    // The group comes second and is required, unlike in the share record. Which of the three
    // optional values goes with which `kind` is not checked at this level.
    static RecordFields const spec { "SendWhatsAppBroadcastInput", {
        field<&SendWhatsAppBroadcastInput::kind>("kind"),
        field<&SendWhatsAppBroadcastInput::group_id>("group_id"),
        may_be_left_out<&SendWhatsAppBroadcastInput::assignment_id>("assignment_id"),
        may_be_left_out<&SendWhatsAppBroadcastInput::announcement_id>("announcement_id"),
        may_be_left_out<&SendWhatsAppBroadcastInput::custom_message>("custom_message"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SendWhatsAppTemplateBroadcastInput>)
{
    // Has no `kind`: the assignment id is required.
    static RecordFields const spec { "SendWhatsAppTemplateBroadcastInput", {
        field<&SendWhatsAppTemplateBroadcastInput::group_id>("group_id"),
        field<&SendWhatsAppTemplateBroadcastInput::assignment_id>("assignment_id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateWhatsAppScheduledBroadcastInput>)
{
    // `broadcast_kind` and `kind` are two separate values, the first required and the second
    // optional. The time is read as plain text, so a malformed one passes this descriptor and has
    // to be caught by the code that uses it.
    static RecordFields const spec { "CreateWhatsAppScheduledBroadcastInput", {
        field<&CreateWhatsAppScheduledBroadcastInput::broadcast_kind>("broadcast_kind"),
        field<&CreateWhatsAppScheduledBroadcastInput::group_id>("group_id"),
        field<&CreateWhatsAppScheduledBroadcastInput::scheduled_at>("scheduled_at"),
        may_be_left_out<&CreateWhatsAppScheduledBroadcastInput::kind>("kind"),
        may_be_left_out<&CreateWhatsAppScheduledBroadcastInput::assignment_id>("assignment_id"),
        may_be_left_out<&CreateWhatsAppScheduledBroadcastInput::announcement_id>("announcement_id"),
        may_be_left_out<&CreateWhatsAppScheduledBroadcastInput::custom_message>("custom_message"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveWhatsAppTemplateSettingsInput>)
{
    // The assignment template's name and language are required, while the invite template's may be
    // left out, each independently of the other.
    static RecordFields const spec { "SaveWhatsAppTemplateSettingsInput", {
        field<&SaveWhatsAppTemplateSettingsInput::assignment_name>("assignment_name"),
        field<&SaveWhatsAppTemplateSettingsInput::assignment_language>("assignment_language"),
        may_be_left_out<&SaveWhatsAppTemplateSettingsInput::group_invite_name>("group_invite_name"),
        may_be_left_out<&SaveWhatsAppTemplateSettingsInput::group_invite_language>("group_invite_language"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveWhatsAppBusinessSettingsInput>)
{
    // Only the phone number id is required. The other members are optionals, so a form can be sent
    // without repeating the token or the secret, and their absence stays distinct from an empty
    // text.
    static RecordFields const spec { "SaveWhatsAppBusinessSettingsInput", {
        field<&SaveWhatsAppBusinessSettingsInput::phone_number_id>("phone_number_id"),
        may_be_left_out<&SaveWhatsAppBusinessSettingsInput::api_version>("api_version"),
        may_be_left_out<&SaveWhatsAppBusinessSettingsInput::access_token>("access_token"),
        may_be_left_out<&SaveWhatsAppBusinessSettingsInput::webhook_verify_token>("webhook_verify_token"),
        may_be_left_out<&SaveWhatsAppBusinessSettingsInput::app_secret>("app_secret"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveWhatsAppComplianceSettingsInput>)
{
    // Both are required: the default of false in the struct does not stand in for a missing flag,
    // and the keywords arrive as one text, not as a list.
    static RecordFields const spec { "SaveWhatsAppComplianceSettingsInput", {
        field<&SaveWhatsAppComplianceSettingsInput::auto_unsubscribe>("auto_unsubscribe"),
        field<&SaveWhatsAppComplianceSettingsInput::unsubscribe_keywords>("unsubscribe_keywords"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SaveWhatsAppInboundRoutingSettingsInput>)
{
    // The course id has to be present even when `enabled` is false; only the topic may be left
    // out.
    static RecordFields const spec { "SaveWhatsAppInboundRoutingSettingsInput", {
        field<&SaveWhatsAppInboundRoutingSettingsInput::enabled>("enabled"),
        field<&SaveWhatsAppInboundRoutingSettingsInput::course_id>("course_id"),
        may_be_left_out<&SaveWhatsAppInboundRoutingSettingsInput::topic_id>("topic_id"),
    } };
    return spec;
}

} // namespace hv
