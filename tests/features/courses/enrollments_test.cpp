// Enrolments and the pupil lists, through the dispatcher on a copy of the
// seeded database (the demo teacher and pupil are in MAIN, whose one course
// has the demo pupil enrolled).
#include "features/courses/enrollments.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace db = hv::db;
namespace fixtures = hv::fixtures;

namespace {

// Wraps the two ids in the "input" object that enroll_student takes, with snake_case keys. The
// listing and unenrolling commands take their ids at the top level instead, as courseId and
// enrollmentId.
json enrol_args(std::string const& course, std::string const& student)
{
    return { { "input", { { "course_id", course }, { "student_id", student } } } };
}

// The SQL must yield an integer, as COUNT(*) does: std::get throws std::bad_variant_access on a
// value of another type.
std::int64_t count(fixtures::TestApp& app, std::string const& sql, db::Params const& params = {})
{
    return std::get<std::int64_t>(fixtures::query_value(app, sql, params));
}

// Ids read back from the seeded rows, so that the tests need not hard-code them.
struct Seeded {
    std::string main_school;
    std::string course;
    std::string demo_pupil;
};

Seeded seeded(fixtures::TestApp& app)
{
    // The course query has no WHERE clause, so it relies on the seed holding a single course; call
    // this before a test adds another.
    return { fixtures::main_school(app), fixtures::query_text(app, "SELECT id FROM courses"),
        fixtures::demo_user(app, "student") };
}

// Reads the count through list_courses rather than from the table, so it checks what a client
// sees. Someone who may list courses must be signed in, and the course of interest must be the
// first one listed.
std::int64_t active_count(fixtures::TestApp& app)
{
    auto courses = app.call("list_courses").value();
    return courses.at(0)["student_count"].get<std::int64_t>();
}

} // namespace

// Takes one enrolment through enrolling, enrolling again, unenrolling twice and coming back. After
// each move the reply, the listed row and the course's pupil count are compared, to show that the
// same row is reused and that unenrolling changes its status but does not delete it.
TEST(Enrollment, LifeCycleKeepsOneRowWithItsFirstIdAndTime)
{
    fixtures::TestApp app;
    auto s = seeded(app);
    auto pupil = fixtures::add_user(app, "alice", "student", s.main_school);
    // The fixture chooses the address, so it is read back here for comparison with the reply.
    auto const email = fixtures::query_text(app, "SELECT email FROM users WHERE id = ?1", { pupil });
    app.sign_in("teacher");

    auto first = app.call("enroll_student", enrol_args(s.course, pupil));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ((*first)["status"], "active");
    EXPECT_EQ((*first)["student_name"], "alice");
    EXPECT_EQ((*first)["student_email"], email);
    auto const id = (*first)["id"].get<std::string>();
    EXPECT_EQ((*first)["enrolled_at"], fixtures::query_text(app, "SELECT enrolled_at FROM enrollments WHERE id = ?1", { id }));
    // Two are the seeded demo pupil and alice.
    EXPECT_EQ(active_count(app), 2);

    // Pinned to a past time, so a reply carrying the time of its own call would show.
    std::string const enrolled_at = "2020-01-01T00:00:00+00:00";
    fixtures::exec(app, "UPDATE enrollments SET enrolled_at = ?1 WHERE id = ?2", { enrolled_at, id });
    // The whole object is compared later, so a missing, changed or additional key in a reply or a
    // listed row fails the test.
    json const stored_active = { { "id", id }, { "course_id", s.course }, { "student_id", pupil }, { "student_name", "alice" },
        { "student_email", email }, { "status", "active" }, { "enrolled_at", enrolled_at } };
    // A copy that differs in status alone: unenrolling must leave the id, the names and the
    // enrolment time as they were.
    json stored_inactive = stored_active;
    stored_inactive["status"] = "inactive";

    // Fetches the list afresh on each call and picks out alice's row, since the demo pupil is
    // listed too. Without a match it returns JSON null, which equals neither stored form, so a
    // vanished row shows up as a failed comparison.
    auto listed_row = [&]() -> json {
        auto rows = app.call("list_enrollments", { { "courseId", s.course } }).value();
        for (auto const& row : rows)
            if (row["student_id"] == pupil)
                return row;
        return nullptr;
    };

    // One command and the state expected right after it.
    struct Step {
        char const* why;
        char const* command;
        // The exact reply: the full enrolment for enroll_student, JSON null for unenroll_student.
        json reply;
        json listed;
        // Includes the demo pupil, so 1 means that alice's inactive row is not counted.
        std::int64_t active;
    };
    // The order matters, because each step starts from the state the previous one left. The first
    // finds alice active from the enrolment above; the last finds her inactive and must bring back
    // the same id and the 2020 time.
    Step const steps[] = {
        { "enrolled again while active", "enroll_student", stored_active, stored_active, 2 },
        { "unenrolled", "unenroll_student", nullptr, stored_inactive, 1 },
        { "unenrolled twice", "unenroll_student", nullptr, stored_inactive, 1 },
        { "enrolled again while inactive", "enroll_student", stored_active, stored_active, 2 },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.why);
        // The conversion to std::string makes this compare the text; two char pointers would
        // compare addresses. The branch is needed because the two commands take differently shaped
        // arguments.
        auto args = std::string(step.command) == "enroll_student" ? enrol_args(s.course, pupil)
                                                                  : json { { "enrollmentId", id } };
        auto reply = app.call(step.command, args);
        // Must stop the test on failure, since the next check dereferences the reply.
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, step.reply);
        EXPECT_EQ(listed_row(), step.listed);
        EXPECT_EQ(active_count(app), step.active);
    }
    // Three enroll_student calls in total have left a single row for this pupil.
    EXPECT_EQ(count(app, "SELECT COUNT(*) FROM enrollments WHERE student_id = ?1", { pupil }), 1);

    // An id no enrolment has changes nothing and is no error.
    EXPECT_EQ(app.call("unenroll_student", { { "enrollmentId", "nothing" } }).value(), nullptr);
    // A trailing space makes a different id: it is neither trimmed nor matched loosely, so the row
    // checked below is still active.
    EXPECT_EQ(app.call("unenroll_student", { { "enrollmentId", id + " " } }).value(), nullptr);
    EXPECT_EQ(listed_row(), stored_active);
}

