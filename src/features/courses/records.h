// Input records of courses, enrolment and LTI tools. Each is read by the one record reader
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

struct CreateCourseInput {
    std::string title;
    std::string code;
    std::optional<std::string> description;
    std::optional<std::string> teacher_id;
    std::optional<std::string> term;
};
RecordFields const& record_fields(std::type_identity<CreateCourseInput>);

struct EnrollStudentInput {
    std::string course_id;
    std::string student_id;
};
RecordFields const& record_fields(std::type_identity<EnrollStudentInput>);

// The body of the portal's unenrol request.
struct EnrollmentIdBody {
    std::string enrollment_id;
};
RecordFields const& record_fields(std::type_identity<EnrollmentIdBody>);

// The query string of the portal's course routes ("?course_id=..."); read with
// `from_query_pairs`.
struct CourseIdQuery {
    std::string course_id;
};
RecordFields const& record_fields(std::type_identity<CourseIdQuery>);

struct CreateLtiToolInput {
    std::string name;
    std::string launch_url;
    std::string consumer_key;
    std::string shared_secret;
};
RecordFields const& record_fields(std::type_identity<CreateLtiToolInput>);

struct SubmitMyAssignmentInput {
    std::string assignment_id;
    std::string body;
    std::optional<std::string> file_name; // may be left out
    std::optional<std::string> file_data; // may be left out
};
RecordFields const& record_fields(std::type_identity<SubmitMyAssignmentInput>);

} // namespace hv
