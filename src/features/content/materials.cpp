// Course materials and their commands.
#include "features/content/materials.h"

#include "app/access.h"
#include "app/caller.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"
#include "features/content/records.h"
#include "json/json.h"

namespace hv {

// Stores, lists and deletes course materials and reads the textbook details that choosing an AI
// lab needs. New materials go through insert_course_material, which trims, settles the kind and
// writes the row, whether they come from the create command or from an attached capture session.
// Access is checked a layer above: insert_course_material and query_course_materials take the
// course id as given, so their callers must have checked it.
void write_json(json::Writer& w, CourseMaterial const& m)
{
    w.begin_object();
    json::field(w, "id", m.id);
    json::field(w, "course_id", m.course_id);
    json::field(w, "title", m.title);
    json::field(w, "kind", m.kind);
    json::field(w, "content", m.content);
    json::field(w, "created_at", m.created_at);
    w.end_object();
}

// The kind as stored, or an error for structured content that is no JSON.
static Result<std::string> stored_kind(std::string const& kind, std::string_view content)
{
    if (kind == "note" || kind == "link" || kind == "file")
        return kind;
    // These kinds hold structured content, which only has to parse here; its shape is not tested.
    // A textbook holding "[]" is accepted, and textbook_member later finds no members in it.
    if (kind == "textbook" || kind == "speak_note" || kind == "handwriting") {
        if (!json::parse(content).ok())
            return Error { "Structured note content must be valid JSON", ErrorKind::refused };
        return kind;
    }
    // Unknown kinds, a differently cased one included, become plain notes
    // and are not held to the JSON rule.
    return std::string("note");
}

Result<CourseMaterial> insert_course_material(db::Connection& conn, CreateMaterialInput const& input, Clock const& clock)
{
    auto title = std::string(trim(input.title));
    auto content = std::string(trim(input.content));
    if (title.empty() || content.empty())
        return Error { "Title and content are required", ErrorKind::refused };
    // Judged on the trimmed content, the same text that is stored.
    HV_TRY(auto kind, stored_kind(input.kind, content));
    CourseMaterial material { new_uuid(), input.course_id, std::move(title), std::move(kind), std::move(content),
        format_rfc3339(clock()) };
    HV_CHECK(conn.execute("INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        { material.id, material.course_id, material.title, material.kind, material.content, material.created_at }));
    return material;
}

Result<std::vector<CourseMaterial>> query_course_materials(db::ReadConnection& conn, std::string const& course_id)
{
    // Columns are read by position below, in the member order of CourseMaterial. The newest-first
    // order compares the stored times, so rows need the one format that format_rfc3339 writes.
    HV_TRY(auto rows, conn.query("SELECT id, course_id, title, kind, content, created_at FROM course_materials "
                                 "WHERE course_id = ?1 ORDER BY created_at DESC",
                          { course_id }));
    std::vector<CourseMaterial> materials;
    materials.reserve(rows.size());
    for (auto const& r : rows)
        materials.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5) });
    return materials;
}

// The member `key` of a textbook's content object, or none.
static std::optional<json::Value> textbook_member(CourseMaterial const& material, char const* key)
{
    if (material.kind != "textbook")
        return std::nullopt;
    // The content is parsed anew on each call, so asking for subjects and slug parses it twice.
    // Content that does not parse or is no object counts as having no members rather than as an
    // error.
    auto content = json::parse(material.content);
    if (!content.ok() || !content.value().is_object())
        return std::nullopt;
    auto found = content.value().find(key);
    if (found == content.value().end())
        return std::nullopt;
    // Returns a copy, because the parsed content ends with this function.
    return *found;
}

std::optional<std::vector<std::string>> material_subjects(CourseMaterial const& material)
{
    auto subjects = textbook_member(material, "subjects");
    if (!subjects || !subjects->is_array())
        return std::nullopt;
    std::vector<std::string> list;
    // One entry that is not a string discards the whole list: ["Biology", 7] gives none, not
    // "Biology" alone. An empty array gives an empty list, which is distinct from none.
    for (auto const& subject : *subjects) {
        if (!subject.is_string())
            return std::nullopt;
        list.push_back(subject.get<std::string>());
    }
    return list;
}

std::optional<std::string> material_book_slug(CourseMaterial const& material)
{
    // An empty string is still a slug and is returned as one; resolve_ai_lab distinguishes it from
    // none when it builds the link.
    auto slug = textbook_member(material, "book_slug");
    if (!slug || !slug->is_string())
        return std::nullopt;
    return slug->get<std::string>();
}

// Staff need only the course to be in their school, while pupils must be enrolled in it. Roles are
// tested one after the other, so a role that is neither staff nor pupil ends at "Access denied".
Result<Done> check_course_content_reader(db::Connection& conn, Caller const& caller, std::string const& course_id)
{
    if (has_role(caller.user, { Role::admin, Role::teacher }))
        return check_course_in_school(conn, caller, course_id);
    if (caller.user.role != Role::student)
        return Error { "Access denied", ErrorKind::denied };
    // A course elsewhere, a missing one and one the pupil left read alike.
    return check_course(conn, caller, course_id, CourseReach::enrolled_pupil, said_as(not_enrolled_refusal));
}

Result<std::vector<CourseMaterial>> list_materials(AppState& app, std::string const& course_id)
{
    HV_TRY(auto user, require_role(app, { Role::admin, Role::teacher, Role::student }));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto caller, desktop_caller(app, db.conn(), std::move(user)));
    // Has to pass before the query, which filters by course id alone and knows nothing of schools
    // or enrolment.
    HV_CHECK(check_course_content_reader(db.conn(), caller, course_id));
    return query_course_materials(db.conn(), course_id);
}

Result<CourseMaterial> create_material(db::Connection& conn, Caller const& caller, CreateMaterialInput const& input,
    Clock const& clock)
{
    // The insert would accept a course of another school, so the school is settled first.
    HV_CHECK(check_course_in_school(conn, caller, input.course_id));
    return insert_course_material(conn, input, clock);
}

// The school test is part of the DELETE itself, so no separate lookup is made. An id that is
// unknown or belongs to another school matches no row, and the answer is Done all the same.
Result<Done> delete_material(db::Connection& conn, Caller const& caller, std::string const& material_id)
{
    // The schema removes the material's lab completions and clears the
    // capture sessions that pointed to it.
    HV_CHECK(conn.execute("DELETE FROM course_materials WHERE id = ?1 "
                          "AND course_id IN (SELECT id FROM courses WHERE school_id = ?2)",
        { material_id, caller.school_id }));
    return Done {};
}

static Result<CourseMaterial> create_material_command(AppState& app, CreateMaterialInput const& input)
{
    // create_material works on a connection and a Caller; run_desktop_core supplies both for the
    // signed-in user and admits only the roles listed.
    return run_desktop_core(app, { Role::admin, Role::teacher }, create_material, input, app.clock);
}

static Result<Done> delete_material_command(AppState& app, std::string const& material_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, delete_material, material_id);
}

// Listing is registered directly because it takes AppState and does its own locking; creating and
// deleting go through the wrappers above, since their cores expect a connection and a Caller.
void register_material_commands(CommandTable& t)
{
    t.add("list_materials", list_materials, arg<std::string>("courseId"));
    t.add("create_material", create_material_command, arg<CreateMaterialInput>("input"));
    t.add("delete_material", delete_material_command, arg<std::string>("materialId"));
}

} // namespace hv
