// The interface's record types against the core: each interface of
// ui/src/lib/types.ts has the keys that the core's writer gives its record,
// or the fields that the core's reader takes, no more and no fewer, so that
// a field added, renamed or dropped on one side only fails here.
#include "app/command_table.h"
#include "records/record_reader.h"
#include "app/batch_send.h"
#include "app/caller.h"
#include "app/connection_test.h"
#include "app/setting_keys.h"
#include "features/accounts/records.h"
#include "features/analytics/analytics.h"
#include "features/assessment/gradebook.h"
#include "features/assessment/quizzes.h"
#include "features/assessment/records.h"
#include "features/assessment/rubrics.h"
#include "features/assessment/submissions.h"
#include "features/backup/auto_backup.h"
#include "features/backup/backup_document.h"
#include "features/backup/peer_sync.h"
#include "features/backup/records.h"
#include "features/cashbook/cashbook.h"
#include "features/cashbook/records.h"
#include "features/classroom/announcements.h"
#include "features/classroom/certificates.h"
#include "features/classroom/forums.h"
#include "features/classroom/polls.h"
#include "features/classroom/records.h"
#include "features/classroom/schedule.h"
#include "features/classroom/sessions.h"
#include "features/classroom/video_room.h"
#include "features/compliance/records.h"
#include "features/content/ai_labs.h"
#include "features/content/capture.h"
#include "features/content/lectures.h"
#include "features/content/materials.h"
#include "features/content/records.h"
#include "features/content/textbooks.h"
#include "features/courses/courses.h"
#include "features/courses/dashboard.h"
#include "features/courses/enrollments.h"
#include "features/courses/lti.h"
#include "features/courses/oneroster.h"
#include "features/courses/records.h"
#include "features/courses/student.h"
#include "features/messaging/business.h"
#include "features/messaging/groups.h"
#include "features/messaging/join_requests.h"
#include "features/messaging/links.h"
#include "features/messaging/native_groups.h"
#include "features/messaging/outbound.h"
#include "features/messaging/records.h"
#include "features/messaging/roster.h"
#include "features/messaging/scheduled.h"
#include "features/messaging/share.h"
#include "features/messaging/templates.h"
#include "features/parents/email.h"
#include "features/parents/parents.h"
#include "features/parents/records.h"
#include "features/preferences/preferences.h"
#include "features/preferences/records.h"
#include "features/push/push.h"
#include "features/push/records.h"
#include "features/schools/records.h"
#include "features/schools/schools.h"
#include "features/schools/tenancy.h"
#include "features/webhook/event_logs.h"
#include "servers/hub/commands.h"
#include "servers/hub/records.h"
#include "servers/sync/commands.h"
#include "servers/sync/help_pages.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/interface_types.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace fixtures = hv::fixtures;
using json = nlohmann::json;

