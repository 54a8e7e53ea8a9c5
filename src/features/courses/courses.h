// Courses of a school: their rows, their list and their creation.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct CreateCourseInput;

// A course with its teacher's name and its number of active enrolments.
struct CourseRow {
    std::string id;
    std::string title;
    std::string code;
    std::optional<std::string> description;
    std::optional<std::string> teacher_id;
    std::optional<std::string> teacher_name; // none when there is no teacher or no such user
    std::optional<std::string> term;
    std::int64_t student_count = 0;
    std::string created_at;
};
void write_json(json::Writer&, CourseRow const&);

// The caller holds the Database lock; neither checks who asks.
// The school's courses in title order, ASCII letters compared without case;
// with a teacher id, only the courses that user teaches.
Result<std::vector<CourseRow>> query_school_courses(db::ReadConnection&, std::string const& school_id,
    std::optional<std::string> const& teacher_id = std::nullopt);
// Stores the course as given (no trimming; empty texts stay empty texts). A
// teacher id that names no user fails with "FOREIGN KEY constraint failed"
// and stores nothing.
Result<CourseRow> insert_course(db::Connection&, std::string const& school_id, CreateCourseInput const&);

// The cores of every face; the caller holds the Database lock and has
// checked the role (administrators and teachers). They work in the caller's
// school: a teacher id of another school fails as an unknown one does.
Result<std::vector<CourseRow>> list_courses(db::ReadConnection&, Caller const&);
Result<CourseRow> create_course(db::Connection&, Caller const&, CreateCourseInput const&);

class CommandTable;
void register_course_commands(CommandTable&);

} // namespace hv