// Checks who and what enroll_student turns down and that a refusal stores nothing, then two
// unusual argument forms that it accepts.
TEST(Enrollment, Refusals)
{
    fixtures::TestApp app;
    auto s = seeded(app);
    auto teacher = fixtures::demo_user(app, "teacher");
    auto parent = fixtures::demo_user(app, "parent");
    auto admin = fixtures::demo_user(app, "admin");
    app.sign_in("admin");
    // The administrator works in the course's school; another school's
    // course or pupil is refused as a missing one is.
    ASSERT_TRUE(app.call("set_active_school", { { "schoolId", s.main_school } }).ok());

    struct Case {
        char const* why;
        json args;
        char const* error; // nullptr: refused by the argument reader for "input"
    };
    // In the cases with a known course, an id without a user and a user with another role get
    // different messages. The unknown course is paired with a valid pupil, so the course is the
    // sole cause; its message has the wording SQLite uses for a broken foreign key. The last two
    // cases fail earlier, while the arguments are read.
    Case const cases[] = {
        { "unknown user", enrol_args(s.course, "nobody"), "Student not found" },
        { "empty student id", enrol_args(s.course, ""), "Student not found" },
        { "a teacher", enrol_args(s.course, teacher), "Only students can be enrolled" },
        { "a parent", enrol_args(s.course, parent), "Only students can be enrolled" },
        { "an administrator", enrol_args(s.course, admin), "Only students can be enrolled" },
        { "unknown course", enrol_args("no-course", s.demo_pupil), "FOREIGN KEY constraint failed" },
        { "course id null", { { "input", { { "course_id", nullptr }, { "student_id", s.demo_pupil } } } }, nullptr },
        { "no input", json::object(), nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = app.call("enroll_student", c.args);
        ASSERT_FALSE(reply.ok());
        // For argument errors just the beginning is fixed: rfind with position 0 can match only at
        // the start and then returns 0. The detail after the colon may vary.
        if (c.error)
            EXPECT_EQ(reply.error(), c.error);
        else
            EXPECT_EQ(reply.error().rfind("invalid args `input` for command `enroll_student`: ", 0), 0u) << reply.error();
        // The one row is the seeded enrolment, so the refused call added nothing.
        EXPECT_EQ(count(app, "SELECT COUNT(*) FROM enrollments"), 1);
    }

    // Keys the record does not know are ignored; the positional form works too.
    auto extra = enrol_args(s.course, s.demo_pupil);
    extra["input"]["note"] = "ignored";
    EXPECT_TRUE(app.call("enroll_student", extra).ok());
    // An array is read in the order course id, pupil id. The demo pupil is enrolled already, so
    // this call and the one before it enrol again and still succeed.
    EXPECT_TRUE(app.call("enroll_student", { { "input", { s.course, s.demo_pupil } } }).ok());
}

// Checks the order and the membership rules of both lists. The mixed-case names tell the orders
// apart: plain byte order would put "Bob" before "alice", because capitals sort first.
TEST(Enrollment, ListsOrderByNameIgnoringAsciiCase)
{
    fixtures::TestApp app;
    auto s = seeded(app);
    auto east = fixtures::school_with_code(app, "EAST");
    auto bob = fixtures::add_user(app, "Bob", "student", s.main_school);
    auto alice = fixtures::add_user(app, "alice", "student", s.main_school);
    // This pupil and the next two accounts must stay out of list_students: one belongs to another
    // school, one is a teacher and one has no school.
    fixtures::add_user(app, "aaron of East", "student", east);
    fixtures::add_user(app, "Ann teacher", "teacher", s.main_school);
    fixtures::add_account(app, "Carl, member of nothing", "student");
    app.sign_in("teacher");
    ASSERT_TRUE(app.call("enroll_student", enrol_args(s.course, bob)).ok());
    auto alice_row = app.call("enroll_student", enrol_args(s.course, alice)).value();
    // Leaves one inactive row, to show that list_enrollments keeps such rows and does not let the
    // status affect the order.
    ASSERT_TRUE(app.call("unenroll_student", { { "enrollmentId", alice_row["id"] } }).ok());

    auto students = app.call("list_students").value();
    std::vector<std::string> names;
    for (auto const& pupil : students)
        names.push_back(pupil["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string> { "alice", "Bob", "Demo Student" }));
    EXPECT_EQ(students[0]["phone"], nullptr);
    EXPECT_EQ(students[2]["phone"], "+15551234567");
    EXPECT_EQ(students[2]["role"], "student");

    auto listed = app.call("list_enrollments", { { "courseId", s.course } }).value();
    std::vector<std::string> rows;
    for (auto const& row : listed)
        rows.push_back(row["student_name"].get<std::string>() + " " + row["status"].get<std::string>());
    EXPECT_EQ(rows, (std::vector<std::string> { "alice inactive", "Bob active", "Demo Student active" }));
    // nlohmann::json sorts its keys, which would hide the order they were sent in. Parsing the raw
    // text with ordered_json keeps that order, so it can be checked.
    auto in_written_order = nlohmann::ordered_json::parse(app.call_text("list_enrollments", { { "courseId", s.course } }).value());
    std::vector<std::string> keys;
    for (auto const& item : in_written_order.at(0).items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "course_id", "student_id", "student_name", "student_email", "status",
                        "enrolled_at" }));

    // An unknown course gives an empty list, not an error.
    EXPECT_EQ(app.call("list_enrollments", { { "courseId", "no such course" } }).value(), json::array());
}

TEST(Enrollment, StaffOnly)
{
    fixtures::TestApp app;
    auto s = seeded(app);
    struct Call {
        char const* command;
        json args;
    };
    // The id "x" belongs to no enrolment, yet the refusals below are about the caller: access is
    // decided before the id could matter.
    Call const calls[] = {
        { "list_students", json::object() },
        { "enroll_student", enrol_args(s.course, s.demo_pupil) },
        { "list_enrollments", { { "courseId", s.course } } },
        { "unenroll_student", { { "enrollmentId", "x" } } },
    };
    // This round must run before the sign-in below, as it checks the answer when nobody is signed
    // in.
    for (auto const& c : calls) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(app.call(c.command, c.args).error(), "Not authenticated");
    }
    // The same calls again, now with a known account whose role does not allow them, which gives a
    // different message.
    app.sign_in("student");
    for (auto const& c : calls) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(app.call(c.command, c.args).error(), "Access denied");
    }
}
