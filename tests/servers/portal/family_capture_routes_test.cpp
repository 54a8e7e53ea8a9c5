// The pupil's and parent's routes and the note-capture routes on loopback:
// who may call each, what each reads of the seeded school, the capture
// session's road from opening to attaching, and the bounds of a pad's save.
#include "db/schema.h"
#include "servers/portal/portal_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace hv;

namespace {

// Drives the portal over real HTTP requests and compares status, body and stored state. Each test
// builds its own seeded portal, signs in the roles it needs and, where the seed is not enough,
// writes rows straight into the database before asking the routes. The helpers here turn an answer
// into JSON or into its error text. They suit JSON answers only: parse throws on plain text, so
// the tests compare such bodies directly. The capture tests walk one session through its states,
// so the order of their requests matters.
nlohmann::json json_of(test::ClientResponse const& r)
{
    return nlohmann::json::parse(r.body);
}

// Gives an empty string when the object has no "error" member, so a success answer fails a
// comparison with a message instead of throwing. An answer that is a JSON array would throw.
std::string error_of(test::ClientResponse const& r)
{
    return json_of(r).value("error", "");
}

// Takes the first demo account with the role. A role without an account gives an empty address,
// which shows up only later, where the caller looks the user up.
std::string email_of(char const* role)
{
    for (auto const& a : db::demo_accounts()) {
        if (a.role == role)
            return a.email;
    }
    return {};
}

// A preview in the form the save route accepts. The two literals are joined at compile time, so
// the value has no break in it and can be compared whole with what the route returns.
std::string const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk"
                        "YPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

} // namespace

// Asks every route with every cookie, 3 routes by 5 callers, so 15 requests. Three of them pass;
// the administrator has no way round the role check and gets 403 like the others.
TEST(PortalFamilyRoutes, EachIsForItsOwnRole)
{
    fixtures::Portal portal;
    auto cookies = portal.sign_in_all({ "admin", "teacher", "student", "parent" });
    // This caller does send a session cookie, but one that no sign-in handed out, so the 401
    // covers an unknown session and not just an absent header.
    cookies["nobody"] = "halvorn_web_session=00000000-0000-4000-8000-000000000000";
    struct Route {
        char const* target;
        char const* role;
    };
    Route const routes[] = {
        { "/api/web/student/dashboard", "student" },
        { "/api/web/parent/dashboard", "parent" },
        { "/api/web/parent/grades", "parent" },
    };
    for (auto const& route : routes) {
        for (auto const& [role, cookie] : cookies) {
            SCOPED_TRACE(std::string(route.target) + " as " + role);
            auto r = portal.get(route.target, cookie);
            if (role == "nobody") {
                EXPECT_EQ(r.status, 401);
                EXPECT_EQ(error_of(r), "Not logged in");
            } else if (role == route.role) {
                EXPECT_EQ(r.status, 200) << r.body;
            } else {
                EXPECT_EQ(r.status, 403);
                EXPECT_EQ(error_of(r), "Access denied");
            }
        }
    }
}

TEST(PortalFamilyRoutes, PupilSeesTheCoursesOfTheirFirstSchool)
{
    fixtures::Portal portal;
    auto pupil = portal.sign_in("student");
    // Taken from the seeded account, because the statements below change the memberships of this
    // same signed-in pupil.
    auto pupil_id = portal.user_id(email_of("student"));

    auto dashboard = json_of(portal.get("/api/web/student/dashboard", pupil));
    ASSERT_EQ(dashboard["courses"].size(), 1u);
    EXPECT_EQ(dashboard["courses"][0]["code"], "SCI-101");
    EXPECT_EQ(dashboard["courses"][0]["teacher_name"], "Demo Teacher");
    // The seeded course has no average for the pupil yet, and that is null, not 0.
    EXPECT_TRUE(dashboard["courses"][0]["average_percent"].is_null());
    ASSERT_EQ(dashboard["upcoming"].size(), 1u);
    EXPECT_EQ(dashboard["upcoming"][0]["title"], "Lab Report 1");

    // A school whose name sorts first, case-insensitively, takes over, and
    // it has no course of the pupil's.
    portal.execute("INSERT INTO schools (id, name, code, created_at) VALUES ('s-a', 'aardvark school', 'AA', "
                   "'2026-01-01')");
    // Byte order puts a small "a" (97) after every capital (65 to 90), so against a capitalised
    // name only a comparison that ignores case puts this school first.
    portal.execute("INSERT INTO school_members (id, school_id, user_id, created_at) VALUES ('m-a', 's-a', ?1, "
                   "'2026-01-01')",
        { pupil_id });
    // The pupil's enrolment is untouched, yet the lists are empty: the dashboard shows one
    // school's courses and does not merge those of all memberships.
    EXPECT_EQ(portal.get("/api/web/student/dashboard", pupil).body, R"({"courses":[],"upcoming":[]})");

    // Removes the seeded membership together with the one added above. The session stays valid, so
    // the answer is a 400 about the school and not a 401.
    portal.execute("DELETE FROM school_members WHERE user_id = ?1", { pupil_id });
    auto none = portal.get("/api/web/student/dashboard", pupil);
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(error_of(none), "No school membership found for this user");
}

