// Reading of input records in their object and positional forms, and of the
// URL query record, with the exact refusal texts.
#include "records/record_reader.h"
#include "features/accounts/records.h"
#include "features/assessment/records.h"
#include "features/backup/records.h"
#include "features/cashbook/records.h"
#include "features/classroom/records.h"
#include "features/content/records.h"
#include "features/courses/records.h"
#include "features/messaging/records.h"
#include "features/parents/records.h"
#include "features/preferences/records.h"
#include "features/push/records.h"
#include "features/schools/records.h"
#include "servers/hub/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <tuple>

namespace {

using hv::json::Value;

// The refusal text of reading `json` as T, or "read" when it reads.
template<class T>
std::string outcome(char const* json)
{
    // Goes through a parsed Value, in which the keys are sorted and positions in the text are
    // gone, so these refusals carry neither path nor column. The RecordText tests further down
    // read from the text itself and have both. The text must be valid JSON, as a syntax error is
    // not turned into a refusal here.
    auto read = hv::read_value<T>(Value::parse(json));
    return read.ok() ? "read" : read.error();
}

// For input that has to read. A refusal is reported with its text, and the test goes on with a
// default T, so later expectations on that value may fail as a consequence; look at the first
// failure.
template<class T>
T read_ok(char const* json)
{
    auto read = hv::read_value<T>(Value::parse(json));
    EXPECT_TRUE(read.ok()) << json << ": " << (read.ok() ? "" : read.error());
    return read.ok() ? std::move(read).value() : T {};
}

// One input with its result: `outcome` is "read" or the full refusal, and `why` is shown only when
// the case fails.
struct Case {
    char const* why;
    char const* json;
    char const* outcome;
};

// T cannot be deduced from the cases and has to be named in the call. Refusals are compared in
// full, so a change of wording fails here as much as a change of behaviour.
template<class T>
void expect_outcomes(std::initializer_list<Case> cases)
{
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(outcome<T>(c.json), c.outcome) << c.json;
    }
}

TEST(RecordReading, TextFields)
{
    // Values are judged before absences: {"email":5} also lacks `password`, yet the refusal is
    // about the 5. Among several wrong values the first key in sorted order decides, and among
    // several absent fields the first one of the record.
    expect_outcomes<hv::LoginInput>({
        { "both texts", R"({"email":"a@b.c","password":"pw"})", "read" },
        { "empty texts are texts", R"({"email":"","password":""})", "read" },
        { "absent", R"({"email":"a"})", "missing field `password`" },
        { "empty object names the first field", R"({})", "missing field `email`" },
        { "null", R"({"email":null,"password":"x"})", "invalid type: null, expected a string" },
        { "number", R"({"email":5})", "invalid type: integer `5`, expected a string" },
        { "boolean", R"({"email":true,"password":"x"})", "invalid type: boolean `true`, expected a string" },
        { "list", R"({"email":[],"password":"x"})", "invalid type: sequence, expected a string" },
        { "object", R"({"email":{},"password":"x"})", "invalid type: map, expected a string" },
        { "keys sort: email's value is reported", R"({"password":1,"email":2})", "invalid type: integer `2`, expected a string" },
        { "key case counts", R"({"Email":"a","password":"x"})", "missing field `email`" },
        { "extra keys of any value are passed over", R"({"email":"a","password":"x","extra":[1,{"b":null}]})", "read" },
    });
    // Reading neither trims nor changes case. Code that needs a tidy address has to see to that
    // after the reading.
    auto login = read_ok<hv::LoginInput>(R"({"email":"  A@B.c ","password":"p w"})");
    EXPECT_EQ(login.email, "  A@B.c ");
    EXPECT_EQ(login.password, "p w");
}

