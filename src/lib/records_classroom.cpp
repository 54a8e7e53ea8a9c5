// The descriptors of the classroom input records.
#include "lib/records_classroom.h"

#include "lib/record_reader.h"

namespace hv {

// Describes, for each input record, which JSON field name belongs to which struct member, for use
// by the record reader. The overloads are told apart by their std::type_identity argument, an
// empty tag that carries just the record's type, so code that knows the type gets the matching
// descriptor without a lookup by name. The member is a template argument, so a misspelt member
// fails to compile, while the quoted name is plain text that must be kept in step with the senders
// by hand.
RecordSpec const& record_spec(std::type_identity<CreateScheduleSlotInput>)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. C++ lets just one thread build it while others wait.
    static RecordSpec const spec { "CreateScheduleSlotInput", {
        field<&CreateScheduleSlotInput::course_id>("course_id"),
        field<&CreateScheduleSlotInput::day_of_week>("day_of_week"),
        field<&CreateScheduleSlotInput::start_time>("start_time"),
        field<&CreateScheduleSlotInput::end_time>("end_time"),
        field<&CreateScheduleSlotInput::room>("room"),
        field<&CreateScheduleSlotInput::title>("title"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateForumTopicInput>)
{
    static RecordSpec const spec { "CreateForumTopicInput", {
        field<&CreateForumTopicInput::course_id>("course_id"),
        field<&CreateForumTopicInput::title>("title"),
        field<&CreateForumTopicInput::author_name>("author_name"),
        field<&CreateForumTopicInput::body>("body"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateForumPostInput>)
{
    static RecordSpec const spec { "CreateForumPostInput", {
        field<&CreateForumPostInput::topic_id>("topic_id"),
        field<&CreateForumPostInput::author_name>("author_name"),
        field<&CreateForumPostInput::body>("body"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateAnnouncementInput>)
{
    // `course_id` is a std::optional in the struct, yet it is listed with `field`. Being optional
    // in type and being marked as one that may be left out are separate choices.
    static RecordSpec const spec { "CreateAnnouncementInput", {
        field<&CreateAnnouncementInput::course_id>("course_id"),
        field<&CreateAnnouncementInput::title>("title"),
        field<&CreateAnnouncementInput::body>("body"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateSessionPollInput>)
{
    // `options` is a list of texts, listed in the same way as a single text; the type of the
    // member makes the difference.
    static RecordSpec const spec { "CreateSessionPollInput", {
        field<&CreateSessionPollInput::session_id>("session_id"),
        field<&CreateSessionPollInput::question>("question"),
        field<&CreateSessionPollInput::options>("options"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<VotePollInput>)
{
    // No bounds are given for `option_index`, which is a signed 64-bit number and so can hold
    // negative values too.
    static RecordSpec const spec { "VotePollInput", {
        field<&VotePollInput::poll_id>("poll_id"),
        field<&VotePollInput::student_name>("student_name"),
        field<&VotePollInput::option_index>("option_index"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<IssueCertificateInput>)
{
    static RecordSpec const spec { "IssueCertificateInput", {
        field<&IssueCertificateInput::course_id>("course_id"),
        field<&IssueCertificateInput::student_id>("student_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<LinkParentInput>)
{
    static RecordSpec const spec { "LinkParentInput", {
        field<&LinkParentInput::parent_id>("parent_id"),
        field<&LinkParentInput::student_id>("student_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<SendParentDigestEmailInput>)
{
    // An absent `to_email` leaves the std::optional empty, which is different from an empty text
    // that was sent.
    static RecordSpec const spec { "SendParentDigestEmailInput", {
        field<&SendParentDigestEmailInput::parent_id>("parent_id"),
        may_be_left_out<&SendParentDigestEmailInput::to_email>("to_email"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<DigestEmailSettings>)
{
    // `AutoBackupSettings` has the same first two names, but a member pointer belongs to one
    // struct, so each record needs its own list.
    static RecordSpec const spec { "DigestEmailSettings", {
        field<&DigestEmailSettings::enabled>("enabled"),
        field<&DigestEmailSettings::interval>("interval"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<SaveSmtpSettingsInput>)
{
    // The password alone may be left out. The std::optional then stays empty, so the receiver can
    // tell that none was sent. The port is a 64-bit number and this list sets no range for it.
    static RecordSpec const spec { "SaveSmtpSettingsInput", {
        field<&SaveSmtpSettingsInput::host>("host"),
        field<&SaveSmtpSettingsInput::port>("port"),
        field<&SaveSmtpSettingsInput::username>("username"),
        field<&SaveSmtpSettingsInput::from>("from"),
        field<&SaveSmtpSettingsInput::use_tls>("use_tls"),
        may_be_left_out<&SaveSmtpSettingsInput::password>("password"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<AutoBackupSettings>)
{
    static RecordSpec const spec { "AutoBackupSettings", {
        field<&AutoBackupSettings::enabled>("enabled"),
        field<&AutoBackupSettings::interval>("interval"),
        field<&AutoBackupSettings::max_keep>("max_keep"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<UiPreferences>)
{
    // `font_scale` is a text like the other four members, not a number.
    static RecordSpec const spec { "UiPreferences", {
        field<&UiPreferences::school_name>("school_name"),
        field<&UiPreferences::theme>("theme"),
        field<&UiPreferences::font_scale>("font_scale"),
        field<&UiPreferences::accent_color>("accent_color"),
        field<&UiPreferences::locale>("locale"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<StartHubInput>)
{
    // `title` and `enable_video` are std::optional but not marked as ones that may be left out.
    // For the flag this gives three states: empty, false and true.
    static RecordSpec const spec { "StartHubInput", {
        field<&StartHubInput::course_id>("course_id"),
        field<&StartHubInput::title>("title"),
        field<&StartHubInput::enable_video>("enable_video"),
    } };
    return spec;
}

} // namespace hv
