// Course lectures.
#include "features/content/lectures.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "db/database.h"
#include "json/json.h"

namespace hv {

// Builds the lecture list of a course by pairing each of its materials with a resolved AI lab and
// a completion flag. The command checks role and course access under the Database lock, then
// load_course_lectures reads the course and its materials and hands them one by one to
// lecture_entry_from_material. The pupil id travels along as an optional; without it the flag
// stays false.
void write_json(json::Writer& w, LectureEntry const& e)
{
    w.begin_object();
    json::field(w, "material", e.material);
    json::field(w, "ai_lab", e.ai_lab);
    json::field(w, "lab_completed", e.lab_completed);
    w.end_object();
}

static Result<LectureEntry> lecture_entry_from_material(db::ReadConnection& conn, std::string const& course_code,
    std::string const& course_title, CourseMaterial material, std::optional<std::string> const& student_id)
{
    // Must run before the material is moved into the entry below, since it reads the title and
    // content. For anything but a textbook, subjects and book slug are none.
    auto ai_lab = resolve_ai_lab(conn, course_code, course_title, material.title, material_subjects(material),
        material_book_slug(material));
    bool completed = false;
    if (student_id) {
        HV_TRY(auto completion, find_lab_completion(conn, material.id, *student_id));
        completed = completion.has_value();
    }
    return LectureEntry { std::move(material), std::move(ai_lab), completed };
}

Result<std::vector<LectureEntry>> load_course_lectures(db::ReadConnection& conn, std::string const& course_id,
    std::optional<std::string> const& student_id)
{
    auto course = conn.query_row("SELECT code, title FROM courses WHERE id = ?1", { course_id });
    if (!course.ok())
        return course.failure();
    if (!course.value())
        return Error { "Course not found", ErrorKind::not_found };
    auto code = course.value()->text(0);
    auto title = course.value()->text(1);
    HV_TRY(auto materials, query_course_materials(conn, course_id));
    std::vector<LectureEntry> lectures;
    lectures.reserve(materials.size());
    // Taken by non-const reference so that each material, content included, can be moved into its
    // entry instead of copied.
    for (auto& material : materials) {
        HV_TRY(auto entry, lecture_entry_from_material(conn, code, title, std::move(material), student_id));
        lectures.push_back(std::move(entry));
    }
    return lectures;
}

Result<std::vector<LectureEntry>> list_course_lectures(AppState& app, std::string const& course_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher, Role::student }));
    // Set only for pupils, and before the user is moved into desktop_caller below; staff get
    // entries without a completion lookup.
    std::optional<std::string> student_id;
    if (user.role == Role::student)
        student_id = user.id;
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    HV_CHECK(check_course_content_reader(db.conn(), caller, course_id));
    return load_course_lectures(db.conn(), course_id, student_id);
}

void register_lecture_commands(CommandTable& t)
{
    t.add("list_course_lectures", list_course_lectures, arg<std::string>("courseId"));
}

} // namespace hv