TEST(RecordReading, IntegerFields)
{
    // How the number is written decides, not its value: 30.0 and 1e3 are whole but count as
    // floating point and are refused by type. 9223372036854775808 is still an integer, only one
    // above the largest i64, so it is refused as a value. The message shows the parsed number,
    // which turns 1e3 into `1000.0`.
    expect_outcomes<hv::CreateQuizInput>({
        { "negative", R"({"course_id":"c","title":"t","time_limit_minutes":-5})", "read" },
        { "largest", R"({"course_id":"c","title":"t","time_limit_minutes":9223372036854775807})", "read" },
        { "smallest", R"({"course_id":"c","title":"t","time_limit_minutes":-9223372036854775808})", "read" },
        { "whole float", R"({"course_id":"c","title":"t","time_limit_minutes":30.0})",
            "invalid type: floating point `30.0`, expected i64" },
        { "fraction", R"({"course_id":"c","title":"t","time_limit_minutes":2.5})",
            "invalid type: floating point `2.5`, expected i64" },
        { "exponent", R"({"course_id":"c","title":"t","time_limit_minutes":1e3})",
            "invalid type: floating point `1000.0`, expected i64" },
        { "one above the signed range", R"({"course_id":"c","title":"t","time_limit_minutes":9223372036854775808})",
            "invalid value: integer `9223372036854775808`, expected i64" },
        { "largest unsigned", R"({"course_id":"c","title":"t","time_limit_minutes":18446744073709551615})",
            "invalid value: integer `18446744073709551615`, expected i64" },
        { "text holding a number", R"({"course_id":"c","title":"t","time_limit_minutes":"30"})",
            "invalid type: string \"30\", expected i64" },
    });
    // The sign survives, and reading sets no lower limit for the minutes.
    EXPECT_EQ(read_ok<hv::CreateQuizInput>(R"({"course_id":"c","title":"t","time_limit_minutes":-5})").time_limit_minutes, -5);
    // Beyond 64 bits a number is floating point, so the refusal is about its type.
    EXPECT_EQ(outcome<hv::VotePollInput>(R"({"poll_id":"p","student_name":"s","option_index":18446744073709551616})")
                  .rfind("invalid type: floating point `", 0),
        0u);
    // The i64 rule is the same in the positional form. The day is the second of six elements here,
    // and only its type is judged, not whether there is such a day.
    expect_outcomes<hv::CreateScheduleSlotInput>({
        { "day given as 2.0", R"(["c",2.0,"09:00","10:00",null,null])", "invalid type: floating point `2.0`, expected i64" },
        { "day given as text", R"(["c","2","09:00","10:00",null,null])", "invalid type: string \"2\", expected i64" },
        { "day -1 is for the command to judge", R"(["c",-1,"09:00","10:00",null,null])", "read" },
    });
}

TEST(RecordReading, NumberFields)
{
    // f64 is wider than i64 in one way only: integers are taken too. A text that holds a number is
    // still refused, and so is null, because `amount` is not optional.
    expect_outcomes<hv::CreateCashbookEntryInput>({
        { "integer", R"({"direction":"in","category":"c","amount":12,"payment_method":"cash"})", "read" },
        { "negative", R"({"direction":"in","category":"c","amount":-3,"payment_method":"cash"})", "read" },
        { "fraction", R"({"direction":"in","category":"c","amount":12.5,"payment_method":"cash"})", "read" },
        { "text", R"({"direction":"in","category":"c","amount":"10","payment_method":"cash"})",
            "invalid type: string \"10\", expected f64" },
        { "null", R"({"direction":"in","category":"c","amount":null,"payment_method":"cash"})",
            "invalid type: null, expected f64" },
    });
    auto assignment = read_ok<hv::CreateAssignmentInput>(R"({"course_id":"c","title":"t","max_points":10})");
    // The integer 10 of the input arrives as 10.0.
    EXPECT_EQ(assignment.max_points, 10.0);
    auto grade = read_ok<hv::SaveGradeInput>(R"({"assignment_id":"a","student_id":"s","points":null})");
    // `points` is optional, so the null that `amount` refuses above is taken here as no value.
    EXPECT_FALSE(grade.points.has_value());
}

TEST(RecordReading, BooleanFields)
{
    // Nothing is converted to a boolean: neither 1 nor the text "true" will do.
    expect_outcomes<hv::DigestEmailSettings>({
        { "true", R"({"enabled":true,"interval":"daily"})", "read" },
        { "text true", R"({"enabled":"true","interval":"daily"})", "invalid type: string \"true\", expected a boolean" },
        { "number", R"({"enabled":1,"interval":"daily"})", "invalid type: integer `1`, expected a boolean" },
        { "absent", R"({"interval":"daily"})", "missing field `enabled`" },
    });
    // A field with a default may be left out, but null does not stand for its absence. That holds
    // in both forms: ["g"] reads and ["g",null] does not.
    expect_outcomes<hv::SyncNativeWhatsAppGroupRosterInput>({
        { "left out of the object", R"({"group_id":"g"})", "read" },
        { "null is no boolean", R"({"group_id":"g","send_invites":null})", "invalid type: null, expected a boolean" },
        { "left off the array", R"(["g"])", "read" },
        { "null element", R"(["g",null])", "invalid type: null, expected a boolean" },
    });
    auto roster = read_ok<hv::SyncNativeWhatsAppGroupRosterInput>(R"(["g"])");
    // Leaving the two flags out means false for both, so neither action is asked for by accident.
    EXPECT_FALSE(roster.send_invites);
    EXPECT_FALSE(roster.remove_orphans);
}

