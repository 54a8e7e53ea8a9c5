// Tenancy: every command that names a course, assignment, enrolment, hand-in,
// user, tool, session or school of another school answers exactly as for a
// missing one, and changes nothing there. One scene, one table of (role,
// command, object of another school), through the real dispatcher.
#include "app/access.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <variant>

namespace db = hv::db;
namespace fixtures = hv::fixtures;
using json = nlohmann::json;

namespace {

// SQLite's own text for a broken foreign key. A command expected to answer with it must sound just
// as it would for an id found in no table, so the reply does not tell that the object exists in
// another school.
constexpr char const* fk = "FOREIGN KEY constraint failed";
// Stored with the far assignment and compared as plain text at the end of the first test, so even
// a rewrite that changed just the spacing or the key order would be noticed.
constexpr char const* rubric = R"([{"id":"far-1","name":"Depth","description":null,"max_points":10.0}])";

// The demo accounts work in MAIN; everything "far" lives in EAST (where the
// administrator is also a member, though MAIN is the school they work in)
// or in NORTH, where the administrator is not a member at all.
struct Scene {
    // Members are initialised in the order they are declared, and later ones build on earlier
    // ones: the app comes first, then the schools, then users and courses placed in them. Moving a
    // line up can make it read a string that does not exist yet.
    fixtures::TestApp app;
    std::string main = fixtures::main_school(app);
    // EAST is looked up by its code, so it must already be in the database the app starts with,
    // while NORTH is added here.
    std::string east = fixtures::query_text(app, "SELECT id FROM schools WHERE code = 'EAST'");
    std::string north = fixtures::add_school(app, "North");
    std::string pupil = fixtures::demo_user(app, "student");
    std::string near_course = fixtures::add_course(app, "Near");
    std::string near_assignment = fixtures::add_assignment(app, near_course, "Near essay", 10);
    std::string far_teacher = fixtures::add_user(app, "Eve", "teacher", east);
    std::string far_pupil = fixtures::add_user(app, "Ed", "student", east);
    std::string far_course = fixtures::add_course(app, "Far", east);
    std::string far_assignment = fixtures::add_assignment(app, far_course, "Far essay", 10);
    std::string far_session = fixtures::add_session(app, far_course, "Far lesson", std::string("2026-03-01T09:00:00+00:00"));
    std::string north_member = fixtures::add_user(app, "Nora", "teacher", north);
    // These two ids belong to rows the fixtures create along the way, so the constructor reads
    // them back once the rows exist.
    std::string far_enrolment;
    std::string north_membership;

    Scene()
    {
        fixtures::enrol(app, far_course, far_pupil);
        // The demo pupil too: what keeps them out is the school, not the enrolment.
        fixtures::enrol(app, far_course, pupil);
        // Two pupils are enrolled in the far course, so the query needs both the course and the
        // pupil to find Ed's row.
        far_enrolment = fixtures::query_text(app, "SELECT id FROM enrollments WHERE course_id = ?1 AND student_id = ?2",
            { far_course, far_pupil });
        north_membership = fixtures::query_text(app, "SELECT id FROM school_members WHERE user_id = ?1", { north_member });
        fixtures::add_rubric(app, far_assignment, rubric);
        // The fixed id lets the table below name this hand-in without a lookup. Its status,
        // 'submitted', is compared again after all commands have run.
        fixtures::exec(app, "INSERT INTO assignment_submissions (id, assignment_id, student_name, student_id, body, "
                            "status, submitted_at) VALUES ('far-hand-in', ?1, 'Ed', ?2, 'mine', 'submitted', '2026-03-01')",
            { far_assignment, far_pupil });
        // One tool for each school, alike in all but id, name and school. The id is bound as ?1
        // and used for the name too, which is why the expected row further down has "near-tool" in
        // both fields.
        for (auto const& [id, school] : { std::pair { "far-tool", east }, std::pair { "near-tool", main } }) {
            fixtures::exec(app, "INSERT INTO lti_tools (id, name, launch_url, consumer_key, shared_secret, created_at, "
                                "school_id) VALUES (?1, ?1, 'https://tool.test/launch', 'key', 'secret', '2026-01-01', ?2)",
                { std::string(id), school });
        }
    }

    // The user is signed in first, because the school is then chosen by a command that runs as
    // that user. Choosing MAIN outright matters for the administrator, who is a member of EAST as
    // well. A failed ASSERT leaves only this helper: the test is marked as failed, but its caller
    // goes on.
    void act_as(std::string const& role)
    {
        fixtures::act_as(app, fixtures::demo_user(app, role));
        auto chosen = app.call("set_active_school", { { "schoolId", main } });
        ASSERT_TRUE(chosen.ok()) << chosen.error();
    }
};

} // namespace