namespace {

// What one side says of a record: the keys its writer gives a default
// value (every key it can write, or only those it always writes), or the
// fields its reader takes.
struct Shape {
    // Names alone, without types or values, so a row notices a renamed field but not one whose
    // type changed. A set also makes the order of the fields irrelevant.
    std::set<std::string> keys;
    // Chooses the rule of the comparison below. A reader's fields have to equal the interface's,
    // optional ones included; a writer may lack fields that the interface marks optional. It also
    // decides whether a failure says "as read" or "as written".
    bool read = false;
};

// Finds the keys by writing a default T and parsing the result, so no list of names is kept here.
// T must be default constructible and have a writer. A key that its writer leaves out for a
// default value stays unseen, which is why the comparison forgives absent optional fields for
// written records.
template<class T>
Shape written_keys()
{
    std::string reply;
    // Only default values are written. A list that T leaves empty by default shows its own key but
    // no element, so the element's type is not reached from here and needs a row or a check of its
    // own.
    hv::command_reply_body(reply, T {});
    Shape shape;
    auto const written = json::parse(reply);
    // Only the keys of the outermost object are taken: a reply of {"id":"","course":{"title":""}}
    // would give "id" and "course" but not "title".
    for (auto const& [key, value] : written.items())
        shape.keys.insert(key);
    return shape;
}

// Asks the reader's own field table instead of reading anything. The empty std::type_identity
// argument picks the overload of record_fields for T, so no T is made. The table's names are taken
// whether or not the reader lets a field be left out.
template<class T>
Shape read_keys()
{
    // Filled by position: no keys yet, then `read` set to true. The order of Shape's members
    // therefore matters here.
    Shape shape { {}, true };
    for (auto const& field : hv::record_fields(std::type_identity<T> {}).fields())
        shape.keys.insert(std::string(field.name));
    return shape;
}

// Works in three steps that share `checked`. The rows compare interfaces by name with a writer or
// a reader, a real gradebook reply covers the types that are written only inside another record,
// and the last loop looks for interfaces that neither step touched. An interface added on the
// other side therefore fails in the last step until it has a row or a check, and a row whose
// interface is gone fails in the first.
TEST(InterfaceTypes, MatchTheCoresRecords)
{
    auto const types = fixtures::interface_types();
    // Without this, an empty result would show up as "no such interface" for the first row and
    // hide the real cause. At least 101 types have to be found.
    ASSERT_GT(types.size(), 100u) << "the interface's types were not found";
    struct Row {
        // It may differ from the core's name: WhatsAppSendResult is held against
        // hv::BatchSendResult, WhatsAppRosterParticipant against hv::WhatsAppNativeParticipant and
        // QuizAttemptAnswer against hv::QuizAnswerInput. It is the key for the lookup in `types`,
        // so the interface's exact spelling counts.
        char const* name; // as the interface calls it
        // Worked out while the table is being built, so all the writers in it have run before the
        // first row is compared. One that throws ends the test with no row checked.
        Shape core;
    };
    // Use written_keys for what the core answers and read_keys for what it is given. A type that
    // goes both ways, such as UiPreferences or AutoBackupSettings, has a row for each, and both
    // have to fit the one interface. One core record may also serve two interfaces, as
    // BatchSendResult does.
    Row const rows[] = {
        { "User", written_keys<hv::User>() },
        { "LoginInput", read_keys<hv::LoginInput>() },
        { "CreateUserInput", read_keys<hv::CreateUserInput>() },
        { "SetUserPasswordInput", read_keys<hv::SetUserPasswordInput>() },
        { "SchoolSummary", written_keys<hv::SchoolSummary>() },
        { "TenancyContext", written_keys<hv::TenancyContext>() },
        { "School", written_keys<hv::School>() },
        { "CreateSchoolInput", read_keys<hv::CreateSchoolInput>() },
        { "UpdateSchoolInput", read_keys<hv::UpdateSchoolInput>() },
        { "AddSchoolMemberInput", read_keys<hv::AddSchoolMemberInput>() },
        { "SchoolMember", written_keys<hv::SchoolMember>() },
        { "UiPreferences", written_keys<hv::UiPreferences>() },
        { "UiPreferences", read_keys<hv::UiPreferences>() },
        { "CourseRow", written_keys<hv::CourseRow>() },
        { "CreateCourseInput", read_keys<hv::CreateCourseInput>() },
        { "EnrollmentRow", written_keys<hv::EnrollmentRow>() },
        { "DashboardStats", written_keys<hv::DashboardStats>() },
        { "RubricScoreDetail", written_keys<hv::RubricScoreDetail>() },
        { "StudentCourseSummary", written_keys<hv::StudentCourseSummary>() },
        { "StudentAssignmentRow", written_keys<hv::StudentAssignmentRow>() },
        { "StudentDashboard", written_keys<hv::StudentDashboard>() },
        { "MyCourseView", written_keys<hv::MyCourseView>() },
        { "SubmitMyAssignmentInput", read_keys<hv::SubmitMyAssignmentInput>() },
        { "OneRosterImportResult", written_keys<hv::OneRosterImportResult>() },
        { "LtiToolRow", written_keys<hv::LtiToolRow>() },
        { "CreateLtiToolInput", read_keys<hv::CreateLtiToolInput>() },
        { "AssignmentRow", written_keys<hv::AssignmentRow>() },
        { "CreateAssignmentInput", read_keys<hv::CreateAssignmentInput>() },
        { "Gradebook", written_keys<hv::Gradebook>() },
        { "SaveGradeInput", read_keys<hv::SaveGradeInput>() },
        { "EnrollStudentInput", read_keys<hv::EnrollStudentInput>() },
        { "RubricCriterion", written_keys<hv::RubricCriterion>() },
        { "AssignmentRubric", written_keys<hv::AssignmentRubric>() },
        { "RubricCriterionInput", read_keys<hv::RubricCriterionInput>() },
        { "SaveAssignmentRubricInput", read_keys<hv::SaveAssignmentRubricInput>() },
        { "SubmissionRow", written_keys<hv::SubmissionRow>() },
        { "RubricScoreInput", read_keys<hv::RubricScoreInput>() },
        { "GradeSubmissionInput", read_keys<hv::GradeSubmissionInput>() },
        { "QuizRow", written_keys<hv::QuizRow>() },
        { "CreateQuizInput", read_keys<hv::CreateQuizInput>() },
        { "QuizQuestionRow", written_keys<hv::QuizQuestionRow>() },
        { "CreateQuizQuestionInput", read_keys<hv::CreateQuizQuestionInput>() },
        { "QuizDetail", written_keys<hv::QuizDetail>() },
        { "QuizAttemptRow", written_keys<hv::QuizAttemptRow>() },
        { "QuizAttemptAnswer", written_keys<hv::QuizAnswerInput>() },
        { "QuizAttemptAnswer", read_keys<hv::QuizAnswerInput>() },
        { "QuizAttemptDetail", written_keys<hv::QuizAttemptDetail>() },
        { "GradeQuizAttemptInput", read_keys<hv::GradeQuizAttemptInput>() },
        { "CourseMaterial", written_keys<hv::CourseMaterial>() },
        { "CreateMaterialInput", read_keys<hv::CreateMaterialInput>() },
        { "OpenStaxBook", written_keys<hv::OpenStaxBook>() },
        { "AiLab", written_keys<hv::AiLab>() },
        { "AiLabResolution", written_keys<hv::AiLabResolution>() },
        { "AiLabConfig", written_keys<hv::AiLabConfig>() },
        { "LectureEntry", written_keys<hv::LectureEntry>() },
        { "CreateCaptureSessionInput", read_keys<hv::CreateCaptureSessionInput>() },
        { "CaptureSession", written_keys<hv::CaptureSession>() },
        { "LabCompletion", written_keys<hv::LabCompletion>() },
        { "Announcement", written_keys<hv::Announcement>() },
        { "CreateAnnouncementInput", read_keys<hv::CreateAnnouncementInput>() },
        { "ForumTopic", written_keys<hv::ForumTopic>() },
        { "ForumPost", written_keys<hv::ForumPost>() },
        { "CreateForumTopicInput", read_keys<hv::CreateForumTopicInput>() },
        { "CreateForumPostInput", read_keys<hv::CreateForumPostInput>() },
        { "ClassSessionSummary", written_keys<hv::ClassSessionSummary>() },
        { "SessionPoll", written_keys<hv::SessionPoll>() },
        { "PollResults", written_keys<hv::PollResults>() },
        { "CreateSessionPollInput", read_keys<hv::CreateSessionPollInput>() },
        { "ScheduleSlot", written_keys<hv::ScheduleSlot>() },
        { "CreateScheduleSlotInput", read_keys<hv::CreateScheduleSlotInput>() },
        { "Certificate", written_keys<hv::Certificate>() },
        { "IssueCertificateInput", read_keys<hv::IssueCertificateInput>() },
        { "VideoStatus", written_keys<hv::VideoStatus>() },
        { "HubCheckIn", written_keys<hv::HubCheckIn>() },
        { "HubStatus", written_keys<hv::HubStatus>() },
        { "StartHubInput", read_keys<hv::StartHubInput>() },
        { "LinkParentInput", read_keys<hv::LinkParentInput>() },
        { "ChildCourseSummary", written_keys<hv::ChildCourseSummary>() },
        { "ParentChildSummary", written_keys<hv::ParentChildSummary>() },
        { "ParentGradeRow", written_keys<hv::ParentGradeRow>() },
        { "ParentDigest", written_keys<hv::ParentDigest>() },
        { "SmtpSettingsView", written_keys<hv::SmtpSettingsView>() },
        { "SaveSmtpSettingsInput", read_keys<hv::SaveSmtpSettingsInput>() },
        { "ConnectionTestResult", written_keys<hv::ConnectionTestResult>() },
        { "SendParentDigestEmailInput", read_keys<hv::SendParentDigestEmailInput>() },
        { "DigestEmailResult", written_keys<hv::DigestEmailResult>() },
        { "EmailLogEntry", written_keys<hv::EmailLogEntry>() },
        { "DigestEmailSettings", written_keys<hv::DigestEmailSettings>() },
        { "DigestEmailSettings", read_keys<hv::DigestEmailSettings>() },
        { "DigestEmailStatus", written_keys<hv::DigestEmailStatus>() },
        { "BatchSendResult", written_keys<hv::BatchSendResult>() },
        { "AtRiskStudent", written_keys<hv::AtRiskStudent>() },
        { "CourseAnalytics", written_keys<hv::CourseAnalytics>() },
        { "RecentSession", written_keys<hv::RecentSession>() },
        { "AnalyticsReport", written_keys<hv::AnalyticsReport>() },
        { "SettingKeyRule", written_keys<hv::SettingKeyRule>() },
        { "BackupPayload", written_keys<hv::BackupPayload>() },
        { "SyncServerStatus", written_keys<hv::SyncServerStatus>() },
        { "PeerSyncResult", written_keys<hv::PeerSyncResult>() },
        { "HelpInfo", written_keys<hv::HelpInfo>() },
        { "AutoBackupSettings", written_keys<hv::AutoBackupSettings>() },
        { "AutoBackupSettings", read_keys<hv::AutoBackupSettings>() },
        { "AutoBackupStatus", written_keys<hv::AutoBackupStatus>() },
        { "AutoBackupFile", written_keys<hv::AutoBackupFile>() },
        { "WhatsAppGroup", written_keys<hv::WhatsAppGroup>() },
        { "CreateWhatsAppGroupInput", read_keys<hv::CreateWhatsAppGroupInput>() },
        { "WhatsAppGroupMember", written_keys<hv::WhatsAppGroupMember>() },
        { "UpdateUserPhoneInput", read_keys<hv::UpdateUserPhoneInput>() },
        { "WhatsAppShareInput", read_keys<hv::WhatsAppShareInput>() },
        { "WhatsAppShareRecipient", written_keys<hv::WhatsAppShareRecipient>() },
        { "WhatsAppShare", written_keys<hv::WhatsAppShare>() },
        { "WhatsAppBusinessSettings", written_keys<hv::WhatsAppBusinessSettings>() },
        { "SaveWhatsAppBusinessSettingsInput", read_keys<hv::SaveWhatsAppBusinessSettingsInput>() },
        { "WhatsAppConnectionTest", written_keys<hv::WhatsAppConnectionTest>() },
        { "WhatsAppGroupLink", written_keys<hv::WhatsAppGroupLink>() },
        { "LinkWhatsAppGroupInput", read_keys<hv::LinkWhatsAppGroupInput>() },
        { "CreateNativeWhatsAppGroupInput", read_keys<hv::CreateNativeWhatsAppGroupInput>() },
        { "WhatsAppNativeGroupResult", written_keys<hv::WhatsAppNativeGroupResult>() },
        { "SendWhatsAppGroupInvitesInput", read_keys<hv::SendWhatsAppGroupInvitesInput>() },
        { "WhatsAppSendResult", written_keys<hv::BatchSendResult>() },
        { "SendWhatsAppBroadcastInput", read_keys<hv::SendWhatsAppBroadcastInput>() },
        { "WhatsAppOutboundMessage", written_keys<hv::WhatsAppOutboundMessage>() },
        { "WhatsAppBroadcastSummary", written_keys<hv::WhatsAppBroadcastSummary>() },
        { "WhatsAppMessageStatusEvent", written_keys<hv::WhatsAppMessageStatusEvent>() },
        { "WhatsAppTemplateSettings", written_keys<hv::WhatsAppTemplateSettings>() },
        { "SaveWhatsAppTemplateSettingsInput", read_keys<hv::SaveWhatsAppTemplateSettingsInput>() },
        { "WhatsAppTemplatePreview", written_keys<hv::WhatsAppTemplatePreview>() },
        { "SendWhatsAppTemplateBroadcastInput", read_keys<hv::SendWhatsAppTemplateBroadcastInput>() },
        { "WhatsAppInboundRoutingSettings", written_keys<hv::WhatsAppInboundRoutingSettings>() },
        { "SaveWhatsAppInboundRoutingSettingsInput", read_keys<hv::SaveWhatsAppInboundRoutingSettingsInput>() },
        { "WhatsAppInboundMessage", written_keys<hv::WhatsAppInboundMessage>() },
        { "CreateWhatsAppScheduledBroadcastInput", read_keys<hv::CreateWhatsAppScheduledBroadcastInput>() },
        { "WhatsAppScheduledBroadcast", written_keys<hv::WhatsAppScheduledBroadcast>() },
        { "WhatsAppScheduledRunResult", written_keys<hv::WhatsAppScheduledRunResult>() },
        { "WhatsAppComplianceSettings", written_keys<hv::WhatsAppComplianceSettings>() },
        { "SaveWhatsAppComplianceSettingsInput", read_keys<hv::SaveWhatsAppComplianceSettingsInput>() },
        { "WhatsAppConsentLogEntry", written_keys<hv::WhatsAppConsentLogEntry>() },
        { "WhatsAppGdprExport", written_keys<hv::WhatsAppGdprExport>() },
        { "WhatsAppRosterMember", written_keys<hv::WhatsAppRosterMember>() },
        { "WhatsAppRosterParticipant", written_keys<hv::WhatsAppNativeParticipant>() },
        { "WhatsAppRosterParticipant", read_keys<hv::WhatsAppNativeParticipant>() },
        { "WhatsAppRosterDiff", written_keys<hv::WhatsAppRosterDiff>() },
        { "SyncNativeWhatsAppGroupRosterInput", read_keys<hv::SyncNativeWhatsAppGroupRosterInput>() },
        { "WhatsAppRosterSyncResult", written_keys<hv::WhatsAppRosterSyncResult>() },
        { "WhatsAppJoinRequest", written_keys<hv::WhatsAppJoinRequest>() },
        { "ManageWhatsAppJoinRequestsInput", read_keys<hv::ManageWhatsAppJoinRequestsInput>() },
        { "WhatsAppGroupParticipantEvent", written_keys<hv::WhatsAppGroupParticipantEvent>() },
        { "WhatsAppGroupSettingsEvent", written_keys<hv::WhatsAppGroupSettingsEvent>() },
        { "CashbookSettings", written_keys<hv::CashbookSettings>() },
        { "SaveCashbookSettingsInput", read_keys<hv::SaveCashbookSettingsInput>() },
        { "CashbookEntry", written_keys<hv::CashbookEntry>() },
        { "CreateCashbookEntryInput", read_keys<hv::CreateCashbookEntryInput>() },
        { "CashbookSummary", written_keys<hv::CashbookSummary>() },
        { "PushSettingsView", written_keys<hv::PushSettingsView>() },
        { "SavePushSettingsInput", read_keys<hv::SavePushSettingsInput>() },
        { "TestPushInput", read_keys<hv::TestPushInput>() },
        { "PushReminderStatus", written_keys<hv::PushReminderStatus>() },
        { "PushLogEntry", written_keys<hv::PushLogEntry>() },
    };
    // Interface names that some check has dealt with. The last loop reads it, and types with two
    // rows simply enter it twice.
    std::set<std::string> checked;
    for (auto const& row : rows) {
        // The direction is part of the trace because two rows can share a name: "UiPreferences as
        // written" and "UiPreferences as read" would otherwise look the same in a failure.
        SCOPED_TRACE(std::string(row.name) + (row.core.read ? " as read" : " as written"));
        // Entered before the comparison, so an interface that differs is reported for its fields
        // and not once more by the last loop as compared with nothing.
        checked.insert(row.name);
        auto type = types.find(row.name);
        // Has to be an ASSERT, because `type` is dereferenced below and the end iterator must not
        // be. It leaves the whole test, so the later rows, the gradebook and the last loop are not
        // reached until the name is put right.
        ASSERT_NE(type, types.end()) << "no such interface";
        // First direction: the core has nothing that the interface does not know. This holds for
        // written and read records alike, and an unknown key is reported without stopping the
        // others.
        for (auto const& key : row.core.keys) {
            EXPECT_TRUE(type->second.takes(key)) << "the interface has no field " << key;
        }
        // Second direction: the interface has nothing that the core does not know. For a reader
        // this matters even for optional fields, since record reading passes over unknown keys and
        // the value sent would be lost without a refusal.
        for (auto const& [key, field] : type->second.fields) {
            // A writer may leave out what the interface may go without.
            if (row.core.read || !field.optional) {
                // Take an interface field `note` that the core lacks. If it is optional, the row
                // passes as written and fails as read; if it is required, the row fails either
                // way.
                EXPECT_TRUE(row.core.keys.contains(key)) << "the core has no field " << key;
            }
        }
    }

    // Records the core writes only inside others, as the command answers
    // them: a gradebook with a pupil and one grade.
    fixtures::TestApp app;
    // The rows above see only default records, whose lists are empty, so this part fills a course:
    // one enrolled pupil, one graded assignment and one without a grade.
    auto course = fixtures::add_course(app, "Shapes");
    auto pupil = fixtures::add_user(app, "pupil", "student");
    fixtures::enrol(app, course, pupil);
    // A grade with both points and a text gives the reply a cell with real values in it, not only
    // nulls.
    fixtures::add_grade(app, fixtures::add_assignment(app, course, "Essay"), pupil, 7.5, std::string("Good"));
    // Gets no grade, so the compared reply also has an assignment for which the pupil has no
    // result.
    fixtures::add_assignment(app, course, "Ungraded", 10, "2026-02-01T00:00:00+00:00");
    // Comes before the call, because get_gradebook is to be answered for the teacher and not for
    // whoever was acting while the data was laid out.
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // The command's own argument is spelled courseId, unlike the course_id key inside the input
    // records.
    auto gradebook = app.call("get_gradebook", { { "courseId", course } });
    // `gradebook` is dereferenced from here on, which needs a reply and not a refusal.
    ASSERT_TRUE(gradebook.ok()) << gradebook.error();
    // Exactly the one pupil enrolled above. It also makes the index 0 on the next line valid.
    ASSERT_EQ((*gradebook)["students"].size(), 1u) << gradebook->dump();
    // An empty list would leave nothing of a grade to compare, yet GradeCell is marked as checked
    // below. This line is what makes that mark true.
    ASSERT_FALSE((*gradebook)["students"][0]["grades"].empty()) << gradebook->dump();
    // Compares the filled reply, starting at the interface Gradebook, where the table's row for
    // the same name saw a default record.
    fixtures::expect_matches(types, "Gradebook", *gradebook);
    // Names the nested types by hand. Gradebook is in the set already from its row, and entering
    // it again changes nothing. Add a name here only together with data above that really brings
    // such a record into the reply, because the last loop takes this list at its word.
    checked.insert({ "Gradebook", "GradebookStudent", "GradeCell" });

    // Goes over the interface's types and not over the rows, which is how a type without a row is
    // noticed. EXPECT lets each uncovered name report itself in one run.
    for (auto const& [name, type] : types)
        EXPECT_TRUE(checked.contains(name)) << "the interface's " << name << " is compared with nothing of the core";
}

} // namespace