TEST(RecordReading, ListFields)
{
    // The elements are read one after the other, and a bad one refuses the whole record with the
    // element's own message. An empty list reads; whether a poll can do with no options is not a
    // question for the reader.
    expect_outcomes<hv::CreateSessionPollInput>({
        { "texts", R"({"session_id":"s","question":"q","options":["a","b"]})", "read" },
        { "empty list", R"({"session_id":"s","question":"q","options":[]})", "read" },
        { "a number among texts", R"({"session_id":"s","question":"q","options":["a",1]})",
            "invalid type: integer `1`, expected a string" },
        { "not a list", R"({"session_id":"s","question":"q","options":"a"})", "invalid type: string \"a\", expected a sequence" },
        { "null", R"({"session_id":"s","question":"q","options":null})", "invalid type: null, expected a sequence" },
    });
    // A nested record takes both forms as well: [null,"n",null,4] gives the name as second and
    // max_points as fourth element. Its refusals do not say which criterion was wrong, since this
    // way of reading has no path.
    expect_outcomes<hv::SaveAssignmentRubricInput>({
        { "criteria as text", R"({"assignment_id":"a","criteria":"x"})", "invalid type: string \"x\", expected a sequence" },
        { "criterion that is a number", R"({"assignment_id":"a","criteria":[5]})",
            "invalid type: integer `5`, expected struct RubricCriterionInput" },
        { "criterion missing a field", R"({"assignment_id":"a","criteria":[{"name":"n"}]})", "missing field `max_points`" },
        { "criterion by position", R"({"assignment_id":"a","criteria":[[null,"n",null,4]]})", "read" },
    });
    auto rubric = read_ok<hv::SaveAssignmentRubricInput>(
        R"({"assignment_id":"a","criteria":[{"name":"A","max_points":2},{"id":"k","name":"B","max_points":3.5}]})");
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(rubric.criteria.size(), 2u);
    EXPECT_EQ(rubric.criteria[0].name, "A");
    EXPECT_FALSE(rubric.criteria[0].id.has_value());
    EXPECT_EQ(rubric.criteria[1].id, "k");
    EXPECT_EQ(rubric.criteria[1].max_points, 3.5);

    // Three elements for a record of four fields: the last may be left off. No list at all is kept
    // apart from an empty one, so callers can tell "no rubric scores" from "none given in the
    // list".
    auto graded = read_ok<hv::GradeSubmissionInput>(R"(["s",4,null])");
    EXPECT_FALSE(graded.rubric_scores.has_value());
    auto scored = read_ok<hv::GradeSubmissionInput>(R"({"submission_id":"s","points":4,"rubric_scores":[{"criterion_id":"c","points":1}]})");
    ASSERT_TRUE(scored.rubric_scores.has_value());
    EXPECT_EQ(scored.rubric_scores->at(0).criterion_id, "c");
}

TEST(RecordReading, OptionalAndLeftOutFields)
{
    // An optional text has three inputs and two results: absent and null both give no value, while
    // "" is a value that happens to be empty.
    auto no_phone = read_ok<hv::UpdateUserPhoneInput>(R"({"user_id":"u"})");
    EXPECT_FALSE(no_phone.phone.has_value());
    auto null_phone = read_ok<hv::UpdateUserPhoneInput>(R"({"user_id":"u","phone":null})");
    EXPECT_FALSE(null_phone.phone.has_value());
    auto empty_phone = read_ok<hv::UpdateUserPhoneInput>(R"({"user_id":"u","phone":""})");
    EXPECT_EQ(empty_phone.phone, "");
    EXPECT_FALSE(read_ok<hv::UpdateUserPhoneInput>(R"(["u",null])").phone.has_value());
    // Optional does not mean that the element may be left off an array. ["u",null] reads, but
    // ["u"] is one element short of two, though the object form may drop the same field.
    EXPECT_EQ(outcome<hv::UpdateUserPhoneInput>(R"(["u"])"), "invalid length 1, expected struct UpdateUserPhoneInput with 2 elements");

    // Texts that may be left out are empty when absent, but null is no text.
    auto entry = read_ok<hv::CreateCashbookEntryInput>(R"({"direction":"in","category":"c","amount":1,"payment_method":"cash"})");
    EXPECT_EQ(entry.currency, "");
    EXPECT_EQ(entry.entry_date, "");
    EXPECT_FALSE(entry.reference.has_value());
    EXPECT_EQ(outcome<hv::CreateCashbookEntryInput>(R"({"direction":"in","category":"c","amount":1,"payment_method":"cash","currency":null})"),
        "invalid type: null, expected a string");

    // Both ways of saying nothing, absent keys here and nulls in the array below, leave the
    // optionals without a value.
    auto hub = read_ok<hv::StartHubInput>(R"({"course_id":"c"})");
    EXPECT_FALSE(hub.title.has_value());
    EXPECT_FALSE(hub.enable_video.has_value());
    auto hub_array = read_ok<hv::StartHubInput>(R"(["c",null,null])");
    EXPECT_FALSE(hub_array.enable_video.has_value());
    // The optional itself is compared, and an optional without a value does not equal false. The
    // line therefore shows that a given false is not lost as "nothing said".
    EXPECT_EQ(read_ok<hv::StartHubInput>(R"(["c","T",false])").enable_video, false);
}

