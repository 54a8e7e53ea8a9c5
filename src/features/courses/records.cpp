// The descriptors of the input records of courses, enrolment and LTI tools.
#include "features/courses/records.h"

#include "records/record_reader.h"

namespace hv {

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
    static RecordSpec const spec { "EnrollStudentInput", {
        field<&EnrollStudentInput::course_id>("course_id"),
        field<&EnrollStudentInput::student_id>("student_id"),
    } };
    return spec;
}

RecordSpec const& record_spec(std::type_identity<EnrollmentIdBody>)
{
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
    static RecordSpec const spec { "SubmitMyAssignmentInput", {
        field<&SubmitMyAssignmentInput::assignment_id>("assignment_id"),
        field<&SubmitMyAssignmentInput::body>("body"),
        may_be_left_out<&SubmitMyAssignmentInput::file_name>("file_name"),
        may_be_left_out<&SubmitMyAssignmentInput::file_data>("file_data"),
    } };
    return spec;
}

} // namespace hv
