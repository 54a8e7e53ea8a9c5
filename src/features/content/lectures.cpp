// Course lectures.
#include "features/content/lectures.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "db/database.h"
#include "json/json.h"

namespace hv {

void write_json(json::Writer& w, LectureEntry const& e)
{
    w.begin_object();
    json::field(w, "material", e.material);
    json::field(w, "ai_lab", e.ai_lab);
    json::field(w, "lab_completed", e.lab_completed);
    w.end_object();
}

static LectureEntry lecture_entry_from_material(db::Connection& conn, std::string const& course_code,
    std::string const& course_title, CourseMaterial material, std::optional<std::string> const& student_id)
{
    auto ai_lab = resolve_ai_lab(conn, course_code, course_title, material.title, material_subjects(material),
        material_book_slug(material));
    bool completed = student_id && find_lab_completion(conn, material.id, *student_id).has_value();
    return { std::move(material), std::move(ai_lab), completed };
}

Result<std::vector<LectureEntry>> load_course_lectures(db::Connection& conn, std::string const& course_id,
    std::optional<std::string> const& student_id)
{
    auto course = conn.query_row("SELECT code, title FROM courses WHERE id = ?1", { course_id });
    if (!course.ok() || !course.value())
        return Error { "Course not found" };
    auto code = course.value()->text(0);
    auto title = course.value()->text(1);
    HV_TRY(auto materials, query_course_materials(conn, course_id));
    std::vector<LectureEntry> lectures;
    lectures.reserve(materials.size());
    for (auto& material : materials)
        lectures.push_back(lecture_entry_from_material(conn, code, title, std::move(material), student_id));
    return lectures;
}

Result<std::vector<LectureEntry>> list_course_lectures(AppState& app, std::string const& course_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher, Role::student }));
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
