// The descriptors of the core input records.
#include "lib/records_core.h"

#include "lib/record_reader.h"

namespace hv {

// Maps the JSON field names of the core records, among them logins, users, schools, courses and
// enrolments, to the members of their structs. A caller passes a std::type_identity of the record
// type, and overload resolution picks the descriptor. Each descriptor is a function-local static,
// made on first use and returned by reference, so repeated calls share one object.
RecordSpec const& record_spec(std::type_identity<LoginInput>)
{
    static RecordSpec const spec { "LoginInput", {
        field<&LoginInput::email>("email"),
        field<&LoginInput::password>("password"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateUserInput>)
{
    // The first text is the name of the record itself and not a field; the list in braces after it
    // pairs names with members.
    static RecordSpec const spec { "CreateUserInput", {
        field<&CreateUserInput::email>("email"),
        field<&CreateUserInput::name>("name"),
        field<&CreateUserInput::role>("role"),
        field<&CreateUserInput::password>("password"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<UpdateUserPhoneInput>)
{
    static RecordSpec const spec { "UpdateUserPhoneInput", {
        field<&UpdateUserPhoneInput::user_id>("user_id"),
        field<&UpdateUserPhoneInput::phone>("phone"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateSchoolInput>)
{
    static RecordSpec const spec { "CreateSchoolInput", {
        field<&CreateSchoolInput::name>("name"),
        field<&CreateSchoolInput::code>("code"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<UpdateSchoolInput>)
{
    // Has the fields of `CreateSchoolInput` and an `id` besides. The two share no list, so a field
    // added to one does not appear in the other.
    static RecordSpec const spec { "UpdateSchoolInput", {
        field<&UpdateSchoolInput::id>("id"),
        field<&UpdateSchoolInput::name>("name"),
        field<&UpdateSchoolInput::code>("code"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<AddSchoolMemberInput>)
{
    static RecordSpec const spec { "AddSchoolMemberInput", {
        field<&AddSchoolMemberInput::school_id>("school_id"),
        field<&AddSchoolMemberInput::user_email>("user_email"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateCourseInput>)
{
    static RecordSpec const spec { "CreateCourseInput", {
        field<&CreateCourseInput::title>("title"),
        field<&CreateCourseInput::code>("code"),
        field<&CreateCourseInput::description>("description"),
        field<&CreateCourseInput::teacher_id>("teacher_id"),
        field<&CreateCourseInput::term>("term"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<EnrollStudentInput>)
{
    // `IssueCertificateInput` uses the same two field names, but as a type of its own it selects a
    // descriptor with its own record name.
    static RecordSpec const spec { "EnrollStudentInput", {
        field<&EnrollStudentInput::course_id>("course_id"),
        field<&EnrollStudentInput::student_id>("student_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<EnrollmentIdBody>)
{
    // A single value still gets a record, so it is described in the same way as the larger ones.
    static RecordSpec const spec { "EnrollmentIdBody", {
        field<&EnrollmentIdBody::enrollment_id>("enrollment_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CourseIdQuery>)
{
    static RecordSpec const spec { "CourseIdQuery", {
        field<&CourseIdQuery::course_id>("course_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<CreateLtiToolInput>)
{
    static RecordSpec const spec { "CreateLtiToolInput", {
        field<&CreateLtiToolInput::name>("name"),
        field<&CreateLtiToolInput::launch_url>("launch_url"),
        field<&CreateLtiToolInput::consumer_key>("consumer_key"),
        field<&CreateLtiToolInput::shared_secret>("shared_secret"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<SubmitMyAssignmentInput>)
{
    // `file_name` and `file_data` are marked one by one, so nothing in this list ties them
    // together: either can be present without the other. `body` has no such mark, even when a file
    // is sent.
    static RecordSpec const spec { "SubmitMyAssignmentInput", {
        field<&SubmitMyAssignmentInput::assignment_id>("assignment_id"),
        field<&SubmitMyAssignmentInput::body>("body"),
        may_be_left_out<&SubmitMyAssignmentInput::file_name>("file_name"),
        may_be_left_out<&SubmitMyAssignmentInput::file_data>("file_data"),
    } };
    return spec;
}

} // namespace hv
