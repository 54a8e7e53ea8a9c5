// The portal's routes on loopback: who may call each family, the course
// rules, the refusals of bodies and query strings, and the teacher's road
// from posting an announcement to deleting it.
#include "db/schema.h"
#include "features/classroom/announcements.h"
#include "servers/portal/portal.h"
#include "servers/portal/portal_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <future>

using namespace hv;

namespace {

// Sends requests to a freshly seeded portal in each test and compares the status and the exact
// message that come back. Together the tests pin the order in which a request is judged: its body
// or query is read first, then the session is checked, then the role, then the rules of the
// course. Where a case needs unusual rows, the test writes them straight into the served database
// and then asks over HTTP. JSON answers go through json_of, which throws on anything else, so the
// plain-text refusals of unreadable input are compared as raw bodies. The last test holds the
// database lock itself to show which requests wait for it.
nlohmann::json json_of(test::ClientResponse const& r)
{
    return nlohmann::json::parse(r.body);
}

// Gives an empty string when the object has no "error" member, so a request that unexpectedly
// succeeds with an object fails the comparison. An array or other non-object makes value() throw
// instead.
std::string error_of(test::ClientResponse const& r)
{
    return json_of(r).value("error", "");
}

} // namespace

// Crosses seven routes with five callers. The branches in the loop are tried in order: no session,
// then expected success, then the one exception, and what is left must be refused for its role.
TEST(PortalRoutes, EachRoleReachesItsOwnFamilies)
{
    fixtures::Portal portal;
    auto course = portal.course_id("Introduction to Science");
    auto cookies = portal.sign_in_all({ "admin", "teacher", "student", "parent" });
    // The fifth caller sends a cookie that no sign-in handed out, so the 401 cannot come merely
    // from a missing header.
    cookies["nobody"] = "halvorn_web_session=00000000-0000-4000-8000-000000000000";

    struct Family {
        char const* name;
        std::string target;
        // The roles that get a 200, which is narrower than the roles the gate lets through: the
        // administrator passes the gate of the teacher lectures but is left out here, because the
        // course rule then refuses them.
        std::vector<std::string> admitted;
    };
    std::vector<Family> const families = {
        { "administrator", "/api/web/admin/users", { "admin" } },
        { "administrator settings", "/api/web/admin/settings", { "admin" } },
        { "teacher", "/api/web/teacher/courses", { "admin", "teacher" } },
        { "teacher lectures", "/api/web/teacher/lectures?course_id=" + course, { "teacher" } },
        { "pupil lectures", "/api/web/student/lectures?course_id=" + course, { "student" } },
        { "AI-lab configuration", "/api/web/tessivo/config", { "admin", "teacher", "student", "parent" } },
        { "current user", "/api/web/me", { "admin", "teacher", "student", "parent" } },
    };
    for (auto const& family : families) {
        for (auto const& [role, cookie] : cookies) {
            SCOPED_TRACE(std::string(family.name) + " as " + role);
            auto r = portal.get(family.target, cookie);
            bool admitted = std::find(family.admitted.begin(), family.admitted.end(), role) != family.admitted.end();
            // Comes before the role is looked at: without a session the answer is 401 in every
            // family, while 403 is kept for a signed-in caller of the wrong role.
            if (role == "nobody") {
                EXPECT_EQ(r.status, 401);
                EXPECT_EQ(error_of(r), "Not logged in");
            } else if (admitted) {
                EXPECT_EQ(r.status, 200) << r.body;
                EXPECT_EQ(r.header("Content-Type"), "application/json");
            } else if (family.name == std::string("teacher lectures") && role == "admin") {
                // Admitted by role; the seeded course is not in the
                // administrator's first school.
                EXPECT_EQ(r.status, 400);
            } else {
                // A parent asking for the administrator's users ends here: the session is good,
                // the role is not.
                EXPECT_EQ(r.status, 403);
                EXPECT_EQ(error_of(r), "Access denied");
            }
        }
    }
    // No cookie at all is the same as an unknown one.
    EXPECT_EQ(portal.get("/api/web/admin/users").status, 401);
}

