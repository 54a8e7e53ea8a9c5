// The descriptors of the input records of the class hub.
#include "servers/hub/records.h"

#include "records/record_reader.h"

namespace hv {

// Ties the members of each input record to the JSON keys they are read from. The empty
// `std::type_identity` argument only selects the overload, so a table can be asked for before a
// record of that type exists. Each table is a function-local static, built on the first call and
// shared by later ones, which is why a reference to it can be returned. Renaming a key string here
// changes what clients must send, while renaming a member does not.
RecordFields const& record_fields(std::type_identity<StartHubInput>)
{
    static RecordFields const spec { "StartHubInput", {
        field<&StartHubInput::course_id>("course_id"),
        field<&StartHubInput::title>("title"),
        field<&StartHubInput::enable_video>("enable_video"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<JoinRequest>)
{
    static RecordFields const spec { "JoinRequest", {
        field<&JoinRequest::pin>("pin"),
        field<&JoinRequest::name>("name"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<ForumPostBody>)
{
    // The pupil's name travels as `author_name` here, while the other bodies that carry one use
    // `student_name`.
    static RecordFields const spec { "ForumPostBody", {
        field<&ForumPostBody::topic_id>("topic_id"),
        field<&ForumPostBody::author_name>("author_name"),
        field<&ForumPostBody::body>("body"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<HubQuizSubmitBody>)
{
    static RecordFields const spec { "HubQuizSubmitBody", {
        field<&HubQuizSubmitBody::quiz_id>("quiz_id"),
        field<&HubQuizSubmitBody::student_name>("student_name"),
        field<&HubQuizSubmitBody::answers>("answers"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<HubPollVoteBody>)
{
    // `option_index` is a signed number and no range is given here, so a negative or too large
    // index is not ruled out by this table.
    static RecordFields const spec { "HubPollVoteBody", {
        field<&HubPollVoteBody::poll_id>("poll_id"),
        field<&HubPollVoteBody::student_name>("student_name"),
        field<&HubPollVoteBody::option_index>("option_index"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<HubSubmitBody>)
{
    // A hand-in of text alone can omit both file keys.
    static RecordFields const spec { "HubSubmitBody", {
        field<&HubSubmitBody::assignment_id>("assignment_id"),
        field<&HubSubmitBody::student_name>("student_name"),
        field<&HubSubmitBody::body>("body"),
        may_be_left_out<&HubSubmitBody::file_name>("file_name"),
        may_be_left_out<&HubSubmitBody::file_data>("file_data"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<HubPushRegisterBody>)
{
    static RecordFields const spec { "HubPushRegisterBody", {
        field<&HubPushRegisterBody::student_name>("student_name"),
        field<&HubPushRegisterBody::platform>("platform"),
        field<&HubPushRegisterBody::token>("token"),
        field<&HubPushRegisterBody::device_name>("device_name"),
    } };
    return spec;
}

} // namespace hv
