// What the administrator's and teacher's routes do on loopback: accounts,
// courses and enrolments of the administrator's school, the public
// addresses, grading and the gradebook, materials, lectures and labs.
#include "db/schema.h"
#include "servers/portal/portal_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hv;

namespace {

// A body that is not JSON makes parse throw, which fails the test. Routes that answer with an
// empty body must therefore be checked by their text, not through this.
nlohmann::json json_of(test::ClientResponse const& r)
{
    return nlohmann::json::parse(r.body);
}

// A JSON object without an error gives an empty text, so comparing with an expected message fails
// plainly instead of throwing.
std::string error_of(test::ClientResponse const& r)
{
    return json_of(r).value("error", "");
}

} // namespace

// Walks one school from empty to a pupil, a course and an enrolment. Later steps use the ids
// returned by earlier ones, so the order matters.
TEST(PortalAdminRoutes, ManageTheirFirstSchool)
{
    fixtures::Portal portal;
    auto admin = portal.sign_in("admin");

    // New accounts: checked in order, hashed, member of East Campus only.
    auto bad_role = portal.post("/api/web/admin/users",
        R"({"email":"x@test","name":"X","role":"owner","password":"123"})", admin);
    // This request also has a password that is too short, so the answer shows that the role is
    // checked before the password.
    EXPECT_EQ(error_of(bad_role), "Invalid role");
    auto short_password = portal.post("/api/web/admin/users",
        R"({"email":"x@test","name":"X","role":"student","password":"12345"})", admin);
    // Five characters are refused here and six are accepted below, which fixes the limit from both
    // sides.
    EXPECT_EQ(error_of(short_password), "Password must be at least 6 characters");
    auto created = portal.post("/api/web/admin/users",
        R"({"email":"pupil@test","name":"Pia","role":"student","password":"123456"})", admin);
    ASSERT_EQ(created.status, 200) << created.body;
    auto pupil_id = json_of(created)["id"].get<std::string>();
    EXPECT_EQ(json_of(created)["role"], "student");
    auto twice = portal.post("/api/web/admin/users",
        R"({"email":"pupil@test","name":"Pia","role":"student","password":"123456"})", admin);
    EXPECT_EQ(twice.status, 400);
    // The second account is stopped by the database's unique constraint, whose message reaches the
    // caller with status 400.
    EXPECT_NE(error_of(twice).find("UNIQUE"), std::string::npos);
    // The new account signs in with its password.
    EXPECT_EQ(portal.login("pupil@test", "123456").status, 200);

    auto students = json_of(portal.get("/api/web/admin/students", admin));
    // Only the new pupil is listed, although the database also holds a seeded student: the list
    // covers the administrator's first school and not every account.
    ASSERT_EQ(students.size(), 1u);
    EXPECT_EQ(students[0]["id"], pupil_id);

    auto course = portal.post("/api/web/admin/courses", R"({"title":"Geology","code":"GEO"})", admin);
    ASSERT_EQ(course.status, 200) << course.body;
    auto course_json = json_of(course);
    // The course was made without a teacher, so the name is a JSON null and not an empty text.
    EXPECT_TRUE(course_json["teacher_name"].is_null());
    EXPECT_EQ(course_json["student_count"], 0);
    auto course_id = course_json["id"].get<std::string>();
    auto listed = json_of(portal.get("/api/web/admin/courses", admin));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], course_id);

    auto enrolled = portal.post("/api/web/admin/enrollments",
        nlohmann::json { { "course_id", course_id }, { "student_id", pupil_id } }.dump(), admin);
    ASSERT_EQ(enrolled.status, 200) << enrolled.body;
    auto enrollment_id = json_of(enrolled)["id"].get<std::string>();
    auto unenrolled = portal.post("/api/web/admin/enrollments/unenroll",
        nlohmann::json { { "enrollment_id", enrollment_id } }.dump(), admin);
    EXPECT_EQ(unenrolled.status, 200);
    EXPECT_EQ(unenrolled.body, "");
    auto enrolments = json_of(portal.get("/api/web/admin/enrollments?course_id=" + course_id, admin));
    ASSERT_EQ(enrolments.size(), 1u);
    // Unenrolling keeps the row and marks it inactive, so the enrolment still shows in the list.
    EXPECT_EQ(enrolments[0]["status"], "inactive");
    auto unknown = portal.post("/api/web/admin/enrollments/unenroll", R"({"enrollment_id":"nope"})", admin);
    EXPECT_EQ(error_of(unknown), "Enrollment not found");

    // The seeded course lies in Main Campus, not the administrator's first school.
    auto main_course = portal.course_id("Introduction to Science");
    auto elsewhere = portal.post("/api/web/admin/enrollments",
        nlohmann::json { { "course_id", main_course }, { "student_id", pupil_id } }.dump(), admin);
    // Both ids exist, and the pupil is in the right school; the course alone makes this fail.
    EXPECT_EQ(error_of(elsewhere), "Course not in your school");

    auto dashboard = json_of(portal.get("/api/web/admin/dashboard", admin));
    EXPECT_EQ(dashboard["course_count"], 1);
    // The pupil still counts although their only enrolment is inactive, so this is not a count of
    // active enrolments.
    EXPECT_EQ(dashboard["student_count"], 1);
}