TEST(RecordReading, PositionalLengths)
{
    // Elements are read before they are counted, so [1] is refused for its type and not its
    // length. Too few elements name the record and its full field count; too many get a different
    // text without the name.
    expect_outcomes<hv::LoginInput>({
        { "two texts", R"(["a@b.c","pw"])", "read" },
        { "empty", R"([])", "invalid length 0, expected struct LoginInput with 2 elements" },
        { "one", R"(["a"])", "invalid length 1, expected struct LoginInput with 2 elements" },
        { "three", R"(["a","b","c"])", "invalid length 3, expected fewer elements in array" },
        { "a wrong element before the count", R"([1])", "invalid type: integer `1`, expected a string" },
    });
    // Unlike the records below, this one has no fields that an array may leave off: its two
    // optional ones have to be there, if only as null.
    expect_outcomes<hv::CreateQuizInput>({
        { "optional fields still need elements", R"(["c","t"])", "invalid length 2, expected struct CreateQuizInput with 4 elements" },
        { "all four", R"(["c","t",null,null])", "read" },
    });
    // Five fields, of which the last two may be left off, though the refusal still speaks of all
    // five.
    expect_outcomes<hv::SubmitAssignmentInput>({
        { "three", R"(["a","s","b"])", "read" },
        { "four", R"(["a","s","b","f"])", "read" },
        { "two", R"(["a","s"])", "invalid length 2, expected struct SubmitAssignmentInput with 5 elements" },
    });
    // The length in a refusal is the position of the first field that could not be done without,
    // not the number of elements given. With ["in","c",1] the fields at index 3 to 6 may be
    // absent, but payment_method at index 7 may not, so the text says 7. With ["in","c"] the
    // amount at index 2 is already lacking, so it says 2.
    expect_outcomes<hv::CreateCashbookEntryInput>({
        { "eight", R"(["in","c",1,"EUR",null,null,null,"cash"])", "read" },
        { "seven", R"(["in","c",1,"EUR",null,null,null])", "invalid length 7, expected struct CreateCashbookEntryInput with 10 elements" },
        { "three: payment_method's position", R"(["in","c",1])", "invalid length 7, expected struct CreateCashbookEntryInput with 10 elements" },
        { "two", R"(["in","c"])", "invalid length 2, expected struct CreateCashbookEntryInput with 10 elements" },
        { "eleven", R"(["in","c",1,"EUR",null,null,null,"cash",null,"2026-01-01",1])", "invalid length 11, expected fewer elements in array" },
    });
    // Only the sixth field, the password, may be left off, so four elements stop at index 4.
    expect_outcomes<hv::SaveSmtpSettingsInput>({
        { "five", R"(["h",25,"u","f",true])", "read" },
        { "four", R"(["h",25,"u","f"])", "invalid length 4, expected struct SaveSmtpSettingsInput with 6 elements" },
    });
    expect_outcomes<hv::StartHubInput>({
        { "id and one null", R"(["c",null])", "invalid length 2, expected struct StartHubInput with 3 elements" },
    });
    // A record with a single field says "element" in the singular.
    expect_outcomes<hv::SendWhatsAppGroupInvitesInput>({
        { "one field says element", R"([])", "invalid length 0, expected struct SendWhatsAppGroupInvitesInput with 1 element" },
    });

    // Eight of ten elements: the last two fields take their defaults, which is no value for an
    // optional and an empty text for a plain one.
    auto entry = read_ok<hv::CreateCashbookEntryInput>(R"(["in","c",1,"EUR",null,null,null,"cash"])");
    EXPECT_EQ(entry.payment_method, "cash");
    EXPECT_FALSE(entry.reference.has_value());
    EXPECT_EQ(entry.entry_date, "");
    EXPECT_EQ(read_ok<hv::QuizAnswerInput>(R"(["q"])").question_id, "q");
}

TEST(RecordReading, PositionalFormFollowsEachRecordsOrder)
{
    // The same kind of array means different things: the second element is assignment_id for a
    // share and group_id for a broadcast. All these are texts, so no type check would notice two
    // fields trading places in a record; only expectations like these do.
    auto share = read_ok<hv::WhatsAppShareInput>(R"(["assignment","A1"])");
    EXPECT_EQ(share.kind, "assignment");
    EXPECT_EQ(share.assignment_id, "A1");
    EXPECT_FALSE(share.group_id.has_value());
    auto broadcast = read_ok<hv::SendWhatsAppBroadcastInput>(R"(["assignment","A1"])");
    EXPECT_EQ(broadcast.kind, "assignment");
    EXPECT_EQ(broadcast.group_id, "A1");
    EXPECT_FALSE(broadcast.assignment_id.has_value());
}

