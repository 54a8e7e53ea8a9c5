// Input records of the class hub: the teacher's start command and the
// bodies of the pupils' requests. Each is read by the one record reader
// (records/record_reader.h), which holds the forms and the refusal texts; a
// field marked "may be left out" keeps its empty value when absent.
#pragma once

#include "features/assessment/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv {

class RecordFields;

struct StartHubInput {
    std::string course_id;
    std::optional<std::string> title;
    std::optional<bool> enable_video;
};
RecordFields const& record_fields(std::type_identity<StartHubInput>);

// The check-in; without a name (absent or null), the PIN's proof that
// answers the course's list of pupils.
struct JoinRequest {
    std::string pin;
    std::optional<std::string> name;
};
RecordFields const& record_fields(std::type_identity<JoinRequest>);

// The pupils' bodies carry the fields of the desktop commands' inputs; the
// name in them must be the one the pupil checked in with.
struct ForumPostBody {
    std::string topic_id;
    std::string author_name;
    std::string body;
};
RecordFields const& record_fields(std::type_identity<ForumPostBody>);

struct HubQuizSubmitBody {
    std::string quiz_id;
    std::string student_name;
    std::vector<QuizAnswerInput> answers;
};
RecordFields const& record_fields(std::type_identity<HubQuizSubmitBody>);

struct HubPollVoteBody {
    std::string poll_id;
    std::string student_name;
    std::int64_t option_index = 0;
};
RecordFields const& record_fields(std::type_identity<HubPollVoteBody>);

struct HubSubmitBody {
    std::string assignment_id;
    std::string student_name;
    std::string body;
    std::optional<std::string> file_name; // may be left out
    std::optional<std::string> file_data; // may be left out; standard base64
};
RecordFields const& record_fields(std::type_identity<HubSubmitBody>);

struct HubPushRegisterBody {
    std::string student_name;
    std::string platform;
    std::string token;
    std::optional<std::string> device_name;
};
RecordFields const& record_fields(std::type_identity<HubPushRegisterBody>);

} // namespace hv
