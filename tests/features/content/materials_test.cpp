// Course materials through the dispatcher: kinds and their checks, the
// newest-first list, deletion with what hangs on a material, who may do what.
#include "features/content/materials.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Creates, lists and deletes course materials as the demo teacher, on a clock that the tests move
// by hand. The two create overloads both end in the create_material command; the shorter one
// targets the scene's course and moves the clock on first. What the command answers is then
// compared with the rows in the database, read through count or a direct query. Cases the commands
// would refuse to set up, such as a material in another school, are inserted with SQL. The
// constructor has to swap in the clock and sign the teacher in before a test makes its first call.
struct Scene {
    fixtures::TestApp app;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };
    std::string course = fixtures::add_course(app, "Maths");
    Scene()
    {
        // Replaced before any command runs, so that created_at comes from the fake clock and can
        // be compared exactly.
        app.state().clock = clock.clock();
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    }

    // Leaves the clock alone and sends the course id as given, which lets a test name a missing
    // course or one of another school.
    hv::Result<json> create(json course_id, json title, json kind, json content)
    {
        return app.call("create_material",
            { { "input", { { "course_id", course_id }, { "title", title }, { "kind", kind }, { "content", content } } } });
    }
    // The step of one second gives successive materials different created_at values, and with them
    // a definite newest-first order. The first material of a scene is stamped 09:00:01, the next
    // 09:00:02.
    hv::Result<json> create(char const* title, char const* kind, char const* content)
    {
        clock.advance(std::chrono::seconds(1));
        return create(course, title, kind, content);
    }
    // The argument is pasted after FROM, so it may carry a WHERE clause too. Appending '' turns
    // the number into text, which is why callers compare with "1" and not 1.
    std::string count(std::string const& table)
    {
        return fixtures::query_text(app, "SELECT COUNT(*) || '' FROM " + table);
    }
};

} // namespace

TEST(CreateMaterial, KindsAndTheirContentChecks)
{
    Scene s;
    struct Case {
        char const* why;
        char const* kind;
        char const* content;
        char const* stored_kind; // null: refused as not JSON
    };
    // Kinds are matched exactly, without trimming or lower-casing, and whatever does not match is
    // stored as "note" with its content unchecked. For the structured kinds the whole content has
    // to be one JSON value: a bare 42 passes, while "1 2" and an object followed by prose are
    // refused.
    Case const cases[] = {
        { "note as it is", "note", "Read chapter 2", "note" },
        { "link", "link", "https://example.org/a", "link" },
        { "file", "file", "worksheet.pdf", "file" },
        { "textbook object", "textbook", R"({"book_slug":"physics"})", "textbook" },
        { "speak note with a bare number", "speak_note", "42", "speak_note" },
        { "handwriting object", "handwriting", R"({"ink_json":"[]"})", "handwriting" },
        { "textbook prose", "textbook", "plain prose", nullptr },
        { "handwriting with text after the object", "handwriting", R"({"a":1} and more)", nullptr },
        { "two values", "speak_note", "1 2", nullptr },
        { "kind in capitals becomes a note, unchecked", "Textbook", "plain prose", "note" },
        { "kind with a leading blank", " link", "x", "note" },
        { "unknown kind", "poster", "{not json", "note" },
        { "empty kind", "", "text", "note" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = s.create("Title", c.kind, c.content);
        if (!c.stored_kind) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), "Structured note content must be valid JSON");
            continue;
        }
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ((*reply)["kind"], c.stored_kind);
        EXPECT_EQ((*reply)["content"], c.content);
        // The reply alone could merely echo the input, so the kind is read back from the table as
        // well.
        EXPECT_EQ(fixtures::query_text(s.app, "SELECT kind FROM course_materials WHERE id = ?1",
                      { (*reply)["id"].get<std::string>() }),
            c.stored_kind);
    }
}

TEST(CreateMaterial, TrimsAndRefusesBlanks)
{
    Scene s;
    // Trimming covers Unicode blanks such as the no-break space as well as tabs and newlines. The
    // blank inside "Week 1" stays.
    auto stored = s.create(" \u00a0Week 1\t", "speak_note", "\n {\"body\":\"x\"}  ");
    ASSERT_TRUE(stored.ok()) << stored.error();
    // The id is copied from the reply, so this compares the other fields and also fails on an
    // extra one. The clock has not moved since the create, hence its current text is the expected
    // created_at.
    EXPECT_EQ(stored->dump(), json({ { "id", (*stored)["id"] }, { "course_id", s.course }, { "title", "Week 1" },
                                       { "kind", "speak_note" }, { "content", "{\"body\":\"x\"}" },
                                       { "created_at", s.clock.text() } })
                                  .dump());
    // Keys in record order, not the alphabetical order of a parsed object.
    auto text = s.app.call_text("list_materials", { { "courseId", s.course } });
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value().find("[{\"id\":"), 0u) << text.value();
    EXPECT_NE(text.value().find("\"course_id\":\"" + s.course + "\",\"title\":\"Week 1\",\"kind\":"), std::string::npos);

    // The check for blanks comes before the one for JSON: a textbook with blank content is told
    // that content is required, not that its JSON is invalid.
    for (auto kind : { "note", "textbook", "poster" }) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(s.create(" ", kind, "content").error(), "Title and content are required");
        EXPECT_EQ(s.create("Title", kind, "\u2003\n").error(), "Title and content are required");
    }
    // The one row is the material stored at the top; the six refused calls added none.
    EXPECT_EQ(s.count("course_materials WHERE course_id = '" + s.course + "'"), "1");
}