// All rows run on one scene, once for each of their roles, and the database is checked once at the
// end. A command that answers correctly but still writes is therefore caught by the counts, not by
// its own row.
TEST(SchoolScope, EveryCommandNamingAnObjectOfAnotherSchoolAnswersAsForAMissingOne)
{
    Scene s;
    using Expected = std::variant<char const*, json>; // the refusal, or the whole answer
    // The type of the expected value decides how a reply is judged: a string literal means a
    // refusal with that text, a json value means success with that answer. A null answer must be
    // written json(nullptr), since a bare nullptr would select the char const* alternative and be
    // taken for a refusal.
    struct Case {
        std::vector<char const*> roles;
        char const* command;
        json args;
        Expected expected;
    };
    // The administrator gets the same refusals as the teacher even for EAST, where they are a
    // member: what counts is the school they work in.
    std::vector<char const*> const staff { "teacher", "admin" };
    // The reply is compared whole, so this one row proves three things: the far tool is not
    // listed, the shared secret is not given out, and no field beyond these five appears.
    json const near_tool_row = json::array({ json { { "id", "near-tool" }, { "name", "near-tool" },
        { "launch_url", "https://tool.test/launch" }, { "consumer_key", "key" }, { "created_at", "2026-01-01" } } });
    // Commands that take two objects appear once with each of them foreign, as save_grade does:
    // far assignment with far pupil, then near assignment with far pupil. Removing by a foreign id
    // succeeds with null, as it would for an unknown id, so for those rows only the later counts
    // show that nothing was deleted.
    Case const cases[] = {
        { staff, "create_course", { { "input", { { "title", "T" }, { "code", "T" }, { "teacher_id", s.far_teacher } } } },
            fk },
        { staff, "enroll_student", { { "input", { { "course_id", s.far_course }, { "student_id", s.pupil } } } }, fk },
        { staff, "enroll_student",
            { { "input", { { "course_id", s.near_course }, { "student_id", s.far_pupil } } } }, "Student not found" },
        { staff, "list_enrollments", { { "courseId", s.far_course } }, json::array() },
        { staff, "unenroll_student", { { "enrollmentId", s.far_enrolment } }, json(nullptr) },
        { staff, "list_assignments", { { "courseId", s.far_course } }, json::array() },
        { staff, "create_assignment",
            { { "input", { { "course_id", s.far_course }, { "title", "X" }, { "max_points", 5 } } } }, fk },
        { staff, "get_gradebook", { { "courseId", s.far_course } }, "Course not found" },
        { staff, "export_gradebook_csv", { { "courseId", s.far_course } }, "Course not found" },
        { staff, "save_grade",
            { { "input", { { "assignment_id", s.far_assignment }, { "student_id", s.far_pupil }, { "points", 5 } } } },
            fk },
        { staff, "save_grade",
            { { "input", { { "assignment_id", s.near_assignment }, { "student_id", s.far_pupil }, { "points", 5 } } } },
            fk },
        { staff, "list_submissions", { { "courseId", s.far_course } }, json::array() },
        { staff, "submit_assignment",
            { { "input", { { "assignment_id", s.far_assignment }, { "student_name", "Ed" }, { "body", "x" } } } },
            "Assignment not found" },
        { staff, "grade_submission", { { "input", { { "submission_id", "far-hand-in" }, { "points", 1 } } } },
            "Submission not found" },
        { staff, "get_assignment_rubric", { { "assignmentId", s.far_assignment } }, json(nullptr) },
        { staff, "save_assignment_rubric",
            { { "input",
                { { "assignment_id", s.far_assignment },
                    { "criteria", { { { "name", "Mine now" }, { "max_points", 3 } } } } } } },
            "Assignment not found" },
        { staff, "list_lti_tools", json::object(), near_tool_row },
        { staff, "delete_lti_tool", { { "id", "far-tool" } }, json(nullptr) },
        { staff, "get_lti_launch_url", { { "toolId", "far-tool" }, { "courseId", s.near_course } },
            "LTI tool not found" },
        { staff, "get_lti_launch_url", { { "toolId", "near-tool" }, { "courseId", s.far_course } },
            "Course not found" },
        { staff, "export_attendance_csv", { { "sessionId", s.far_session } }, "Session not found" },
        { staff, "update_user_phone", { { "input", { { "user_id", s.far_pupil }, { "phone", "+100" } } } },
            "Access denied" },
        { { "admin" }, "set_user_password",
            { { "input", { { "user_id", s.far_pupil }, { "new_password", "secret1" } } } }, "User not found" },
        { { "teacher" }, "list_school_members", { { "schoolId", s.north } }, "Org admin access required" },
        { { "admin" }, "list_school_members", { { "schoolId", s.north } }, "You do not have access to this school" },
        { { "admin" }, "update_school", { { "input", { { "id", s.north }, { "name", "Mine" }, { "code", "MINE" } } } },
            "You do not have access to this school" },
        { { "admin" }, "add_school_member",
            { { "input", { { "school_id", s.north }, { "user_email", "admin@halvorn.local" } } } },
            "You do not have access to this school" },
        { { "admin" }, "remove_school_member", { { "membershipId", s.north_membership } },
            "You do not have access to this school" },
        { { "student" }, "get_my_course", { { "courseId", s.far_course } }, "You are not enrolled in this course" },
    };
    for (auto const& c : cases) {
        for (auto const* role : c.roles) {
            // Many rows share one loop and some share a command, so role, command and arguments
            // together are needed to tell which run failed.
            SCOPED_TRACE(std::string(role) + " " + c.command + " " + c.args.dump());
            // Signing in again before each run gives it the right role and puts the active school
            // back to MAIN.
            s.act_as(role);
            auto reply = s.app.call(c.command, c.args);
            if (auto const* refusal = std::get_if<char const*>(&c.expected)) {
                // An unexpected success stops the test at once and prints what was given out. A
                // refusal with the wrong wording is only recorded, so the remaining rows still
                // run.
                ASSERT_FALSE(reply.ok()) << reply.value().dump();
                EXPECT_EQ(reply.error(), *refusal);
                continue;
            }
            ASSERT_TRUE(reply.ok()) << reply.error();
            EXPECT_EQ(reply.value(), std::get<json>(c.expected));
        }
    }

    // Nothing of the other schools changed.
    auto count = [&](std::string const& sql, db::Params params = {}) {
        // The query becomes a scalar subquery, and joining it to an empty string turns the result
        // into text, so one helper reads counts and columns alike: a count of 1 gives "1", a real
        // 10 gives "10.0".
        return fixtures::query_text(s.app, "SELECT (" + sql + ") || ''", std::move(params));
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM courses WHERE teacher_id = ?1", { s.far_teacher }), "0");
    EXPECT_EQ(count("SELECT status FROM enrollments WHERE id = ?1", { s.far_enrolment }), "active");
    // The one enrolment is the scene's own. Had enroll_student let Ed into the near course, there
    // would be 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM enrollments WHERE student_id = ?1", { s.far_pupil }), "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assignments WHERE course_id = ?1", { s.far_course }), "1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM grades WHERE student_id = ?1", { s.far_pupil }), "0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM assignment_submissions WHERE assignment_id = ?1", { s.far_assignment }), "1");
    EXPECT_EQ(count("SELECT status FROM assignment_submissions WHERE id = 'far-hand-in'"), "submitted");
    EXPECT_EQ(count("SELECT criteria_json FROM assignment_rubrics WHERE assignment_id = ?1", { s.far_assignment }),
        rubric);
    // The refused rubric adds up to 3 points, while the assignment must keep the 10 it was created
    // with.
    EXPECT_EQ(count("SELECT max_points FROM assignments WHERE id = ?1", { s.far_assignment }), "10.0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM lti_tools WHERE id = 'far-tool'"), "1");
    // COALESCE is needed because NULL joined to a string is still NULL, which would leave no text
    // to compare.
    EXPECT_EQ(count("SELECT COALESCE(phone, 'none') FROM users WHERE id = ?1", { s.far_pupil }), "none");
    EXPECT_EQ(count("SELECT name FROM schools WHERE id = ?1", { s.north }), "North");
    // Nora is the only member. An addition that went through would make this 2, a removal 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM school_members WHERE school_id = ?1", { s.north }), "1");
}