// Every route of the portal is one of the few that anyone may call, or it
// refuses a caller without a session before it does anything: a new route
// that skips the gate fails here until it passes it or is listed as open.
TEST(PortalRoutes, EveryRouteButTheOpenOnesNeedsASession)
{
    fixtures::Portal portal;
    // Pairs of method and pattern, spelled as in the router's table. The set is not const because
    // the comparison at the end takes out each route it finds.
    std::set<std::pair<std::string, std::string>> open = {
        { "GET", "/" }, { "GET", "/portal" }, { "GET", "/notes/pad" }, { "POST", "/api/web/login" },
        { "POST", "/api/web/logout" },
        // The handwriting pad, keyed by its capture session alone.
        { "GET", "/api/web/capture/{session_id}" }, { "POST", "/api/web/capture/{session_id}" },
    };
    // The pattern is matched against the router's table and the target is what gets requested.
    // They differ where a route has a placeholder or needs a query: {session_id} becomes x, and
    // course_id=c is added because a missing course_id would be answered with 400 before the gate
    // is reached.
    struct Gated {
        char const* method;
        char const* pattern;
        std::string target;
        std::string body; // one the route reads, so that only the gate can refuse it
    };
    std::vector<Gated> const gated = {
        { "GET", "/api/web/me", "/api/web/me", "" },
        { "GET", "/api/web/admin/dashboard", "/api/web/admin/dashboard", "" },
        { "GET", "/api/web/admin/users", "/api/web/admin/users", "" },
        { "POST", "/api/web/admin/users", "/api/web/admin/users",
            R"({"email":"x@test","name":"X","role":"student","password":"123456"})" },
        { "GET", "/api/web/admin/courses", "/api/web/admin/courses", "" },
        { "POST", "/api/web/admin/courses", "/api/web/admin/courses", R"({"title":"Geology","code":"GEO"})" },
        { "GET", "/api/web/admin/students", "/api/web/admin/students", "" },
        { "GET", "/api/web/admin/enrollments", "/api/web/admin/enrollments?course_id=c", "" },
        { "POST", "/api/web/admin/enrollments", "/api/web/admin/enrollments", R"({"course_id":"c","student_id":"s"})" },
        { "POST", "/api/web/admin/enrollments/unenroll", "/api/web/admin/enrollments/unenroll", R"({"enrollment_id":"e"})" },
        { "GET", "/api/web/admin/settings", "/api/web/admin/settings", "" },
        { "POST", "/api/web/admin/settings", "/api/web/admin/settings", "{}" },
        { "GET", "/api/web/teacher/courses", "/api/web/teacher/courses", "" },
        { "GET", "/api/web/teacher/gradebook", "/api/web/teacher/gradebook?course_id=c", "" },
        { "POST", "/api/web/teacher/grade", "/api/web/teacher/grade",
            R"({"assignment_id":"a","student_id":"s","points":1,"feedback":""})" },
        { "GET", "/api/web/teacher/announcements", "/api/web/teacher/announcements?course_id=c", "" },
        { "POST", "/api/web/teacher/announcements", "/api/web/teacher/announcements",
            R"({"course_id":"c","title":"t","body":""})" },
        { "POST", "/api/web/teacher/announcements/delete", "/api/web/teacher/announcements/delete", R"({"id":"x"})" },
        { "POST", "/api/web/teacher/materials", "/api/web/teacher/materials",
            R"({"course_id":"c","title":"t","kind":"link","content":"https://example.org"})" },
        { "POST", "/api/web/teacher/materials/delete", "/api/web/teacher/materials/delete", R"({"material_id":"x"})" },
        { "GET", "/api/web/teacher/lectures", "/api/web/teacher/lectures?course_id=c", "" },
        { "POST", "/api/web/teacher/capture-session", "/api/web/teacher/capture-session", R"({"course_id":"c","title":"x"})" },
        { "POST", "/api/web/teacher/capture/{session_id}/attach", "/api/web/teacher/capture/x/attach", "{}" },
        { "GET", "/api/web/student/dashboard", "/api/web/student/dashboard", "" },
        { "GET", "/api/web/student/lectures", "/api/web/student/lectures?course_id=c", "" },
        { "POST", "/api/web/student/lab-complete", "/api/web/student/lab-complete", R"({"material_id":"x"})" },
        { "GET", "/api/web/parent/dashboard", "/api/web/parent/dashboard", "" },
        { "GET", "/api/web/parent/grades", "/api/web/parent/grades", "" },
        { "GET", "/api/web/tessivo/config", "/api/web/tessivo/config", "" },
    };
    std::set<std::pair<std::string, std::string>> listed;
    for (auto const& g : gated) {
        SCOPED_TRACE(std::string(g.method) + " " + g.target);
        listed.insert({ g.method, g.pattern });
        // Each route is tried twice, with no cookie and with one that belongs to no session; both
        // must get the same answer.
        for (auto const& cookie : { std::optional<std::string> {},
                 std::optional<std::string> { "halvorn_web_session=00000000-0000-4000-8000-000000000000" } }) {
            auto r = std::string(g.method) == "GET" ? portal.get(g.target, cookie) : portal.post(g.target, g.body, cookie);
            EXPECT_EQ(r.status, 401) << r.body;
            EXPECT_EQ(error_of(r), "Not logged in");
        }
    }
    // This second router is built only for its table. The requests above went to the one the
    // fixture serves.
    PortalState state(portal.db());
    for (auto const& entry : portal_router(state).table()) {
        std::pair<std::string, std::string> route { entry.method, entry.pattern };
        // erase returns 1 for a pair that was present and 0 otherwise, so each route must be in
        // one of the two sets and is struck off when found. A route registered twice would fail
        // the second time, as its entry is already gone.
        EXPECT_TRUE(open.erase(route) == 1 || listed.erase(route) == 1)
            << entry.method << " " << entry.pattern << " is neither open nor listed";
    }
    // What is left over was listed but never found in the table, as happens when a route is
    // renamed or removed and its entry here is not.
    EXPECT_TRUE(open.empty() && listed.empty()) << "listed routes the portal does not have";
}

TEST(PortalRoutes, CourseRulesNameTheirReason)
{
    fixtures::Portal portal;
    auto course = portal.course_id("Introduction to Science");
    // A second teacher of the same school, and a course of another school.
    portal.execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) "
                   "VALUES ('t2', 't2@example.org', 'Other Teacher', 'teacher', 'x', '2026-01-01', '2026-01-01')");
    // The school is taken from the course's own row, so t2 joins that school without its id being
    // known here.
    portal.execute("INSERT INTO school_members (id, school_id, user_id, created_at) "
                   "SELECT 'm-t2', school_id, 't2', '2026-01-01' FROM courses WHERE id = ?1",
        { course });
    // The seeded teacher stays a member of the school but no longer teaches the course, so only
    // the rule about who teaches it can refuse them.
    portal.execute("UPDATE courses SET teacher_id = 't2' WHERE id = ?1", { course });
    // The seeded teacher breaks two rules here, since the course is in another school and is not
    // theirs either. The message expected below shows that the school is checked first.
    portal.execute("INSERT INTO courses (id, title, code, teacher_id, school_id, created_at, updated_at) "
                   "SELECT 'east-1', 'East Course', 'E1', NULL, id, '2026-01-01', '2026-01-01' FROM schools "
                   "WHERE code = 'EAST'");
    // With no school_id the course is reported as not found, not as belonging to another school.
    portal.execute("INSERT INTO courses (id, title, code, created_at, updated_at) "
                   "VALUES ('loose', 'No School', 'L1', '2026-01-01', '2026-01-01')");
    // These cookies are used through all the changes below, so the rules have to follow the
    // database as it is at each request and not as it was at sign-in.
    auto cookies = portal.sign_in_all({ "teacher", "admin", "student" });

    struct Case {
        char const* why;
        std::string role;
        std::string course_id;
        char const* message;
    };
    // An empty course_id is still a given field, so it gets past the reading of the query and is
    // answered like an unknown course. Leaving the field out is refused earlier, with a plain-text
    // message.
    Case const cases[] = {
        { "a teacher on a course someone else teaches", "teacher", course, "You do not have access to this course" },
        { "a course of another school", "teacher", "east-1", "Course not in your school" },
        { "a course without a school", "teacher", "loose", "Course not found" },
        { "an unknown course", "teacher", "nothing", "Course not found" },
        { "an empty course id", "teacher", "", "Course not found" },
        { "the administrator outside their first school", "admin", course, "Course not in your school" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The three routes must apply the same rules in the same order, so each case runs on all
        // of them, 18 requests in total.
        for (char const* route : { "/api/web/teacher/gradebook", "/api/web/teacher/announcements",
                                   "/api/web/teacher/lectures" }) {
            // operator[] adds an empty cookie for a role it does not know, so a new case also
            // needs its role in the sign_in_all call above.
            auto r = portal.get(std::string(route) + "?course_id=" + c.course_id, cookies[c.role]);
            // A broken course rule answers 400, unlike the gate's 401 and 403; the message alone
            // tells the rules apart.
            EXPECT_EQ(r.status, 400) << route;
            EXPECT_EQ(error_of(r), c.message) << route;
        }
    }
    // The administrator works in East Campus, their first school by name.
    auto east = portal.get("/api/web/admin/enrollments?course_id=east-1", cookies["admin"]);
    EXPECT_EQ(east.status, 200) << east.body;
    // The course was inserted above and nobody was enrolled in it, so success is an empty array.
    EXPECT_EQ(json_of(east), nlohmann::json::array());

    // A pupil no longer enrolled, and a pupil in another school's course.
    portal.execute("UPDATE enrollments SET status = 'inactive' WHERE course_id = ?1", { course });
    // The enrolment row is still there and only its status changed, so looking for a row without
    // reading its status would let the pupil in.
    auto left = portal.get("/api/web/student/lectures?course_id=" + course, cookies["student"]);
    EXPECT_EQ(error_of(left), "You are not enrolled in this course");
    auto elsewhere = portal.get("/api/web/student/lectures?course_id=east-1", cookies["student"]);
    // The pupil is not enrolled in that course either; as for teachers, the school is checked
    // first.
    EXPECT_EQ(error_of(elsewhere), "Course not in your school");

    // A teacher with no school at all.
    portal.execute("DELETE FROM school_members WHERE user_id = 't2'");
    // The placeholder hash 'x' matches no password. Copying the seeded teacher's hash lets t2 sign
    // in with the demo password, and the id <> 't2' condition keeps the subquery from picking t2's
    // own placeholder.
    portal.execute("UPDATE users SET password_hash = (SELECT password_hash FROM users WHERE role = 'teacher' "
                   "AND id <> 't2') WHERE id = 't2'");
    auto lonely = fixtures::cookie_of(portal.login("t2@example.org", db::demo_accounts()[1].password));
    auto r = portal.get("/api/web/teacher/courses", lonely);
    // The session and the role are both good, so this is a 400 and not a refusal by the gate.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "No school membership found for this user");
    auto general = portal.post("/api/web/teacher/announcements", R"({"title":"Hi","body":""})", lonely);
    // This teacher lacks a school as well, yet the answer names the missing course: for a teacher
    // that is checked before the school is needed.
    EXPECT_EQ(error_of(general), "Course is required");
}