TEST(CreateMaterial, CourseMustBeInTheSchool)
{
    Scene s;
    // A course that exists in another school gets the same answer as one that does not exist, so
    // the reply does not reveal it.
    auto elsewhere = fixtures::add_course(s.app, "Other", fixtures::add_school(s.app, "North"));
    // The last id has a leading blank and is refused, so course ids are compared as sent, while
    // titles are trimmed.
    for (auto const& id : { std::string("no-such-course"), elsewhere, " " + s.course }) {
        SCOPED_TRACE(id);
        EXPECT_EQ(s.create(id, "Title", "note", "x").error(), "Course not found");
    }
    EXPECT_EQ(s.count("course_materials WHERE title = 'Title'"), "0");
    auto listed = s.app.call("list_materials", { { "courseId", "no-such-course" } });
    EXPECT_EQ(listed.error(), "Course not found");
}

TEST(ListMaterials, NewestFirstAndOnlyTheCourse)
{
    Scene s;
    auto other = fixtures::add_course(s.app, "Other");
    ASSERT_TRUE(s.create("First", "note", "a").ok());
    // This overload does not move the clock, so the material shares 09:00:01 with "First". It has
    // to be kept out of the list by its course, not by its date.
    ASSERT_TRUE(s.create(other, "Elsewhere", "note", "b").ok());
    ASSERT_TRUE(s.create("Second", "link", "c").ok());
    ASSERT_TRUE(s.create("Third", "file", "d").ok());
    auto listed = s.app.call("list_materials", { { "courseId", s.course } });
    ASSERT_TRUE(listed.ok()) << listed.error();
    std::vector<std::string> titles;
    for (auto const& m : *listed)
        titles.push_back(m["title"]);
    EXPECT_EQ(titles, (std::vector<std::string> { "Third", "Second", "First" }));

    // An existing course with no materials is an empty list; the error is kept for courses that
    // cannot be found.
    auto empty = fixtures::add_course(s.app, "Empty");
    EXPECT_EQ(s.app.call("list_materials", { { "courseId", empty } }).value(), json::array());
}

TEST(DeleteMaterial, RemovesCompletionsAndClearsCaptureSessions)
{
    Scene s;
    auto material = s.create("Lab", "note", "x").value()["id"].get<std::string>();
    auto pupil = fixtures::add_user(s.app, "Ada", "student");
    fixtures::enrol(s.app, s.course, pupil);
    fixtures::exec(s.app, "INSERT INTO material_lab_completions (id, material_id, student_id, completed_at) "
                          "VALUES ('c1', ?1, ?2, '2026-01-01T00:00:00+00:00')",
        { material, pupil });
    // The session points at the material through material_id. Deleting the material has to clear
    // that reference but keep the session, which is the pupil-independent record checked below.
    fixtures::exec(s.app, "INSERT INTO note_capture_sessions (id, course_id, created_by, title, status, material_id, "
                          "expires_at, updated_at, created_at) VALUES ('s1', ?1, ?2, 'Notes', 'attached', ?3, "
                          "'2026-01-01T02:00:00+00:00', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
        { s.course, fixtures::demo_user(s.app, "teacher"), material });

    auto deleted = s.app.call_text("delete_material", { { "materialId", material } });
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    // Success carries no data, so the reply is the JSON text null.
    EXPECT_EQ(deleted.value(), "null");
    EXPECT_EQ(s.count("course_materials WHERE id = '" + material + "'"), "0");
    EXPECT_EQ(s.count("material_lab_completions"), "0");
    // The session row is still there with its status untouched; just the link to the material has
    // become NULL.
    EXPECT_TRUE(std::holds_alternative<hv::db::Null>(
        fixtures::query_value(s.app, "SELECT material_id FROM note_capture_sessions WHERE id = 's1'")));
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT status FROM note_capture_sessions WHERE id = 's1'"), "attached");
    // An unknown id succeeds as well.
    EXPECT_EQ(s.app.call_text("delete_material", { { "materialId", "nothing" } }).value(), "null");
}

