// The descriptors of the input records of announcements, forums, the timetable, polls and certificates.
#include "features/classroom/records.h"

#include "records/record_reader.h"

namespace hv {

// Describes each input record to the record reader as a list of its members and the names they go
// by. The overload is picked by the type inside `std::type_identity`, an empty tag, so no record
// has to exist to ask for its description. Each description is a function-local static: it is
// built on the first call, once even when threads race, and the returned reference stays valid
// afterwards.
RecordFields const& record_fields(std::type_identity<CreateScheduleSlotInput>)
{
    static RecordFields const spec { "CreateScheduleSlotInput", {
        field<&CreateScheduleSlotInput::course_id>("course_id"),
        field<&CreateScheduleSlotInput::day_of_week>("day_of_week"),
        field<&CreateScheduleSlotInput::start_time>("start_time"),
        field<&CreateScheduleSlotInput::end_time>("end_time"),
        field<&CreateScheduleSlotInput::room>("room"),
        field<&CreateScheduleSlotInput::title>("title"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateForumTopicInput>)
{
    // The member pointers are checked by the compiler, the quoted names are not: renaming a member
    // breaks the build here, while a changed name alters what senders must supply.
    static RecordFields const spec { "CreateForumTopicInput", {
        field<&CreateForumTopicInput::course_id>("course_id"),
        field<&CreateForumTopicInput::title>("title"),
        field<&CreateForumTopicInput::author_name>("author_name"),
        field<&CreateForumTopicInput::body>("body"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateForumPostInput>)
{
    // Holds no course: `create_forum_post_command` finds it through the topic id.
    static RecordFields const spec { "CreateForumPostInput", {
        field<&CreateForumPostInput::topic_id>("topic_id"),
        field<&CreateForumPostInput::author_name>("author_name"),
        field<&CreateForumPostInput::body>("body"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateAnnouncementInput>)
{
    // The author is not among the fields; `insert_announcement` takes it as a separate argument.
    static RecordFields const spec { "CreateAnnouncementInput", {
        field<&CreateAnnouncementInput::course_id>("course_id"),
        field<&CreateAnnouncementInput::title>("title"),
        field<&CreateAnnouncementInput::body>("body"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateSessionPollInput>)
{
    static RecordFields const spec { "CreateSessionPollInput", {
        field<&CreateSessionPollInput::session_id>("session_id"),
        field<&CreateSessionPollInput::question>("question"),
        field<&CreateSessionPollInput::options>("options"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<VotePollInput>)
{
    // The index counts from zero and is checked against the poll's options in `record_poll_vote`.
    static RecordFields const spec { "VotePollInput", {
        field<&VotePollInput::poll_id>("poll_id"),
        field<&VotePollInput::student_name>("student_name"),
        field<&VotePollInput::option_index>("option_index"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<IssueCertificateInput>)
{
    // Two ids are enough: `issue_certificate` looks up the title and the name and sets the issue
    // time itself.
    static RecordFields const spec { "IssueCertificateInput", {
        field<&IssueCertificateInput::course_id>("course_id"),
        field<&IssueCertificateInput::student_id>("student_id"),
    } };
    return spec;
}

} // namespace hv
