// The descriptors of the input records of courses, enrolment and LTI tools.
#include "features/courses/records.h"

#include "records/record_reader.h"

namespace hv {

// Gives each input struct of courses, enrolment, LTI tools and hand-ins a descriptor that ties
// JSON-style field names to struct members. The overloads are told apart by their
// std::type_identity tag alone, so a struct's descriptor can be found from its type without having
// an object of it. Each descriptor is a function-local static: it is built on the first call, once
// even when threads race, and the returned reference stays valid afterwards.
RecordFields const& record_fields(std::type_identity<CreateCourseInput>)
{
    // The last three members are std::optional but are listed with plain field: what marks a field
    // as one that may be left out is its entry here, not the member's type.
    static RecordFields const spec { "CreateCourseInput", {
        field<&CreateCourseInput::title>("title"),
        field<&CreateCourseInput::code>("code"),
        field<&CreateCourseInput::description>("description"),
        field<&CreateCourseInput::teacher_id>("teacher_id"),
        field<&CreateCourseInput::term>("term"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<EnrollStudentInput>)
{
    static RecordFields const spec { "EnrollStudentInput", {
        field<&EnrollStudentInput::course_id>("course_id"),
        field<&EnrollStudentInput::student_id>("student_id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<EnrollmentIdBody>)
{
    static RecordFields const spec { "EnrollmentIdBody", {
        field<&EnrollmentIdBody::enrollment_id>("enrollment_id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CourseIdQuery>)
{
    static RecordFields const spec { "CourseIdQuery", {
        field<&CourseIdQuery::course_id>("course_id"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<CreateLtiToolInput>)
{
    static RecordFields const spec { "CreateLtiToolInput", {
        field<&CreateLtiToolInput::name>("name"),
        field<&CreateLtiToolInput::launch_url>("launch_url"),
        field<&CreateLtiToolInput::consumer_key>("consumer_key"),
        field<&CreateLtiToolInput::shared_secret>("shared_secret"),
    } };
    return spec;
}

RecordFields const& record_fields(std::type_identity<SubmitMyAssignmentInput>)
{
    // Text and file are both optional to the pupil, but body must be listed as a plain field;
    // whether the two together amount to a hand-in is decided later, in check_my_submission.
    static RecordFields const spec { "SubmitMyAssignmentInput", {
        field<&SubmitMyAssignmentInput::assignment_id>("assignment_id"),
        field<&SubmitMyAssignmentInput::body>("body"),
        may_be_left_out<&SubmitMyAssignmentInput::file_name>("file_name"),
        may_be_left_out<&SubmitMyAssignmentInput::file_data>("file_data"),
    } };
    return spec;
}

} // namespace hv