// The settings are read, changed step by step, and then asked for by people who may not have them.
// Whole bodies are compared, so the order of the keys counts too.
TEST(PortalAdminRoutes, ShowAndSaveThePublicAddresses)
{
    fixtures::Portal portal;
    auto admin = portal.sign_in("admin");
    auto shown = portal.get("/api/web/admin/settings", admin);
    EXPECT_EQ(shown.body, R"({"school_name":"Halvorn","public_base_url":null,"public_hub_path":"/hub"})");

    struct Case {
        char const* why;
        char const* body;
        char const* answer;
    };
    // The rows run in sequence against one portal: the second can show that nothing changed only
    // because the first has stored something. Cleaning strips blanks from both values and the
    // trailing slashes from the base, while the path keeps its slash.
    Case const cases[] = {
        { "both, cleaned", R"({"public_base_url":"  https://s.example.org// ","public_hub_path":" /class/ "})",
          R"({"school_name":"Halvorn","public_base_url":"https://s.example.org","public_hub_path":"/class/"})" },
        { "nothing given changes nothing", R"({"school_name":"Ignored"})",
          R"({"school_name":"Halvorn","public_base_url":"https://s.example.org","public_hub_path":"/class/"})" },
        { "blanks clear the base and reset the path", R"({"public_base_url":"   ","public_hub_path":"  "})",
          R"({"school_name":"Halvorn","public_base_url":null,"public_hub_path":"/hub"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto saved = portal.post("/api/web/admin/settings", c.body, admin);
        EXPECT_EQ(saved.status, 200);
        EXPECT_EQ(saved.body, c.answer);
        // Reading the settings again shows that the values were stored and not just echoed in the
        // answer to the save.
        EXPECT_EQ(portal.get("/api/web/admin/settings", admin).body, c.answer);
    }
    auto teacher = portal.sign_in("teacher");
    // A teacher is turned away by role with 403, even for a body that would change nothing.
    EXPECT_EQ(portal.post("/api/web/admin/settings", "{}", teacher).status, 403);

    // An administrator removed from every school, while signed in, reaches
    // them no more: the addresses would send every school's pupils elsewhere.
    portal.execute("DELETE FROM school_members WHERE user_id = ?1", { portal.user_id(db::demo_accounts()[0].email) });
    // The administrator's cookie is still valid and the role unchanged, so the answer is 400 for
    // the missing membership and not 401 or 403. Reading and saving are both refused.
    for (auto const& r : { portal.get("/api/web/admin/settings", admin),
             portal.post("/api/web/admin/settings", R"({"public_base_url":"https://elsewhere.example.org"})", admin) }) {
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(error_of(r), "No school membership found for this user");
    }
    // Looks into the table directly, since the route that would show the settings is now closed to
    // this administrator.
    auto db = portal.db().lock();
    ASSERT_TRUE(db.ok());
    auto stored = db.value()->query_row("SELECT COUNT(*) FROM settings WHERE value LIKE '%elsewhere%'");
    ASSERT_TRUE(stored.ok() && stored.value());
    // The refused save must have written nothing. COUNT gives a row even when nothing matches, so
    // there is a number to read.
    EXPECT_EQ(stored.value()->integer(0), 0);
}

// A grade is given, overwritten and then read back through the gradebook, beside a second course
// that must stay out of sight.
TEST(PortalTeacherRoutes, GradeTheirCourseAndSeeOnlyItsGradebook)
{
    fixtures::Portal portal;
    auto cookies = portal.sign_in_all({ "teacher", "student" });
    auto teacher = cookies["teacher"];
    auto course = portal.course_id("Introduction to Science");
    auto pupil = portal.user_id(db::demo_accounts()[2].email);
    // An assignment of another course of the same school, graded too: the
    // gradebook of this course must not show it.
    portal.execute("INSERT INTO courses (id, title, code, school_id, created_at, updated_at) "
                   "SELECT 'other', 'Other', 'O', school_id, '2026-01-01', '2026-01-01' FROM courses WHERE id = ?1",
        { course });
    // The assignment is put straight into the table, because the teacher has no access to this
    // course and could not grade it through the routes.
    portal.execute("INSERT INTO assignments (id, course_id, title, max_points, created_at) "
                   "VALUES ('other-a', 'other', 'Elsewhere', 10, '2026-01-01')");
    // The grade belongs to the same pupil. A gradebook that gathered grades by pupil alone would
    // include it and fail below.
    portal.execute("INSERT INTO grades (id, assignment_id, student_id, points) VALUES ('g-o', 'other-a', ?1, 3)",
        { pupil });
    std::string assignment;
    {
        // The block gives the database back before the requests that follow, which the portal
        // answers from the same database.
        auto g = portal.db().lock().value();
        assignment = g->query_row("SELECT id FROM assignments WHERE course_id = ?1", { course }).value()->text(0);
    }

    auto graded = portal.post("/api/web/teacher/grade",
        nlohmann::json { { "assignment_id", assignment }, { "student_id", pupil }, { "points", 88.5 },
            { "feedback", "Good" } }.dump(),
        teacher);
    EXPECT_EQ(graded.status, 200) << graded.body;
    EXPECT_EQ(graded.body, "");
    // Grading the same pupil again replaces the grade, and a null takes the points away: 88.5 is
    // gone, and the gradebook below shows null for this assignment.
    auto regraded = portal.post("/api/web/teacher/grade",
        nlohmann::json { { "assignment_id", assignment }, { "student_id", pupil }, { "points", nullptr } }.dump(),
        teacher);
    EXPECT_EQ(regraded.status, 200);
    auto missing = portal.post("/api/web/teacher/grade",
        nlohmann::json { { "assignment_id", "nope" }, { "student_id", pupil } }.dump(), teacher);
    // An unknown assignment has its own message, apart from the next case, where the assignment
    // exists but lies in a course that is not this teacher's.
    EXPECT_EQ(error_of(missing), "Assignment not found");
    auto not_theirs = portal.post("/api/web/teacher/grade",
        nlohmann::json { { "assignment_id", "other-a" }, { "student_id", pupil } }.dump(), teacher);
    // The other course is in the same school, so sharing a school is not enough to grade in it.
    EXPECT_EQ(error_of(not_theirs), "You do not have access to this course");

    auto book = json_of(portal.get("/api/web/teacher/gradebook?course_id=" + course, teacher));
    EXPECT_EQ(book["course_id"], course);
    ASSERT_EQ(book["students"].size(), 1u);
    auto grades = book["students"][0]["grades"];
    // One entry, although the pupil has grades in two courses.
    ASSERT_EQ(grades.size(), 1u);
    EXPECT_TRUE(grades.contains(assignment));
    EXPECT_FALSE(grades.contains("other-a"));
    EXPECT_TRUE(grades[assignment]["points"].is_null());

    auto courses = json_of(portal.get("/api/web/teacher/courses", teacher));
    // The school now has two courses, and the teacher is shown only their own.
    ASSERT_EQ(courses.size(), 1u);
    EXPECT_EQ(courses[0]["id"], course);
    EXPECT_EQ(courses[0]["student_count"], 1);
}

// One material goes from creation through a pupil's completion to its deletion, and each step
// needs the id returned when it was added.
TEST(PortalTeacherRoutes, MaterialsLecturesAndLabs)
{
    fixtures::Portal portal;
    auto cookies = portal.sign_in_all({ "teacher", "student" });
    auto course = portal.course_id("Introduction to Science");

    auto refused = portal.post("/api/web/teacher/materials",
        nlohmann::json { { "course_id", course }, { "title", "Notes" }, { "kind", "speak_note" },
            { "content", "not json" } }.dump(),
        cookies["teacher"]);
    // Content of this kind must parse as JSON, and the refusal comes before anything is stored
    // under the title.
    EXPECT_EQ(error_of(refused), "Structured note content must be valid JSON");
    auto added = portal.post("/api/web/teacher/materials",
        nlohmann::json { { "course_id", course }, { "title", " Rocks " }, { "kind", "Link" },
            { "content", "https://example.org" } }.dump(),
        cookies["teacher"]);
    ASSERT_EQ(added.status, 200) << added.body;
    auto material = json_of(added);
    // The kind was sent as "Link" and comes back as "note": it is replaced without an error, and
    // the title loses its blanks.
    EXPECT_EQ(material["kind"], "note");
    EXPECT_EQ(material["title"], "Rocks");
    auto material_id = material["id"].get<std::string>();

    // The pupil marks the lab done, twice: one completion, the later time.
    auto done = portal.post("/api/web/student/lab-complete",
        nlohmann::json { { "material_id", material_id } }.dump(), cookies["student"]);
    ASSERT_EQ(done.status, 200) << done.body;
    // The time comes from the portal's fake clock, so it can be compared exactly.
    EXPECT_EQ(json_of(done)["completed_at"], portal.clock().text());
    // Without this step both completions would carry the same time, and the check below could not
    // tell whether the later one replaced the first.
    portal.clock().advance(std::chrono::minutes(5));
    auto again = portal.post("/api/web/student/lab-complete",
        nlohmann::json { { "material_id", material_id } }.dump(), cookies["student"]);
    EXPECT_EQ(json_of(again)["completed_at"], portal.clock().text());
    // The material does not exist either, but the role is judged first, hence 403.
    EXPECT_EQ(portal.post("/api/web/student/lab-complete", R"({"material_id":"x"})", cookies["teacher"]).status, 403);

    // Finds the test's material among the lectures and returns its mark. A missing material is
    // reported with ADD_FAILURE, as an ASSERT cannot be used in a function that returns a value.
    auto completed = [&](nlohmann::json const& lectures) {
        for (auto const& entry : lectures) {
            if (entry["material"]["id"] == material_id)
                return entry["lab_completed"].get<bool>();
        }
        ADD_FAILURE() << "material not listed";
        return false;
    };
    EXPECT_TRUE(completed(json_of(portal.get("/api/web/student/lectures?course_id=" + course, cookies["student"]))));
    // The completion belongs to the pupil who made it; the teacher's list shows the same material
    // as not completed.
    EXPECT_FALSE(completed(json_of(portal.get("/api/web/teacher/lectures?course_id=" + course, cookies["teacher"]))));

    auto config = json_of(portal.get("/api/web/tessivo/config", cookies["student"]));
    EXPECT_EQ(config["labs"].size(), 7u);
    EXPECT_EQ(config["labs"][0]["slug"], "science");

    auto deleted = portal.post("/api/web/teacher/materials/delete",
        nlohmann::json { { "material_id", material_id } }.dump(), cookies["teacher"]);
    // The delete succeeds even though a pupil has already completed the material.
    EXPECT_EQ(deleted.status, 200);
    auto gone = portal.post("/api/web/teacher/materials/delete",
        nlohmann::json { { "material_id", material_id } }.dump(), cookies["teacher"]);
    // Deleting again is an error and not a silent success, which also shows that the first delete
    // really removed the material.
    EXPECT_EQ(error_of(gone), "Material not found");
}
