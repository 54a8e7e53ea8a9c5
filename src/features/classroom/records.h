// Input records of announcements, forums, the timetable, polls and certificates. Each is read by the one record reader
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

struct CreateScheduleSlotInput {
    std::string course_id;
    std::int64_t day_of_week = 0;
    std::string start_time;
    std::string end_time;
    std::optional<std::string> room;
    std::optional<std::string> title;
};
RecordFields const& record_fields(std::type_identity<CreateScheduleSlotInput>);

struct CreateForumTopicInput {
    std::string course_id;
    std::string title;
    std::string author_name;
    std::string body;
};
RecordFields const& record_fields(std::type_identity<CreateForumTopicInput>);

struct CreateForumPostInput {
    std::string topic_id;
    std::string author_name;
    std::string body;
};
RecordFields const& record_fields(std::type_identity<CreateForumPostInput>);

struct CreateAnnouncementInput {
    std::optional<std::string> course_id;
    std::string title;
    std::string body;
};
RecordFields const& record_fields(std::type_identity<CreateAnnouncementInput>);

struct CreateSessionPollInput {
    std::string session_id;
    std::string question;
    std::vector<std::string> options;
};
RecordFields const& record_fields(std::type_identity<CreateSessionPollInput>);

struct VotePollInput {
    std::string poll_id;
    std::string student_name;
    std::int64_t option_index = 0;
};
RecordFields const& record_fields(std::type_identity<VotePollInput>);

// The same two fields as `EnrollStudentInput`; refusals name this record.
struct IssueCertificateInput {
    std::string course_id;
    std::string student_id;
};
RecordFields const& record_fields(std::type_identity<IssueCertificateInput>);

} // namespace hv
