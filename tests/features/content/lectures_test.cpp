// Course lectures through the dispatcher: every material with its lab and,
// for the signed-in pupil, their own completions.
#include "features/content/lectures.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Runs list_course_lectures against a test database that holds one course, "Cells", with one
// enrolled pupil. Materials and lab completions are written straight into the tables, so a test
// picks the ids and dates itself, and the command is then called under different users. The
// replies are checked for order, for the lab and link worked out per material, and for the
// completion flag, which depends on who is asking. The members build on one another: app has to
// exist before the course and the pupil, and both of these before the enrolment in the
// constructor.
struct Scene {
    fixtures::TestApp app;
    std::string course = fixtures::add_course(app, "Cells");
    std::string pupil = fixtures::add_user(app, "Ada", "student");
    Scene() { fixtures::enrol(app, course, pupil); }

    // Takes created_at from the caller because the list is sorted by it. Returning the id lets a
    // test create a material and keep its id in one step.
    std::string add(std::string const& id, char const* title, char const* kind, std::string const& content,
        char const* created_at)
    {
        fixtures::exec(app, "INSERT INTO course_materials (id, course_id, title, kind, content, created_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            { id, course, title, kind, content, created_at });
        return id;
    }
    // The row id joins both ids, so one material completed by two pupils, or two materials by one
    // pupil, yields different ids. The completion time is fixed, as the tests look at whether a
    // row exists and not at when.
    void complete(std::string const& material, std::string const& student)
    {
        fixtures::exec(app, "INSERT INTO material_lab_completions (id, material_id, student_id, completed_at) "
                            "VALUES (?1, ?2, ?3, '2026-03-01T00:00:00+00:00')",
            { material + student, material, student });
    }
    hv::Result<json> lectures() { return app.call("list_course_lectures", { { "courseId", course } }); }
};

std::vector<std::string> titles_of(json const& lectures)
{
    std::vector<std::string> titles;
    for (auto const& entry : lectures)
        titles.push_back(entry["material"]["title"]);
    return titles;
}

} // namespace

TEST(ListCourseLectures, EveryMaterialNewestFirstWithItsLab)
{
    Scene s;
    s.add("n", "Notes", "note", R"({"subjects":["Music"],"book_slug":"b"})", "2026-01-01T00:00:00+00:00");
    s.add("l", "Link", "link", "https://example.org", "2026-01-02T00:00:00+00:00");
    s.add("f", "Sheet", "file", "sheet.pdf", "2026-01-03T00:00:00+00:00");
    s.add("t", "University Physics", "textbook",
        R"({"provider":"openstax","book_slug":"university physics","subjects":["Music"]})", "2026-01-04T00:00:00+00:00");
    fixtures::act_as(s.app, fixtures::demo_user(s.app, "teacher"));

    // The raw reply is needed here: parsing into json sorts the keys, and the check that "id" is
    // written before "course_id" would be lost.
    auto text = s.app.call_text("list_course_lectures", { { "courseId", s.course } });
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_TRUE(text.value().starts_with(R"([{"material":{"id":"t","course_id":")")) << text.value();
    EXPECT_NE(text.value().find(R"("},"ai_lab":{"lab":{"slug":")"), std::string::npos) << text.value();
    auto lectures = json::parse(text.value());
    // The rows were inserted oldest first, 1 to 4 January, so the expected order is the reverse of
    // the insertion order.
    EXPECT_EQ(titles_of(lectures), (std::vector<std::string> { "University Physics", "Sheet", "Link", "Notes" }));

    // The textbook's subjects reach the classifier and its slug the link;
    // a note's content is never read, even when it looks the same.
    auto const& book = lectures[0]["ai_lab"];
    // The hit spans title and subject: "Physics" ends in "cs", and the blank before "Music"
    // completes it.
    EXPECT_EQ(book["lab"]["slug"], "making-engineering"); // "physics music": "cs " hits
    EXPECT_TRUE(book["url"].get<std::string>().ends_with("&topic=University+Physics&openstax=university+physics"))
        << book["url"];
    auto const& note = lectures[3]["ai_lab"];
    EXPECT_EQ(note["lab"]["slug"], "science");
    // The link ends at the topic, so no openstax parameter follows it for a note, although the
    // content holds a book_slug.
    EXPECT_TRUE(note["url"].get<std::string>().ends_with("course=C-Cells&course_title=Cells&topic=Notes")) << note["url"];
    for (auto const& entry : lectures) {
        EXPECT_TRUE(entry["ai_lab"].is_object());
        EXPECT_EQ(entry["lab_completed"], false);
    }
}

TEST(ListCourseLectures, APupilSeesOnlyTheirOwnCompletions)
{
    Scene s;
    auto done = s.add("a", "Done", "note", "x", "2026-01-01T00:00:00+00:00");
    auto other = s.add("b", "Open", "note", "x", "2026-01-02T00:00:00+00:00");
    auto classmate = fixtures::add_user(s.app, "Bea", "student");
    fixtures::enrol(s.app, s.course, classmate);
    // Two materials, two pupils, one completion apiece. A flag that ignored the student would come
    // out true for both rows.
    s.complete(done, s.pupil);
    s.complete(other, classmate);

    fixtures::act_as(s.app, s.pupil);
    auto mine = s.lectures();
    ASSERT_TRUE(mine.ok()) << mine.error();
    EXPECT_EQ(titles_of(*mine), (std::vector<std::string> { "Open", "Done" }));
    EXPECT_EQ((*mine)[0]["lab_completed"], false);
    EXPECT_EQ((*mine)[1]["lab_completed"], true);

    // Both materials have a completion row by now, yet staff get false for both, as neither
    // completion is their own.
    for (auto role : { "teacher", "admin" }) {
        SCOPED_TRACE(role);
        // The main school is made active by hand for both roles, because the course is looked up
        // within the active school.
        fixtures::act_as(s.app, fixtures::demo_user(s.app, role));
        *s.app.state().active_school_id.lock().value() = fixtures::main_school(s.app);
        auto staff = s.lectures();
        ASSERT_TRUE(staff.ok()) << staff.error();
        EXPECT_EQ((*staff)[0]["lab_completed"], false);
        EXPECT_EQ((*staff)[1]["lab_completed"], false);
    }
}

TEST(ListCourseLectures, CoursesAndCallers)
{
    Scene s;
    fixtures::act_as(s.app, fixtures::demo_user(s.app, "teacher"));
    // A course without materials answers with an empty list, unlike an unknown course, which is an
    // error.
    EXPECT_EQ(s.lectures().value(), json::array());
    EXPECT_EQ(s.app.call("list_course_lectures", { { "courseId", "nope" } }).error(), "Course not found");
    EXPECT_FALSE(s.app.call("list_course_lectures", { { "courseId", nullptr } }).ok());

    json const calls[] = { { "list_course_lectures", { { "courseId", s.course } } } };
    // A null role stands for a caller who is not signed in. The student refused here is not
    // enrolled, unlike the pupil of the scene.
    fixtures::Refusal const refused[] = { { nullptr, "Not authenticated" }, { "parent", "Access denied" },
        { "student", "You are not enrolled in this course" } };
    fixtures::expect_refused(s.app, calls, refused);

    // The shared core answers for a course that cannot be read, whoever asks.
    auto db = s.app.state().db.lock();
    // Calling the core directly means taking the database lock here. The guard lives until the
    // test ends, so calls through the dispatcher belong above this point.
    ASSERT_TRUE(db.ok());
    auto missing = hv::load_course_lectures(db.value().conn(), "nope", s.pupil);
    EXPECT_EQ(missing.error(), "Course not found");
}