TEST(RecordReading, ValuesThatAreNoRecord)
{
    // Objects and arrays are the two forms of a record. Other JSON values are refused by type,
    // with the record named as what was expected.
    expect_outcomes<hv::LoginInput>({
        { "null", "null", "invalid type: null, expected struct LoginInput" },
        { "text", R"("a")", "invalid type: string \"a\", expected struct LoginInput" },
        { "number", "5", "invalid type: integer `5`, expected struct LoginInput" },
        { "boolean", "false", "invalid type: boolean `false`, expected struct LoginInput" },
    });
    // Two records with the same fields still name their own.
    EXPECT_EQ(outcome<hv::IssueCertificateInput>("[]"), "invalid length 0, expected struct IssueCertificateInput with 2 elements");
    EXPECT_EQ(outcome<hv::EnrollStudentInput>("[]"), "invalid length 0, expected struct EnrollStudentInput with 2 elements");
}

// Every record refuses an empty array with its own name and field count,
// and null with its own name.
TEST(RecordReading, EveryRecordNamesItselfInRefusals)
{
    struct Expected {
        char const* name;
        // Counts all fields, also those that an array may leave off: CreateCashbookEntryInput has
        // 10 here although eight elements are enough.
        std::size_t fields;
    };
    // The tag carries the type, so that T can be deduced from an ordinary argument and no object
    // of T is needed for the call.
    auto check = [](auto tag, Expected e) {
        using T = typename decltype(tag)::type;
        SCOPED_TRACE(e.name);
        std::string struct_name = std::string("struct ") + e.name;
        // Length 0 in each of these refusals also shows that the first field of the record cannot
        // be left off an array. For EnrollmentIdBody the text ends in "with 1 element".
        EXPECT_EQ(outcome<T>("[]"), "invalid length 0, expected " + struct_name + " with " + std::to_string(e.fields)
                + (e.fields == 1 ? " element" : " elements"));
        EXPECT_EQ(outcome<T>("null"), "invalid type: null, expected " + struct_name);
    };
    using std::type_identity;
    // The list is kept by hand. A new input record needs a line here, and a field added to or
    // dropped from a record changes its number.
    check(type_identity<hv::LoginInput> {}, { "LoginInput", 2 });
    check(type_identity<hv::CreateUserInput> {}, { "CreateUserInput", 4 });
    check(type_identity<hv::UpdateUserPhoneInput> {}, { "UpdateUserPhoneInput", 2 });
    check(type_identity<hv::CreateSchoolInput> {}, { "CreateSchoolInput", 2 });
    check(type_identity<hv::UpdateSchoolInput> {}, { "UpdateSchoolInput", 3 });
    check(type_identity<hv::AddSchoolMemberInput> {}, { "AddSchoolMemberInput", 2 });
    check(type_identity<hv::CreateCourseInput> {}, { "CreateCourseInput", 5 });
    check(type_identity<hv::EnrollStudentInput> {}, { "EnrollStudentInput", 2 });
    check(type_identity<hv::EnrollmentIdBody> {}, { "EnrollmentIdBody", 1 });
    check(type_identity<hv::CourseIdQuery> {}, { "CourseIdQuery", 1 });
    check(type_identity<hv::CreateLtiToolInput> {}, { "CreateLtiToolInput", 4 });
    check(type_identity<hv::SubmitMyAssignmentInput> {}, { "SubmitMyAssignmentInput", 4 });
    check(type_identity<hv::CreateAssignmentInput> {}, { "CreateAssignmentInput", 5 });
    check(type_identity<hv::SubmitAssignmentInput> {}, { "SubmitAssignmentInput", 5 });
    check(type_identity<hv::GradeSubmissionInput> {}, { "GradeSubmissionInput", 4 });
    check(type_identity<hv::RubricScoreInput> {}, { "RubricScoreInput", 2 });
    check(type_identity<hv::SaveGradeInput> {}, { "SaveGradeInput", 4 });
    check(type_identity<hv::SaveAssignmentRubricInput> {}, { "SaveAssignmentRubricInput", 2 });
    check(type_identity<hv::RubricCriterionInput> {}, { "RubricCriterionInput", 4 });
    check(type_identity<hv::CreateQuizInput> {}, { "CreateQuizInput", 4 });
    check(type_identity<hv::CreateQuizQuestionInput> {}, { "CreateQuizQuestionInput", 7 });
    check(type_identity<hv::SubmitQuizInput> {}, { "SubmitQuizInput", 3 });
    check(type_identity<hv::GradeQuizAttemptInput> {}, { "GradeQuizAttemptInput", 3 });
    check(type_identity<hv::CreateMaterialInput> {}, { "CreateMaterialInput", 4 });
    check(type_identity<hv::CreateCaptureSessionInput> {}, { "CreateCaptureSessionInput", 2 });
    check(type_identity<hv::UpdateCaptureInkInput> {}, { "UpdateCaptureInkInput", 3 });
    check(type_identity<hv::CreateScheduleSlotInput> {}, { "CreateScheduleSlotInput", 6 });
    check(type_identity<hv::CreateForumTopicInput> {}, { "CreateForumTopicInput", 4 });
    check(type_identity<hv::CreateForumPostInput> {}, { "CreateForumPostInput", 3 });
    check(type_identity<hv::CreateAnnouncementInput> {}, { "CreateAnnouncementInput", 3 });
    check(type_identity<hv::CreateSessionPollInput> {}, { "CreateSessionPollInput", 3 });
    check(type_identity<hv::VotePollInput> {}, { "VotePollInput", 3 });
    check(type_identity<hv::IssueCertificateInput> {}, { "IssueCertificateInput", 2 });
    check(type_identity<hv::LinkParentInput> {}, { "LinkParentInput", 2 });
    check(type_identity<hv::SendParentDigestEmailInput> {}, { "SendParentDigestEmailInput", 2 });
    check(type_identity<hv::DigestEmailSettings> {}, { "DigestEmailSettings", 2 });
    check(type_identity<hv::SaveSmtpSettingsInput> {}, { "SaveSmtpSettingsInput", 6 });
    check(type_identity<hv::AutoBackupSettings> {}, { "AutoBackupSettings", 3 });
    check(type_identity<hv::UiPreferences> {}, { "UiPreferences", 5 });
    check(type_identity<hv::StartHubInput> {}, { "StartHubInput", 3 });
    check(type_identity<hv::CreateWhatsAppGroupInput> {}, { "CreateWhatsAppGroupInput", 3 });
    check(type_identity<hv::LinkWhatsAppGroupInput> {}, { "LinkWhatsAppGroupInput", 3 });
    check(type_identity<hv::CreateNativeWhatsAppGroupInput> {}, { "CreateNativeWhatsAppGroupInput", 3 });
    check(type_identity<hv::SendWhatsAppGroupInvitesInput> {}, { "SendWhatsAppGroupInvitesInput", 1 });
    check(type_identity<hv::SyncNativeWhatsAppGroupRosterInput> {}, { "SyncNativeWhatsAppGroupRosterInput", 3 });
    check(type_identity<hv::ManageWhatsAppJoinRequestsInput> {}, { "ManageWhatsAppJoinRequestsInput", 2 });
    check(type_identity<hv::WhatsAppShareInput> {}, { "WhatsAppShareInput", 5 });
    check(type_identity<hv::SendWhatsAppBroadcastInput> {}, { "SendWhatsAppBroadcastInput", 5 });
    check(type_identity<hv::SendWhatsAppTemplateBroadcastInput> {}, { "SendWhatsAppTemplateBroadcastInput", 2 });
    check(type_identity<hv::CreateWhatsAppScheduledBroadcastInput> {}, { "CreateWhatsAppScheduledBroadcastInput", 7 });
    check(type_identity<hv::SaveWhatsAppTemplateSettingsInput> {}, { "SaveWhatsAppTemplateSettingsInput", 4 });
    check(type_identity<hv::SaveWhatsAppBusinessSettingsInput> {}, { "SaveWhatsAppBusinessSettingsInput", 5 });
    check(type_identity<hv::SaveWhatsAppComplianceSettingsInput> {}, { "SaveWhatsAppComplianceSettingsInput", 2 });
    check(type_identity<hv::SaveWhatsAppInboundRoutingSettingsInput> {}, { "SaveWhatsAppInboundRoutingSettingsInput", 3 });
    check(type_identity<hv::SavePushSettingsInput> {}, { "SavePushSettingsInput", 8 });
    check(type_identity<hv::RegisterPushDeviceInput> {}, { "RegisterPushDeviceInput", 3 });
    check(type_identity<hv::SendPushInput> {}, { "SendPushInput", 3 });
    check(type_identity<hv::TestPushInput> {}, { "TestPushInput", 4 });
    check(type_identity<hv::SaveCashbookSettingsInput> {}, { "SaveCashbookSettingsInput", 3 });
    check(type_identity<hv::CreateCashbookEntryInput> {}, { "CreateCashbookEntryInput", 10 });
}

