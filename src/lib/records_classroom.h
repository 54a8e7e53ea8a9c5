// Input records of classroom activities, parents and e-mail, backups and the
// class hub. Each is read by the one record reader (lib/record_reader.h),
// which holds the forms and the refusal texts; a field marked "may be left
// out" keeps its empty value when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace hv {

class RecordSpec;

struct CreateScheduleSlotInput {
    std::string course_id;
    std::int64_t day_of_week = 0;
    std::string start_time;
    std::string end_time;
    std::optional<std::string> room;
    std::optional<std::string> title;
};
RecordSpec const& record_spec(std::type_identity<CreateScheduleSlotInput>);

struct CreateForumTopicInput {
    std::string course_id;
    std::string title;
    std::string author_name;
    std::string body;
};
RecordSpec const& record_spec(std::type_identity<CreateForumTopicInput>);

struct CreateForumPostInput {
    std::string topic_id;
    std::string author_name;
    std::string body;
};
RecordSpec const& record_spec(std::type_identity<CreateForumPostInput>);

struct CreateAnnouncementInput {
    std::optional<std::string> course_id;
    std::string title;
    std::string body;
};
RecordSpec const& record_spec(std::type_identity<CreateAnnouncementInput>);

struct CreateSessionPollInput {
    std::string session_id;
    std::string question;
    std::vector<std::string> options;
};
RecordSpec const& record_spec(std::type_identity<CreateSessionPollInput>);

struct VotePollInput {
    std::string poll_id;
    std::string student_name;
    std::int64_t option_index = 0;
};
RecordSpec const& record_spec(std::type_identity<VotePollInput>);

// The same two fields as `EnrollStudentInput`; refusals name this record.
struct IssueCertificateInput {
    std::string course_id;
    std::string student_id;
};
RecordSpec const& record_spec(std::type_identity<IssueCertificateInput>);

struct LinkParentInput {
    std::string parent_id;
    std::string student_id;
};
RecordSpec const& record_spec(std::type_identity<LinkParentInput>);

struct SendParentDigestEmailInput {
    std::string parent_id;
    std::optional<std::string> to_email; // may be left out
};
RecordSpec const& record_spec(std::type_identity<SendParentDigestEmailInput>);

struct DigestEmailSettings {
    bool enabled = false;
    std::string interval;
};
RecordSpec const& record_spec(std::type_identity<DigestEmailSettings>);

struct SaveSmtpSettingsInput {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string from;
    bool use_tls = false;
    std::optional<std::string> password; // may be left out
};
RecordSpec const& record_spec(std::type_identity<SaveSmtpSettingsInput>);

struct AutoBackupSettings {
    bool enabled = false;
    std::string interval;
    std::int64_t max_keep = 0;
};
RecordSpec const& record_spec(std::type_identity<AutoBackupSettings>);

struct UiPreferences {
    std::string school_name;
    std::string theme;
    std::string font_scale;
    std::string accent_color;
    std::string locale;
};
RecordSpec const& record_spec(std::type_identity<UiPreferences>);

struct StartHubInput {
    std::string course_id;
    std::optional<std::string> title;
    std::optional<bool> enable_video;
};
RecordSpec const& record_spec(std::type_identity<StartHubInput>);

} // namespace hv
