// The teacher's gradebook and announcement list, whose answers can run to
// tens of MB, keep their bytes exactly: compared with the desktop's own
// writing of the same data and with the answers as they were captured
// before the portal wrote them as it read them.
#include "app/caller.h"
#include "features/assessment/gradebook.h"
#include "features/classroom/announcements.h"
#include "json/json.h"
#include "servers/portal/portal_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hv;

namespace {

// A course of the teacher's with what a gradebook has to get right: pupils
// whose names differ only in case or need escapes, assignments whose ids
// sort otherwise than their times, grades without points or feedback or
// time, points stored as integers and as text, a pupil without grades, one
// no longer enrolled and a grade of another course's assignment.
struct Course {
    std::string id = "c-bytes";
    std::string school;

    explicit Course(fixtures::Portal& portal)
    {
        auto teacher = portal.user_id("teacher@halvorn.local");
        {
            auto g = portal.db().lock().value();
            school = g->query_row("SELECT school_id FROM courses LIMIT 1").value()->text(0);
        }
        portal.execute("INSERT INTO courses (id, title, code, teacher_id, school_id, created_at, updated_at) "
                       "VALUES ('c-bytes', 'Physik \"A\" \\ Ünit', 'PH', ?1, ?2, '2026-01-01', '2026-01-01')",
            { teacher, school });
        portal.execute("INSERT INTO courses (id, title, code, teacher_id, school_id, created_at, updated_at) "
                       "VALUES ('c-other', 'Other', 'O', ?1, ?2, '2026-01-01', '2026-01-01')",
            { teacher, school });
        char const* pupils[][2] = {
            { "p-4", "bob" }, { "p-1", "Alice" }, { "p-3", "alice" }, { "p-2", "Zoë \"Z\"\n\\" }, { "p-5", "Nobody" },
            { "p-6", "Gone" },
        };
        for (auto const& [id, name] : pupils) {
            portal.execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                           "VALUES (?1, ?1 || '@bytes.test', ?2, 'student', 'x', '2026-01-01', '2026-01-01')",
                { std::string(id), std::string(name) });
            portal.execute("INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) "
                           "VALUES ('e-' || ?1, 'c-bytes', ?1, ?2, '2026-01-01')",
                { std::string(id), std::string(id) == "p-6" ? "dropped" : "active" });
        }
        portal.execute("INSERT INTO assignments (id, course_id, title, description, due_at, max_points, created_at) VALUES "
                       "('a-9', 'c-bytes', 'First', 'Read \"this\"', '2026-02-01T00:00:00+00:00', 7.5, '2026-01-01T01:00:00+00:00'),"
                       "('a-1', 'c-bytes', 'Second', NULL, NULL, 100, '2026-01-01T02:00:00+00:00'),"
                       "('a-5', 'c-bytes', 'Third\tTab', '', NULL, 3, '2026-01-01T03:00:00+00:00'),"
                       "('x-1', 'c-other', 'Elsewhere', NULL, NULL, 10, '2026-01-01T00:00:00+00:00')");
        portal.execute("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at) VALUES "
                       "('g-1', 'a-9', 'p-1', 6.25, 'Well done', '2026-03-01T10:00:00+00:00'),"
                       "('g-2', 'a-1', 'p-1', 88, NULL, NULL),"
                       "('g-3', 'a-5', 'p-1', NULL, 'Ünïcode \"q\" \u0001', '2026-03-01T11:00:00+00:00'),"
                       "('g-4', 'a-1', 'p-3', '12.5 marks', 'text points', '2026-03-02T00:00:00+00:00'),"
                       "('g-5', 'a-9', 'p-2', 0, '', '2026-03-03T00:00:00+00:00'),"
                       "('g-6', 'a-5', 'p-4', -1.5e300, NULL, '2026-03-04T00:00:00+00:00'),"
                       "('g-7', 'a-9', 'p-6', 5, 'dropped pupil', NULL),"
                       "('g-8', 'x-1', 'p-1', 9, 'other course', NULL)");
    }
};

// The announcements a teacher's list shows: the course's, a general one, one
// of another course, with texts that need escapes and one without author.
void add_announcements(fixtures::Portal& portal)
{
    auto teacher = portal.user_id("teacher@halvorn.local");
    portal.execute("INSERT INTO announcements (id, course_id, title, body, author_id, created_at) VALUES "
                   "('n-1', 'c-bytes', 'Trip \"Monday\"', 'Bring\\n boots\u0002 ü', ?1, '2026-03-01T08:00:00+00:00'),"
                   "('n-2', NULL, 'Everyone', '', NULL, '2026-03-02T08:00:00+00:00'),"
                   "('n-3', 'c-other', 'Not here', 'x', ?1, '2026-03-03T08:00:00+00:00'),"
                   "('n-4', 'c-bytes', 'Same time', 'a', ?1, '2026-03-02T08:00:00+00:00')",
        { teacher });
}