TEST(RecordReading, FieldIndexMatchesExactly)
{
    // The index is the field's place in the positional form: host is 0, from is 3 and password is
    // 5.
    auto const& spec = hv::record_fields(std::type_identity<hv::SaveSmtpSettingsInput> {});
    EXPECT_EQ(spec.field_index("host"), 0u);
    EXPECT_EQ(spec.field_index("from"), 3u);
    EXPECT_EQ(spec.field_index("password"), 5u);
    // A name that is not found gives the number of fields, 6 here, which is one past the last
    // valid index. Callers have to compare with the count before using it. Neither case nor blanks
    // are forgiven.
    EXPECT_EQ(spec.field_index("Host"), 6u);
    EXPECT_EQ(spec.field_index("host "), 6u);
    EXPECT_EQ(spec.field_index(""), 6u);
}

// The refusal of reading `text` as T, "path | message" or "read".
template<class T>
std::string text_outcome(std::string const& text, hv::json::ReadError::Kind* kind = nullptr)
{
    // Filled in by read_record_text when it refuses; it keeps path, message and kind apart, where
    // read.error() has them in one text.
    hv::TextRefusal refusal;
    auto read = hv::read_record_text<T>(text, refusal);
    if (read.ok())
        return "read";
    // Written only on a refusal; after "read" the caller's value is as it was.
    if (kind)
        *kind = refusal.error.kind;
    // Whoever looks only at the result's error must see the same words as one who asks the
    // refusal.
    EXPECT_EQ(read.error(), refusal.text());
    // A fault of the record itself has an empty path, so such outcomes begin with " | ".
    return refusal.path + " | " + refusal.error.text();
}