TEST(DeleteMaterial, LeavesAnotherSchoolsMaterial)
{
    Scene s;
    auto elsewhere = fixtures::add_course(s.app, "Other", fixtures::add_school(s.app, "North"));
    // Inserted with SQL because create_material refuses a course outside the active school.
    fixtures::exec(s.app, "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
                          "VALUES ('far', ?1, 'Far', 'note', 'x', '2026-01-01T00:00:00+00:00')",
        { elsewhere });
    // Answered as for an unknown id.
    EXPECT_EQ(s.app.call_text("delete_material", { { "materialId", "far" } }).value(), "null");
    // The reply is null whether or not something was deleted, so the table has to show that the
    // row survived.
    EXPECT_EQ(s.count("course_materials WHERE id = 'far'"), "1");
}

TEST(MaterialCommands, WhoMayCallThem)
{
    Scene s;
    auto material = s.create("Lab", "note", "x").value()["id"].get<std::string>();
    // The arguments are valid, with a real course and a real material, so that a refusal can come
    // from the caller's role and not from the input.
    json const writes[] = {
        { "create_material",
            { { "input", { { "course_id", s.course }, { "title", "T" }, { "kind", "note" }, { "content", "c" } } } } },
        { "delete_material", { { "materialId", material } } },
    };
    fixtures::expect_refused(s.app, writes, fixtures::staff_only);
    json const reads[] = { { "list_materials", { { "courseId", s.course } } } };
    // Reading has its own list of refusals, since a student is turned away for not being enrolled
    // and not for being a student.
    fixtures::Refusal const readers_only[] = { { nullptr, "Not authenticated" }, { "parent", "Access denied" },
        { "student", "You are not enrolled in this course" } };
    fixtures::expect_refused(s.app, reads, readers_only);
    EXPECT_EQ(s.count("course_materials WHERE course_id = '" + s.course + "'"), "1");

    // A pupil reads the materials of a course they are actively enrolled in.
    auto pupil = fixtures::add_user(s.app, "Ada", "student");
    fixtures::enrol(s.app, s.course, pupil);
    fixtures::act_as(s.app, pupil);
    auto listed = s.app.call("list_materials", { { "courseId", s.course } });
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed->size(), 1u);
    // The enrolment row stays and just its status changes, yet the pupil is refused with the same
    // message as one who was never enrolled.
    fixtures::exec(s.app, "UPDATE enrollments SET status = 'inactive' WHERE student_id = ?1", { pupil });
    EXPECT_EQ(s.app.call("list_materials", { { "courseId", s.course } }).error(), "You are not enrolled in this course");

    fixtures::act_as(s.app, fixtures::demo_user(s.app, "admin"));
    // Has to come last: once the lock is poisoned, commands that need the database fail. The test
    // wants that failure returned as an ordinary error, even to an administrator.
    fixtures::poison_database(s.app);
    EXPECT_EQ(s.app.call("list_materials", { { "courseId", s.course } }).error(),
        "poisoned lock: another task failed inside");
}

TEST(MaterialReaders, SubjectsAndBookSlugOfTextbooksOnly)
{
    // No app or database is needed, as the readers work on a material in memory. An expected
    // nullopt means the reader found nothing usable, which differs from an empty list or an empty
    // slug that the textbook really holds.
    struct Case {
        char const* why;
        char const* kind;
        char const* content;
        std::optional<std::vector<std::string>> subjects;
        std::optional<std::string> slug;
    };
    using List = std::vector<std::string>;
    // A list of subjects is taken whole or not at all: ["A",1] gives nullopt and not ["A"]. In the
    // same way the number 7 is not turned into a slug. Unreadable content and JSON that is no
    // object also give nullopt instead of an error.
    Case const cases[] = {
        { "both", "textbook", R"({"subjects":["Physics","Science"],"book_slug":"college-physics"})",
            List { "Physics", "Science" }, "college-physics" },
        { "empty list is a list", "textbook", R"({"subjects":[],"book_slug":""})", List {}, "" },
        { "a number among texts", "textbook", R"({"subjects":["A",1],"book_slug":7})", std::nullopt, std::nullopt },
        { "subjects null", "textbook", R"({"subjects":null})", std::nullopt, std::nullopt },
        { "subjects a text", "textbook", R"({"subjects":"Physics"})", std::nullopt, std::nullopt },
        { "not an object", "textbook", R"(["subjects"])", std::nullopt, std::nullopt },
        { "unreadable", "textbook", "{", std::nullopt, std::nullopt },
        { "a note with the same JSON", "note", R"({"subjects":["A"],"book_slug":"b"})", std::nullopt, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        hv::CourseMaterial material { "m", "c", "t", c.kind, c.content, "2026-01-01T00:00:00+00:00" };
        EXPECT_EQ(hv::material_subjects(material), c.subjects);
        EXPECT_EQ(hv::material_book_slug(material), c.slug);
    }
}