// Builds rows that must be left out beside rows that must be listed, then checks the grade list,
// its order and the dashboard against them. The parent signs in before their membership is
// deleted.
TEST(PortalFamilyRoutes, ParentSeesTheirLinkedChildrenOnly)
{
    fixtures::Portal portal;
    auto parent = portal.sign_in("parent");
    auto parent_id = portal.user_id(email_of("parent"));
    auto child = portal.user_id(email_of("student"));
    auto course = portal.course_id("Introduction to Science");
    // The parent belongs to no school at all: their routes use none.
    portal.execute("DELETE FROM school_members WHERE user_id = ?1", { parent_id });
    // A second child with an inactive enrolment, and another pupil with
    // grades whom the parent is not linked to.
    portal.execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) VALUES "
                   "('kid2', 'kid2@test', 'Second Kid', 'student', 'x', '2026-01-01', '2026-01-01'), "
                   "('other', 'other@test', 'Not Theirs', 'student', 'x', '2026-01-01', '2026-01-01')");
    portal.execute("INSERT INTO parent_links (id, parent_id, student_id, created_at) VALUES ('l2', ?1, 'kid2', "
                   "'2026-01-01')",
        { parent_id });
    // The two pupils fail for different reasons: kid2 is linked but not active in the course,
    // while the other is active but not linked.
    portal.execute("INSERT INTO enrollments (id, course_id, student_id, status, enrolled_at) VALUES "
                   "('e2', ?1, 'kid2', 'inactive', '2026-01-01'), ('e3', ?1, 'other', 'active', '2026-01-01')",
        { course });
    // Assignments: one graded 0 (listed), one graded without points (left
    // out), two graded at the same time (by title), one without a time (last).
    portal.execute("INSERT INTO assignments (id, course_id, title, max_points, created_at) VALUES "
                   "('a-zero', ?1, 'Zero', 10, '2026-01-01'), ('a-null', ?1, 'Unscored', 10, '2026-01-01'), "
                   "('a-b', ?1, 'Beta', 20, '2026-01-01'), ('a-a', ?1, 'Alpha', 20, '2026-01-01'), "
                   "('a-late', ?1, 'Undated', 10, '2026-01-01')",
        { course });
    // The rows left out have times that would place them among the listed ones: g2 of 5 February
    // and g6 and g7 of 9 February would all come right after the grade of 10 February. The text in
    // g3 is no JSON and must not make the whole answer fail.
    portal.execute("INSERT INTO grades (id, assignment_id, student_id, points, feedback, graded_at, "
                   "rubric_scores_json) VALUES "
                   "('g1', 'a-zero', ?1, 0, 'Try again', '2026-02-01T00:00:00+00:00', NULL), "
                   "('g2', 'a-null', ?1, NULL, NULL, '2026-02-05T00:00:00+00:00', NULL), "
                   "('g3', 'a-b', ?1, 15, NULL, '2026-02-03T00:00:00+00:00', 'not json'), "
                   "('g4', 'a-a', ?1, 18, NULL, '2026-02-03T00:00:00+00:00', NULL), "
                   "('g5', 'a-late', ?1, 7, NULL, NULL, NULL), "
                   "('g6', 'a-zero', 'other', 9, NULL, '2026-02-09T00:00:00+00:00', NULL), "
                   "('g7', 'a-zero', 'kid2', 9, NULL, '2026-02-09T00:00:00+00:00', NULL)",
        { child });
    // The seeded assignment with its rubric: only the criterion that exists
    // is listed.
    portal.execute("INSERT INTO grades (id, assignment_id, student_id, points, graded_at, rubric_scores_json) "
                   "SELECT 'g8', id, ?1, 40, '2026-02-10T00:00:00+00:00', "
                   "'[{\"criterion_id\":\"gone\",\"points\":1},{\"criterion_id\":\"crit-2\",\"points\":40}]' "
                   "FROM assignments WHERE title = 'Lab Report 1'",
        { child });

    auto grades = json_of(portal.get("/api/web/parent/grades", parent));
    std::vector<std::string> titles;
    for (auto const& g : grades) {
        EXPECT_EQ(g["student_id"], child);
        EXPECT_EQ(g["student_name"], "Demo Student");
        titles.push_back(g["assignment_title"]);
    }
    // Newest first: 10 February, then Alpha and Beta of 3 February by title, then Zero of 1
    // February, and the grade without a time last. The indexes used below rely on this order.
    EXPECT_EQ(titles, (std::vector<std::string> { "Lab Report 1", "Alpha", "Beta", "Zero", "Undated" }));
    // Compared as parsed JSON, so neither the order of the keys nor 40 against 40.0 matters. The
    // score for "gone" has no criterion in the rubric and is dropped.
    EXPECT_EQ(grades[0]["rubric_scores"],
        nlohmann::json::parse(R"([{"criterion_id":"crit-2","name":"Analysis","max_points":50.0,"points":40.0}])"));
    // Index 2 is Beta, whose stored scores cannot be parsed: the grade is still listed, with null
    // scores.
    EXPECT_TRUE(grades[2]["rubric_scores"].is_null());
    // Index 3 is Zero. Zero points are a real grade and must not be taken for missing points,
    // which would drop the row.
    EXPECT_EQ(grades[3]["points"], 0.0);
    EXPECT_EQ(grades[3]["feedback"], "Try again");

    auto dashboard = json_of(portal.get("/api/web/parent/dashboard", parent));
    ASSERT_EQ(dashboard.size(), 2u);
    // Children are looked up by id, so the test does not depend on the order of the dashboard. The
    // check against end() must come before the iterator is used.
    auto first = std::find_if(dashboard.begin(), dashboard.end(), [&](auto const& c) { return c["student_id"] == child; });
    ASSERT_NE(first, dashboard.end());
    ASSERT_EQ((*first)["courses"].size(), 1u);
    EXPECT_EQ((*first)["courses"][0]["course_title"], "Introduction to Science");
    // The seeded assignment and the five inserted above make 6; the one graded without points
    // counts here although the grade list leaves it out.
    EXPECT_EQ((*first)["courses"][0]["assignment_count"], 6);
    auto second = std::find_if(dashboard.begin(), dashboard.end(), [](auto const& c) { return c["student_id"] == "kid2"; });
    ASSERT_NE(second, dashboard.end());
    // A linked child without an active enrolment stays on the dashboard with an empty array, not
    // null and not a missing entry.
    EXPECT_EQ((*second)["courses"], nlohmann::json::array());

    // A parent without links.
    portal.execute("DELETE FROM parent_links WHERE parent_id = ?1", { parent_id });
    EXPECT_EQ(portal.get("/api/web/parent/dashboard", parent).body, "[]");
    EXPECT_EQ(portal.get("/api/web/parent/grades", parent).body, "[]");
}