TEST(SchoolScope, TheSameCommandsStillReachTheCallersOwnSchool)
{
    // The checks let the caller's own objects through: the refusals above
    // come from the school, not from the commands.
    Scene s;
    s.act_as("teacher");
    auto enrolled = s.app.call("enroll_student",
        { { "input", { { "course_id", s.near_course }, { "student_id", s.pupil } } } });
    // The gradebook and the grade below use this same course and pupil, so there is no point in
    // going on if the enrolment failed.
    ASSERT_TRUE(enrolled.ok()) << enrolled.error();
    EXPECT_TRUE(s.app.call("get_gradebook", { { "courseId", s.near_course } }).ok());
    EXPECT_TRUE(s.app.call("save_grade",
                         { { "input", { { "assignment_id", s.near_assignment }, { "student_id", s.pupil }, { "points", 5 } } } })
                    .ok());
    auto link = s.app.call("get_lti_launch_url", { { "toolId", "near-tool" }, { "courseId", s.near_course } });
    ASSERT_TRUE(link.ok()) << link.error();
    // The input names no school. The query that follows shows that the new tool is stored under
    // the caller's active one.
    auto created = s.app.call("create_lti_tool",
        { { "input",
            { { "name", "Mine" }, { "launch_url", "https://mine.test" }, { "consumer_key", "k" },
                { "shared_secret", "s" } } } });
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT school_id FROM lti_tools WHERE id = ?1",
                  { created.value()["id"].get<std::string>() }),
        s.main);
    // A tool from a document written before tools had a school stays the
    // whole installation's, as it was.
    fixtures::exec(s.app, "UPDATE lti_tools SET school_id = NULL WHERE id = 'far-tool'");
    auto tools = s.app.call("list_lti_tools");
    ASSERT_TRUE(tools.ok()) << tools.error();
    // The three are near-tool, the "Mine" tool created above, and far-tool, which is visible only
    // because its school was just cleared. With EAST still set there would be two.
    EXPECT_EQ(tools.value().size(), 3u);
}