TEST(PortalRoutes, BodiesAndQueriesAreRefusedBeforeTheSession)
{
    fixtures::Portal portal;
    struct Case {
        char const* why;
        char const* method;
        char const* target;
        // Without a value no Content-Type header is sent at all, which is a case of its own.
        std::optional<std::string> content_type;
        std::string body;
        int status;
        std::string text;
    };
    // Two stages of reading with their own status: text that is not valid JSON gets this prefix
    // and 400, while valid JSON that does not fit the expected fields gets the next one and 422.
    std::string const parse = "Failed to parse the request body as JSON: ";
    std::string const fit = "Failed to deserialize the JSON body into the target type: ";
    // The column is that of the last character read, counted from 1. The malformed body is 17
    // characters long and ends at its colon, so 17; the second value is noticed at its opening
    // brace, 30; the wrong kind at the closing quote of "9", 50; an empty body gives 0. The type
    // is checked before the body, so an incomplete {} without a content type gets 415 and not 422.
    // A type ending in +json counts as JSON, and an array is read as the fields in order.
    Case const cases[] = {
        { "not JSON by its type", "POST", "/api/web/admin/settings", "text/plain", "{}", 415,
          "Expected request with `Content-Type: application/json`" },
        { "no content type", "POST", "/api/web/login", std::nullopt, "{}", 415,
          "Expected request with `Content-Type: application/json`" },
        { "empty body", "POST", "/api/web/admin/settings", "application/json", "", 400,
          parse + "EOF while parsing a value at line 1 column 0" },
        { "malformed", "POST", "/api/web/teacher/grade", "application/json", "{\"assignment_id\":", 400,
          parse + "EOF while parsing a value at line 1 column 17" },
        { "second value", "POST", "/api/web/login", "application/json",
          R"({"email":"a","password":"b"} {})", 400, parse + "trailing characters at line 1 column 30" },
        { "missing field", "POST", "/api/web/teacher/materials", "application/json", R"({"course_id":"c"})", 422,
          fit + "missing field `title` at line 1 column 17" },
        { "wrong kind with its path", "POST", "/api/web/teacher/grade", "application/vnd.api+json",
          R"({"assignment_id":"a","student_id":"s","points":"9"})", 422,
          fit + "points: invalid type: string \"9\", expected f64 at line 1 column 50" },
        { "duplicate field", "POST", "/api/web/student/lab-complete", "application/json",
          R"({"material_id":"a","material_id":"b"})", 422, fit + "duplicate field `material_id` at line 1 column 32" },
        { "array too short", "POST", "/api/web/admin/enrollments", "application/json", "[\"c\"]", 422,
          fit + "invalid length 1, expected struct EnrollStudentInput with 2 elements at line 1 column 5" },
        { "no course id", "GET", "/api/web/teacher/gradebook", std::nullopt, "", 400,
          "Failed to deserialize query string: missing field `course_id`" },
        { "course id twice", "GET", "/api/web/student/lectures?course_id=a&course_id=b", std::nullopt, "", 400,
          "Failed to deserialize query string: duplicate field `course_id`" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<http::Header> headers;
        if (c.content_type)
            headers.push_back({ "Content-Type", *c.content_type });
        // Sent with fetch because portal.post would add the JSON content type itself. No case
        // carries a cookie, so an answer other than 401 proves that the input was read before the
        // session was checked.
        auto r = test::fetch(portal.port(), c.method, c.target, headers, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.text);
        // Plain text sets these refusals apart from those of the gate and the course rules, which
        // are JSON objects with an "error" member.
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // A body that reads, with no session, reaches the gate.
    auto gate = portal.post("/api/web/admin/settings", "{}");
    // An empty object is enough for this route to read, so no settings field is required at this
    // stage.
    EXPECT_EQ(gate.status, 401);
}

TEST(PortalRoutes, TeacherPostsListsAndDeletesAnAnnouncement)
{
    fixtures::Portal portal;
    auto course = portal.course_id("Introduction to Science");
    auto cookies = portal.sign_in_all({ "teacher", "admin" });
    auto teacher = cookies["teacher"];

    auto posted = portal.post("/api/web/teacher/announcements",
        nlohmann::json { { "course_id", course }, { "title", "  Field trip " }, { "body", " Bring boots.\n" } }.dump(),
        teacher);
    // The rest of the test works on this row, so a failure ends it here.
    ASSERT_EQ(posted.status, 200) << posted.body;
    auto stored = json_of(posted);
    // Stored trimmed at both ends, spaces and the newline alike: "  Field trip " becomes "Field
    // trip" and " Bring boots.\n" becomes "Bring boots."
    EXPECT_EQ(stored["title"], "Field trip");
    EXPECT_EQ(stored["body"], "Bring boots.");
    EXPECT_EQ(stored["course_id"], course);
    // The request names no author; it is taken from the session.
    EXPECT_EQ(stored["author_id"], portal.user_id(db::demo_accounts()[1].email));

    // The list is the course's, and the desktop's core reads the same row.
    auto listed = json_of(portal.get("/api/web/teacher/announcements?course_id=" + course, teacher));
    ASSERT_EQ(listed.size(), 1u);
    // Compares the whole object, so posting and listing must describe an announcement with the
    // same fields and values.
    EXPECT_EQ(listed[0], stored);
    {
        // The inner scope lets go of the lock before the next post. That write would otherwise
        // wait for a lock this thread holds while this thread waits for its answer.
        auto g = portal.db().lock().value();
        auto rows = query_course_announcements(g.conn(), course).value();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id, stored["id"]);
    }

    // Refusals on the way.
    auto blank = portal.post("/api/web/teacher/announcements",
        nlohmann::json { { "course_id", course }, { "title", "   " }, { "body", "" } }.dump(), teacher);
    // Three spaces trim to nothing, so the check has to come after the trimming.
    EXPECT_EQ(error_of(blank), "Title is required");
    auto no_course = portal.post("/api/web/teacher/announcements", R"({"title":"All","body":""})", teacher);
    EXPECT_EQ(error_of(no_course), "Course is required");

    // A general one by the administrator: the teacher may not delete it.
    auto general = portal.post("/api/web/teacher/announcements", R"({"course_id":null,"title":"All","body":""})",
        cookies["admin"]);
    ASSERT_EQ(general.status, 200) << general.body;
    // A null course_id makes the announcement a general one. The administrator may post it, while
    // the teacher just above was told to name a course.
    EXPECT_TRUE(json_of(general)["course_id"].is_null());
    auto general_id = json_of(general)["id"].get<std::string>();
    auto refused = portal.post("/api/web/teacher/announcements/delete",
        nlohmann::json { { "id", general_id } }.dump(), teacher);
    EXPECT_EQ(error_of(refused), "Cannot delete this announcement");

    auto id = stored["id"].get<std::string>();
    auto deleted = portal.post("/api/web/teacher/announcements/delete", nlohmann::json { { "id", id } }.dump(), teacher);
    EXPECT_EQ(deleted.status, 200);
    // Success has an empty body, so json_of must not be used on this answer.
    EXPECT_EQ(deleted.body, "");
    auto again = portal.post("/api/web/teacher/announcements/delete", nlohmann::json { { "id", id } }.dump(), teacher);
    // Deleting twice is not quietly accepted: the second call finds no row and says so.
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(error_of(again), "Announcement not found");
    auto remaining = json_of(portal.get("/api/web/teacher/announcements?course_id=" + course, teacher));
    ASSERT_EQ(remaining.size(), 1u);
    // Shows two things at once: the refused delete left the general announcement in place, and a
    // course's list includes general announcements besides its own.
    EXPECT_EQ(remaining[0]["id"], general_id);
}

TEST(PortalRoutes, ReadsGoBesideTheLockAndSeeTheLastCommit)
{
    fixtures::Portal portal;
    // Signed in and looked up before the lock is taken below, because course_id locks the database
    // itself.
    auto teacher = portal.sign_in("teacher");
    auto course = portal.course_id("Introduction to Science");
    // A command holds the lock in the middle of a change.
    auto held = portal.db().lock();
    ASSERT_TRUE(held.ok()) << held.error();
    // The transaction stays open during the reads below, so the new title exists but is not
    // committed.
    ASSERT_TRUE(held->conn().exec_batch("BEGIN; UPDATE courses SET title = 'Pending' WHERE title = 'Introduction to Science';").ok());

    // The first element is made a std::string so that all three have one type, which the braced
    // list needs; the other two already are strings through the +.
    for (auto const& target : { std::string("/api/web/teacher/courses"), "/api/web/teacher/gradebook?course_id=" + course,
             "/api/web/teacher/announcements?course_id=" + course }) {
        SCOPED_TRACE(target);
        auto r = portal.get(target, teacher);
        // This thread keeps the lock until after the loop, so a read that needed it could not be
        // answered here.
        EXPECT_EQ(r.status, 200) << r.body;
        // The uncommitted title must not show; the reads see the database as last committed.
        EXPECT_EQ(r.body.find("Pending"), std::string::npos);
    }
    // A write waits for the lock, and is done once it is let go.
    auto posted = std::async(std::launch::async, [&] {
        // Posted from another thread because the call returns only with the answer, and this
        // thread still has to let go of the lock the write needs.
        return portal.post("/api/web/teacher/announcements",
            nlohmann::json { { "course_id", course }, { "title", "After" }, { "body", "" } }.dump(), teacher);
    });
    // Undone before the lock is released, so that the next holder does not get a connection with
    // this transaction still open.
    ASSERT_TRUE(held->conn().exec_batch("ROLLBACK").ok());
    held->unlock();
    // get() waits for the answer, so the read that follows starts after the write is done and must
    // find it.
    EXPECT_EQ(posted.get().status, 200);
    auto listed = portal.get("/api/web/teacher/announcements?course_id=" + course, teacher);
    EXPECT_NE(listed.body.find("After"), std::string::npos);
}