TEST(RecordText, DataFaultsCarryTheirPlaceAndPath)
{
    using Read = std::string (*)(std::string const&, hv::json::ReadError::Kind*);
    struct TextCase {
        char const* why;
        // One pointer type for the different T, so that records of several types can share the
        // table below.
        Read read;
        std::string text;
        std::string outcome;
    };
    Read const login = &text_outcome<hv::LoginInput>;
    Read const quiz_submit = &text_outcome<hv::SubmitQuizInput>;
    std::string quiz = R"({"quiz_id":"q","student_name":"s","answers":[{"question_id":"a"},{"question_id":"b","selected_index":"2"}]})";
    // find gives the zero-based place of the opening quote, and "2" with its quotes is three
    // characters long, so adding 3 gives the one-based column of the closing quote, where the
    // reader stands once it has read the text.
    auto after_two = std::to_string(quiz.find(R"("2")") + 3);
    // Columns count from 1 and show how far the reader had come. An absent field is noticed at the
    // closing brace, column 18 of {"course_id":"ab"}; a repeated key after its closing quote,
    // column 20; a wrong number after its last digit; a list in a text's place before its bracket.
    // Keys are met as written, so {"password":1,"email":2} is refused for the password here, while
    // reading through a Value reports the email.
    TextCase const cases[] = {
        { "missing field after the closing brace", &text_outcome<hv::CreateCaptureSessionInput>, R"({"course_id":"ab"})",
            " | missing field `title` at line 1 column 18" },
        { "empty array", login, "[]", " | invalid length 0, expected struct LoginInput with 2 elements at line 1 column 2" },
        { "repeated field, after its key", login, R"({"email":"a","email":"b","password":"p"})",
            " | duplicate field `email` at line 1 column 20" },
        { "keys in the order of the text", login, R"({"password":1,"email":2})",
            "password | invalid type: integer `1`, expected a string at line 1 column 13" },
        { "an array where a text belongs, before it", login, R"({"email":[1],"password":"p"})",
            "email | invalid type: sequence, expected a string at line 1 column 9" },
        { "no record at all", login, R"("x")", " | invalid type: string \"x\", expected struct LoginInput at line 1 column 3" },
        { "a fault inside a list element", quiz_submit, quiz,
            "answers[1].selected_index | invalid type: string \"2\", expected i64 at line 1 column " + after_two },
        { "a missing field inside a list element", quiz_submit, R"({"quiz_id":"q","student_name":"s","answers":[{}]})",
            "answers[0] | missing field `question_id` at line 1 column 47" },
        { "positional elements by index", login, R"(["a",5])", "[1] | invalid type: integer `5`, expected a string at line 1 column 6" },
        { "minus zero is floating point", &text_outcome<hv::CreateQuizInput>,
            R"({"course_id":"c","title":"t","time_limit_minutes":-0})",
            "time_limit_minutes | invalid type: floating point `-0.0`, expected i64 at line 1 column 52" },
        { "second line", login, "{\n\"email\": 5}", "email | invalid type: integer `5`, expected a string at line 2 column 10" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A default argument is not part of a function pointer's type, so the null has to be
        // passed.
        EXPECT_EQ(c.read(c.text, nullptr), c.outcome);
    }
}

TEST(RecordText, SyntaxFaults)
{
    struct TextCase {
        char const* why;
        std::string text;
        std::string message_start;
    };
    // The outer object counts as one level: 126 brackets make 127 levels and read, 127 make 128
    // and are refused. The brackets stand under an unknown key, so passed-over values count
    // towards the depth too.
    std::string deep_ok = R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"email":"a","password":"p"})";
    std::string too_deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + R"(,"email":"a","password":"p"})";
    // A third element for two fields is a syntax fault here, "trailing characters", whereas the
    // same array read through a Value is refused for its length. Values of unknown keys are passed
    // over but still have to be well formed.
    TextCase const cases[] = {
        { "empty text", "", "EOF while parsing a value at line 1 column 0" },
        { "more elements than fields", R"(["a","b","c"])", "trailing characters" },
        { "a second value", R"({"email":"a","password":"b"} {})", "trailing characters" },
        { "cut off inside a field", R"({"email":"a)", "EOF while parsing a string" },
        { "ill-formed unknown value", R"({"x":[1,],"email":"a","password":"b"})", "trailing comma" },
        { "nested 128 levels", too_deep, "recursion limit exceeded" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Begins as the kind that is not expected, so a read that succeeds and leaves it alone
        // fails the check below.
        auto kind = hv::json::ReadError::Kind::data;
        auto outcome = text_outcome<hv::LoginInput>(c.text, &kind);
        // Searched for and not compared in full, because the outcome also has the path in front
        // and the position behind the message.
        EXPECT_NE(outcome.find(c.message_start), std::string::npos) << outcome;
        EXPECT_EQ(kind, hv::json::ReadError::Kind::syntax);
    }
    EXPECT_EQ(text_outcome<hv::LoginInput>(deep_ok), "read");
}

