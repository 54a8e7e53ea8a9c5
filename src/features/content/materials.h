// Course materials: the teaching items of a course (notes, links, file
// references, textbooks, spoken notes, handwritten pages), their storing,
// listing and deletion, and the two readers of a textbook's content.
#pragma once

#include "app/app_state.h"
#include "base/clock.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct Caller;
struct CreateMaterialInput;

// One stored material. Never changed once stored: created, later deleted.
struct CourseMaterial {
    std::string id;
    std::string course_id;
    std::string title;
    std::string kind; // "note", "link", "file", "textbook", "speak_note" or "handwriting"
    std::string content;
    std::string created_at;
};
void write_json(json::Writer&, CourseMaterial const&);

// The caller holds the Database lock for these and has checked who asks.
// Stores the material with title and content trimmed: "Title and content are
// required"; for "textbook", "speak_note" and "handwriting" the content must
// be exactly one JSON value ("Structured note content must be valid JSON");
// any kind but the six is stored as "note". The course id is used as given,
// so one that names no course fails with "FOREIGN KEY constraint failed".
Result<CourseMaterial> insert_course_material(db::Connection&, CreateMaterialInput const&, Clock const& clock);
// The course's materials, newest first; empty for an unknown course.
Result<std::vector<CourseMaterial>> query_course_materials(db::ReadConnection&, std::string const& course_id);
// Of a textbook material only, from its JSON content: the list under
// "subjects" when it holds texts only, and the text under "book_slug". None
// for every other kind and for content that does not read.
std::optional<std::vector<std::string>> material_subjects(CourseMaterial const&);
std::optional<std::string> material_book_slug(CourseMaterial const&);

// Whether the caller may read the course's content: staff when the course is
// in their school ("Course not found"), a pupil when actively enrolled in it
// there ("You are not enrolled in this course"); every other role "Access
// denied".
Result<Done> check_course_content_reader(db::Connection&, Caller const&, std::string const& course_id);

// Staff of the course's school and its enrolled pupils.
Result<std::vector<CourseMaterial>> list_materials(AppState&, std::string const& course_id);
// The cores of every face; the caller holds the Database lock and has
// checked the role (staff).
//
// "Course not found" for a course outside the caller's school.
Result<CourseMaterial> create_material(db::Connection&, Caller const&, CreateMaterialInput const&,
    Clock const& clock);
// A material that does not exist in the caller's school is left as it is
// and the call still succeeds, as for an unknown id.
Result<Done> delete_material(db::Connection&, Caller const&, std::string const& material_id);

class CommandTable;
void register_material_commands(CommandTable&);

} // namespace hv