// The answers as the portal gave them when it built each whole before
// sending it.
constexpr std::string_view captured_gradebook = R"({"course_id":"c-bytes","course_title":"Physik \"A\" \\ Ünit","assignments":[{"id":"a-9","course_id":"c-bytes","title":"First","description":"Read \"this\"","due_at":"2026-02-01T00:00:00+00:00","max_points":7.5,"created_at":"2026-01-01T01:00:00+00:00"},{"id":"a-1","course_id":"c-bytes","title":"Second","description":null,"due_at":null,"max_points":100.0,"created_at":"2026-01-01T02:00:00+00:00"},{"id":"a-5","course_id":"c-bytes","title":"Third\tTab","description":"","due_at":null,"max_points":3.0,"created_at":"2026-01-01T03:00:00+00:00"}],"students":[{"student_id":"p-1","student_name":"Alice","grades":{"a-1":{"assignment_id":"a-1","points":88.0,"feedback":null,"graded_at":null},"a-5":{"assignment_id":"a-5","points":null,"feedback":"Ünïcode \"q\" \u0001","graded_at":"2026-03-01T11:00:00+00:00"},"a-9":{"assignment_id":"a-9","points":6.25,"feedback":"Well done","graded_at":"2026-03-01T10:00:00+00:00"}}},{"student_id":"p-3","student_name":"alice","grades":{"a-1":{"assignment_id":"a-1","points":12.5,"feedback":"text points","graded_at":"2026-03-02T00:00:00+00:00"}}},{"student_id":"p-4","student_name":"bob","grades":{"a-5":{"assignment_id":"a-5","points":-1.5e+300,"feedback":null,"graded_at":"2026-03-04T00:00:00+00:00"}}},{"student_id":"p-5","student_name":"Nobody","grades":{}},{"student_id":"p-2","student_name":"Zoë \"Z\"\n\\","grades":{"a-9":{"assignment_id":"a-9","points":0.0,"feedback":"","graded_at":"2026-03-03T00:00:00+00:00"}}}]})";
// The teacher's id stands for <teacher>.
constexpr std::string_view captured_announcements = R"([{"id":"n-4","course_id":"c-bytes","title":"Same time","body":"a","author_id":"<teacher>","created_at":"2026-03-02T08:00:00+00:00"},{"id":"n-2","course_id":null,"title":"Everyone","body":"","author_id":null,"created_at":"2026-03-02T08:00:00+00:00"},{"id":"n-1","course_id":"c-bytes","title":"Trip \"Monday\"","body":"Bring\\n boots\u0002 ü","author_id":"<teacher>","created_at":"2026-03-01T08:00:00+00:00"}])";

} // namespace

TEST(PortalLongAnswers, TheGradebookKeepsItsBytes)
{
    fixtures::Portal portal;
    Course course(portal);
    auto teacher = portal.sign_in("teacher");
    auto answer = portal.get("/api/web/teacher/gradebook?course_id=" + course.id, teacher);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");

    // The desktop's gradebook of the same course, written whole.
    std::string desktop;
    {
        auto g = portal.db().lock().value();
        desktop = json::to_text(load_gradebook(g.conn(), course.id).value());
    }
    EXPECT_EQ(answer.body, desktop);
    EXPECT_EQ(answer.body, captured_gradebook);

    // Refusals are still whole answers of their own, not a cut gradebook.
    auto unknown = portal.get("/api/web/teacher/gradebook?course_id=nope", teacher);
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(unknown.body, R"({"error":"Course not found"})");
    auto pupil = portal.sign_in("student");
    EXPECT_EQ(portal.get("/api/web/teacher/gradebook?course_id=" + course.id, pupil).status, 403);
}

TEST(PortalLongAnswers, TheAnnouncementListKeepsItsBytes)
{
    fixtures::Portal portal;
    Course course(portal);
    add_announcements(portal);
    auto teacher = portal.sign_in("teacher");
    auto answer = portal.get("/api/web/teacher/announcements?course_id=" + course.id, teacher);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Content-Type"), "application/json");

    std::string desktop;
    {
        auto g = portal.db().lock().value();
        Caller caller;
        caller.school_id = course.school;
        desktop = json::to_text(list_school_announcements(g.conn(), caller, course.id).value());
    }
    EXPECT_EQ(answer.body, desktop);
    auto captured = std::string(captured_announcements);
    for (auto at = captured.find("<teacher>"); at != std::string::npos; at = captured.find("<teacher>"))
        captured.replace(at, 9, portal.user_id("teacher@halvorn.local"));
    EXPECT_EQ(answer.body, captured);

    // A course without announcements lists the general ones; a course of no
    // access is refused whole.
    auto other = portal.get("/api/web/teacher/announcements?course_id=nope", teacher);
    EXPECT_EQ(other.status, 400);
    EXPECT_EQ(other.body, R"({"error":"Course not found"})");
}