TEST(RecordText, ReadsEveryForm)
{
    hv::TextRefusal refusal;
    // The unknown key "x" may come twice, while a repeated known field is refused. Keys are
    // compared after their escapes are resolved, so the second key is `email`, and blanks around
    // the tokens do no harm.
    auto login = hv::read_record_text<hv::LoginInput>(R"( {"x":1, "em\u0061il" : "a@b", "x":{"y":[null]}, "password":"p w"} )", refusal);
    ASSERT_TRUE(login.ok()) << refusal.text();
    EXPECT_EQ(login->email, "a@b");
    EXPECT_EQ(login->password, "p w");

    // The keys are not in the record's order, and the list mixes both forms: an object for its
    // first score and ["d",2] for the second, whose integer becomes 2.0.
    auto graded = hv::read_record_text<hv::GradeSubmissionInput>(
        R"({"points":4,"submission_id":"s","feedback":null,"rubric_scores":[{"points":1.5,"criterion_id":"c"},["d",2]]})", refusal);
    ASSERT_TRUE(graded.ok()) << refusal.text();
    EXPECT_EQ(graded->points, 4.0);
    EXPECT_FALSE(graded->feedback.has_value());
    ASSERT_TRUE(graded->rubric_scores.has_value());
    ASSERT_EQ(graded->rubric_scores->size(), 2u);
    EXPECT_EQ(graded->rubric_scores->at(1).criterion_id, "d");
    EXPECT_EQ(graded->rubric_scores->at(1).points, 2.0);

    // One element is enough, as the answer's index may be left off. The refusal object is shared
    // by the three reads and is looked at only when one of them fails.
    auto answer = hv::read_record_text<hv::QuizAnswerInput>(R"(["q"])", refusal);
    ASSERT_TRUE(answer.ok()) << refusal.text();
    EXPECT_FALSE(answer->selected_index.has_value());
}

TEST(QueryReading, CourseIdQuery)
{
    struct QueryCase {
        char const* why;
        char const* query;
        // An empty text here is an id that was read as empty, not a failure: "course_id=" and
        // "course_id" both count as given, unlike a query without the name.
        char const* outcome; // the course id read, or the refusal
    };
    // Pairs are split at & and at their first equals sign, and names and values are decoded after
    // that, so `course%5Fid` is found and `a=b` stays whole. The bytes EF BF BD are U+FFFD in
    // UTF-8. In the truncated case %E2%82 begins a three-byte character that the x cuts short, so
    // both bytes together become one replacement and the x stays.
    QueryCase const cases[] = {
        { "plain", "course_id=abc", "abc" },
        { "among other pairs", "x=1&course_id=abc&y", "abc" },
        { "no query", "", "missing field `course_id`" },
        { "only other names", "a=1&b=2", "missing field `course_id`" },
        { "name case counts", "Course_id=abc", "missing field `course_id`" },
        { "nothing after the equals sign", "course_id=", "" },
        { "no equals sign", "course_id", "" },
        { "twice", "course_id=a&course_id=b", "duplicate field `course_id`" },
        { "twice, second without value", "course_id=a&course_id", "duplicate field `course_id`" },
        { "empty pairs are skipped", "&&course_id=a&", "a" },
        { "plus is a blank", "course_id=a+b", "a b" },
        { "percent escapes", "course_id=a%20b", "a b" },
        { "invalid UTF-8 becomes U+FFFD", "course_id=%FF", "\xEF\xBF\xBD" },
        { "a truncated sequence becomes one U+FFFD", "course_id=%E2%82x", "\xEF\xBF\xBDx" },
        { "valid UTF-8 stays", "course_id=%C3%A9", "\xC3\xA9" },
        { "a bad escape stays as written", "course_id=%zz%4", "%zz%4" },
        { "names are decoded before matching", "course%5Fid=a", "a" },
        { "value cut at the first equals sign only", "course_id=a=b", "a=b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Two steps: decoding gives the pairs and mends bad input instead of refusing it, then the
        // record is looked up among them. The refusals in the table are therefore only about a
        // field that is absent or given twice.
        auto read = hv::from_query_pairs<hv::CourseIdQuery>(hv::decode_query_pairs(c.query));
        EXPECT_EQ(read.ok() ? read->course_id : read.error(), c.outcome);
    }
}

} // namespace