// Follows a session from opening through saves to attaching, with the refusals tried at each
// stage. Refused requests come before the one that passes, so that they also show the session is
// left usable.
TEST(PortalCaptureRoutes, OpenDrawAndAttach)
{
    fixtures::Portal portal;
    auto cookies = portal.sign_in_all({ "teacher", "student", "admin" });
    auto teacher = cookies["teacher"];
    auto course = portal.course_id("Introduction to Science");
    // All three arguments are strings, so a swapped title and course would still compile. An empty
    // cookie stands for a caller who is not signed in.
    auto open = [&](std::string const& title, std::string const& course_id, std::string const& cookie) {
        return portal.post("/api/web/teacher/capture-session",
            nlohmann::json { { "course_id", course_id }, { "title", title } }.dump(), cookie);
    };

    struct Refusal {
        char const* why;
        // Holds the finished answer, not a request: all five are sent while the array is being
        // built, before the loop checks the first.
        test::ClientResponse answer;
        int status;
        char const* message;
    };
    Refusal const refusals[] = {
        { "blank title", open("   ", course, teacher), 400, "Title is required" },
        { "unknown course", open("Notes", "nope", teacher), 400, "Course not found" },
        { "a pupil", open("Notes", course, cookies["student"]), 403, "Access denied" },
        { "nobody", open("Notes", course, ""), 401, "Not logged in" },
        { "the administrator outside their first school", open("Notes", course, cookies["admin"]), 400,
          "Course not in your school" },
    };
    for (auto const& r : refusals) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(r.answer.status, r.status);
        EXPECT_EQ(error_of(r.answer), r.message);
    }

    auto opened = open("  Cells  ", course, teacher);
    ASSERT_EQ(opened.status, 200) << opened.body;
    auto session = json_of(opened);
    auto id = session["id"].get<std::string>();
    // The blanks around the title are trimmed before it is stored, and attaching later falls back
    // on this trimmed form.
    EXPECT_EQ(session["title"], "Cells");
    EXPECT_EQ(session["ink_json"], "[]");
    EXPECT_EQ(session["status"], "open");
    EXPECT_EQ(session["pad_url"], "http://127.0.0.1:8766/notes/pad?session=" + id);
    // An exact time can be expected because the portal runs on the fixture's clock. The expiry
    // test below tries the span of two hours.
    EXPECT_EQ(session["expires_at"], "2026-03-02T11:00:00+00:00");

    // The pad needs no cookie; the path names the session, not the body.
    auto path = "/api/web/capture/" + id;
    // The body names another session on purpose: the save must still land in the one from the
    // path, which the read after it confirms.
    auto saved = portal.post(path,
        nlohmann::json { { "session_id", "someone-else" }, { "ink_json", R"([{"color":"#111827"}])" },
            { "preview_data_url", png } }.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(json_of(saved)["preview_data_url"], png);
    auto read = json_of(portal.get(path));
    // The ink is a string that holds JSON, so it is compared as text and must come back unchanged.
    EXPECT_EQ(read["ink_json"], R"([{"color":"#111827"}])");
    // Without a preview the stored one is cleared.
    auto bare = portal.post(path, nlohmann::json { { "session_id", id }, { "ink_json", "[]" } }.dump());
    EXPECT_TRUE(json_of(bare)["preview_data_url"].is_null());
    auto unknown = portal.get("/api/web/capture/nope");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(error_of(unknown), "Capture session not found");
    // An id that is no text is refused before any handler, as plain text.
    for (auto const& target : { "/api/web/capture/%FF%FE", "/api/web/teacher/capture/%C0%AF/attach" }) {
        SCOPED_TRACE(target);
        // Attaching is a POST and reading a GET, so each target gets its proper method and only
        // the id is left to refuse. FF and FE never occur in UTF-8, and C0 AF is an overlong form
        // of a slash.
        auto invalid = std::string(target).ends_with("attach") ? portal.post(target, "{}", teacher) : portal.get(target);
        EXPECT_EQ(invalid.status, 400);
        EXPECT_EQ(invalid.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_TRUE(invalid.body.starts_with("Invalid URL: ")) << invalid.body;
    }

    // Attaching is the staff's and needs access to the session's course.
    auto attach = [&](std::string const& session_id, std::string const& body, std::string const& cookie) {
        return portal.post("/api/web/teacher/capture/" + session_id + "/attach", body, cookie);
    };
    EXPECT_EQ(attach(id, "{}", cookies["student"]).status, 403);
    EXPECT_EQ(attach(id, "{}", "").status, 401);
    EXPECT_EQ(error_of(attach(id, "{}", cookies["admin"])), "Course not in your school");
    EXPECT_EQ(error_of(attach("nope", "{}", teacher)), "Capture session not found");
    // A title of blanks counts as none given, so the material takes the session's title, "Cells".
    auto attached = attach(id, R"({"title":"   "})", teacher);
    ASSERT_EQ(attached.status, 200) << attached.body;
    auto material = json_of(attached);
    EXPECT_EQ(material["title"], "Cells");
    EXPECT_EQ(material["kind"], "handwriting");
    EXPECT_EQ(material["course_id"], course);
    // Attaching changes the session's state, which is what makes the second attach and the late
    // save below fail, each with its own message.
    EXPECT_EQ(json_of(portal.get(path))["status"], "attached");
    EXPECT_EQ(error_of(attach(id, "{}", teacher)), "Capture session is not open");
    auto late = portal.post(path, nlohmann::json { { "session_id", id }, { "ink_json", "[]" } }.dump());
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(error_of(late), "Capture session is no longer open");

    // A given title wins over the session's (the material's own rule trims it).
    auto other = json_of(open("Second", course, teacher))["id"].get<std::string>();
    EXPECT_EQ(json_of(attach(other, R"({"title":" Diagrams "})", teacher))["title"], "Diagrams");
}

// Moves the clock to the last moment that counts and then one second past it. The saves must run
// in this order, because the first late one changes the state that the next one meets.
TEST(PortalCaptureRoutes, ExpiresOnTheFirstLateSave)
{
    fixtures::Portal portal;
    auto teacher = portal.sign_in("teacher");
    auto course = portal.course_id("Introduction to Science");
    auto id = json_of(portal.post("/api/web/teacher/capture-session",
                          nlohmann::json { { "course_id", course }, { "title", "Notes" } }.dump(), teacher))["id"]
                  .get<std::string>();
    auto path = "/api/web/capture/" + id;
    auto save = [&] { return portal.post(path, nlohmann::json { { "session_id", id }, { "ink_json", "[1]" } }.dump()); };

    portal.clock().advance(std::chrono::hours(2));
    // This save stores "[1]", the ink that the read after expiry must still find.
    EXPECT_EQ(save().status, 200) << "the expiry time itself still counts";
    portal.clock().advance(std::chrono::seconds(1));
    // The late save is refused for its time and marks the session as expired. The same save sent
    // again is refused for that state, hence the different message at the end.
    EXPECT_EQ(error_of(save()), "Capture session expired");
    auto read = portal.get(path);
    // An expired session can still be read; only saving has ended.
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(json_of(read)["status"], "expired");
    EXPECT_EQ(json_of(read)["ink_json"], "[1]");
    EXPECT_EQ(error_of(save()), "Capture session is no longer open");
}

TEST(PortalCaptureRoutes, SavesAreBoundedAndReadBeforeAnything)
{
    fixtures::Portal portal;
    auto teacher = portal.sign_in("teacher");
    auto course = portal.course_id("Introduction to Science");
    auto id = json_of(portal.post("/api/web/teacher/capture-session",
                          nlohmann::json { { "course_id", course }, { "title", "Notes" } }.dump(), teacher))["id"]
                  .get<std::string>();
    auto path = "/api/web/capture/" + id;

    // A body past the route's limit is refused before it is read whole.
    std::string huge = nlohmann::json { { "session_id", id }, { "ink_json", std::string(2u << 20, 'x') } }.dump();
    // The ink alone is 2 x 1,048,576 = 2,097,152 characters, so the JSON around it takes the body
    // past 2 MiB.
    auto over = portal.post(path, huge);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
    // A preview that is no PNG image is refused by the core.
    auto not_png = portal.post(path,
        nlohmann::json { { "session_id", id }, { "ink_json", "[]" }, { "preview_data_url", "javascript:alert(1)" } }
            .dump());
    EXPECT_EQ(not_png.status, 400);
    EXPECT_EQ(error_of(not_png), "Preview must be a PNG data URL");
    // Still the ink of a new session, so nothing of the oversized body was stored.
    EXPECT_EQ(json_of(portal.get(path))["ink_json"], "[]");

    // Bodies are refused before the session check, in plain text.
    auto missing = portal.post(path, R"({"ink_json":"[]"})");
    // The session_id is required in the body even though the path decides which session is saved.
    EXPECT_EQ(missing.status, 422);
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
    // Sent without a cookie and without a course_id: the 422 instead of a 401 shows that the body
    // is judged before the caller.
    auto teacher_route = portal.post("/api/web/teacher/capture-session", R"({"title":"x"})");
    EXPECT_EQ(teacher_route.status, 422);
    EXPECT_EQ(portal.get("/api/web/capture/" + id + "/x").status, 404);
    // The path exists but not for this method, hence 405 where the unknown path above gives 404.
    EXPECT_EQ(test::fetch(portal.port(), "DELETE", path, {}).status, 405);
}
