// The lectures of a course: each material with the AI lab that suits it and,
// for a pupil, whether that pupil has completed the lab.
#pragma once

#include "app/app_state.h"
#include "base/result.h"
#include "features/content/ai_labs.h"
#include "features/content/materials.h"

#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct LectureEntry {
    CourseMaterial material;
    AiLabResolution ai_lab;
    bool lab_completed = false;
};
void write_json(json::Writer&, LectureEntry const&);

// The one core of the desktop, the portal's lecture pages and the class hub;
// the caller holds the Database lock and has checked who may read the course.
// Every material of the course, newest first; "Course not found" when the
// course cannot be read. With a pupil id each entry says whether that pupil
// completed its lab (a failed lookup counts as not completed).
Result<std::vector<LectureEntry>> load_course_lectures(db::ReadConnection&, std::string const& course_id,
    std::optional<std::string> const& student_id);

// Staff of the course's school, and its enrolled pupils with their own
// completions.
Result<std::vector<LectureEntry>> list_course_lectures(AppState&, std::string const& course_id);

class CommandTable;
void register_lecture_commands(CommandTable&);

} // namespace hv
