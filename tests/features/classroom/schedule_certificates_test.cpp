// The timetable and certificates through the dispatcher, and the certificate
// page against its golden file.
#include "features/classroom/certificates.h"
#include "features/classroom/schedule.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "features/classroom/classroom_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Checks the timetable and certificate commands through the dispatcher, and certificate_html both
// directly and by way of the replies that embed it. Tests seed courses and users, sign someone in,
// call commands with the argument builders, then compare replies or count rows. Slots and
// certificates of a second school are inserted by SQL, and must stay out of the lists and survive
// deletion attempts. The page itself is compared with a stored file, so a change to its markup
// needs that file changed as well.
std::string golden(std::string const& name)
{
    // Binary mode leaves line endings untouched, so the comparison is byte for byte. A file that
    // cannot be opened does not throw; it yields an empty string, and the test then fails as a
    // mismatch.
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `day` is json rather than int so that a test can send a value of the wrong type, such as 1.5.
json slot_args(std::string const& course, json day, std::string const& start, std::string const& end,
    json room = nullptr, json title = nullptr)
{
    json input { { "course_id", course }, { "day_of_week", day }, { "start_time", start }, { "end_time", end } };
    // A null argument leaves the key out altogether instead of sending null, so the defaults
    // exercise a request where the field is absent.
    if (!room.is_null())
        input["room"] = room;
    if (!title.is_null())
        input["title"] = title;
    return { { "input", input } };
}

// Reduces a slot to day, start and course, for example "2 9:30 Maths", which is enough to check
// sorting without knowing the generated ids.
std::vector<std::string> slots_seen(json const& list)
{
    std::vector<std::string> out;
    for (auto const& s : list)
        out.push_back(std::to_string(s["day_of_week"].get<int>()) + " " + s["start_time"].get<std::string>() + " "
            + s["course_title"].get<std::string>());
    return out;
}

json issue_args(std::string const& course, std::string const& student)
{
    return { { "input", { { "course_id", course }, { "student_id", student } } } };
}

} // namespace

TEST(Timetable, SlotValidation)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto far = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    struct Case {
        char const* why;
        json args;
        char const* message;
    };
    // The rows also fix the order of the checks: day -1 with blank times reports the day, so the
    // range check comes before the one on times. The fractional day fails earlier still, while the
    // arguments are decoded.
    Case const refusals[] = {
        { "day 7", slot_args(maths, 7, "09:00", "10:00"), "day_of_week must be 0 (Mon) through 6 (Sun)" },
        { "day -1, times blank too", slot_args(maths, -1, " ", ""), "day_of_week must be 0 (Mon) through 6 (Sun)" },
        { "blank start", slot_args(maths, 0, "  ", "10:00"), "Start and end times are required" },
        { "blank end", slot_args(maths, 0, "09:00", "\t"), "Start and end times are required" },
        { "unknown course", slot_args("nope", 0, "09:00", "10:00"), "Course not found" },
        { "another school's course", slot_args(far, 0, "09:00", "10:00"), "Course not found" },
        { "fractional day", slot_args(maths, 1.5, "09:00", "10:00"),
            "invalid args `input` for command `create_schedule_slot`: invalid type: floating point `1.5`, expected i64" },
    };
    for (auto const& c : refusals) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(app.call("create_schedule_slot", c.args).error(), c.message);
    }
    // None of the refusals may leave a row behind. The count is limited to this course, so slots
    // of other courses cannot disturb it.
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM schedule_slots WHERE course_id = ?1", { maths }), "0");

    // Times are text: trimmed, never parsed or compared.
    auto odd = app.call_text("create_schedule_slot", slot_args(maths, 6, "  14:00 ", "lunch", "", nullptr));
    ASSERT_TRUE(odd.ok()) << odd.error();
    auto id = json::parse(*odd)["id"].get<std::string>();
    // Compared as text, which fixes the order of the keys as well as their values; the id is cut
    // out of the reply because it is generated.
    EXPECT_EQ(*odd, R"({"id":")" + id + R"(","course_id":")" + maths
            + R"(","course_title":"Maths","course_code":"C-Maths","day_of_week":6,"start_time":"14:00",)"
              R"("end_time":"lunch","room":"","title":null})");
    // The end lies before the start and is still accepted, in line with times being plain text.
    auto monday = app.call("create_schedule_slot", slot_args(maths, 0, "09:00", "08:00", nullptr, "Early"));
    ASSERT_TRUE(monday.ok()) << monday.error();
    EXPECT_TRUE((*monday)["room"].is_null());
    EXPECT_EQ((*monday)["title"], "Early");
    // Monday's slot was created second but is day 0, so it comes ahead of the day 6 slot.
    EXPECT_EQ(app.call("list_schedule", { { "courseId", maths } }).value(), json::array({ *monday, json::parse(*odd) }));
}

TEST(Timetable, OrderAndOverlapsAsText)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto art = fixtures::add_course(app, "Art");
    auto far = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    // The unfiltered lists below are compared whole, so slots already present have to go first.
    fixtures::exec(app, "DELETE FROM schedule_slots");
    fixtures::act_as_admin_of_main(app);
    // Created out of sorted order, so the expected sequence can only come from the query. The two
    // slots at 10:00 on day 2 also come back with Art first, although Maths was created first.
    for (auto const& args : { slot_args(maths, 2, "10:00", "11:00"), slot_args(maths, 2, "9:30", "10:30"),
             slot_args(art, 2, "10:00", "10:45"), slot_args(maths, 0, "13:00", "14:00"),
             slot_args(art, 0, "13:30", "14:30") })
        ASSERT_TRUE(app.call("create_schedule_slot", args).ok());
    // Day 0 at 08:00 would sort ahead of the other slots, so a leak from the other school would
    // show up as the first entry.
    fixtures::exec(app, "INSERT INTO schedule_slots (id, course_id, day_of_week, start_time, end_time, created_at) "
                        "VALUES ('far', ?1, 0, '08:00', '09:00', '2026-01-01')",
        { far });

    // Overlapping slots are all kept; "9:30" sorts after "10:00" as text.
    EXPECT_EQ(slots_seen(*app.call("list_schedule")),
        (std::vector<std::string> { "0 13:00 Maths", "0 13:30 Art", "2 10:00 Art", "2 10:00 Maths", "2 9:30 Maths" }));
    EXPECT_EQ(slots_seen(*app.call("list_schedule", { { "courseId", maths } })),
        (std::vector<std::string> { "0 13:00 Maths", "2 10:00 Maths", "2 9:30 Maths" }));
    EXPECT_EQ(app.call("list_schedule", { { "courseId", far } })->dump(), "[]");

    // Deleting an unknown slot and deleting another school's slot both answer null, just like a
    // real deletion. Only the row count afterwards tells that the foreign slot was left alone.
    EXPECT_TRUE(app.call("delete_schedule_slot", { { "slotId", "nope" } })->is_null());
    EXPECT_TRUE(app.call("delete_schedule_slot", { { "slotId", "far" } })->is_null());
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM schedule_slots WHERE id = 'far'"), "1");
    // This is the Maths slot on day 0 at 13:00; removing it takes the list from five to four.
    auto first = app.call("list_schedule")->at(0)["id"];
    EXPECT_TRUE(app.call("delete_schedule_slot", { { "slotId", first } })->is_null());
    EXPECT_EQ(app.call("list_schedule")->size(), 4u);
    // Two of the four remaining slots belong to Art and vanish from the list with their course,
    // leaving the two for Maths.
    fixtures::exec(app, "DELETE FROM courses WHERE id = ?1", { art });
    EXPECT_EQ(app.call("list_schedule")->size(), 2u);

    json const calls[] = {
        { "list_schedule", json::object() },
        { "create_schedule_slot", slot_args(maths, 1, "09:00", "10:00") },
        { "delete_schedule_slot", { { "slotId", first } } },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
}

TEST(Certificates, PageMatchesItsGoldenFile)
{
    // No app is needed, as the page depends on its three arguments alone. The apostrophe in the
    // title and the fraction of a second in the time make the stored file cover how both are
    // printed.
    EXPECT_EQ(hv::certificate_html("Ada Lovelace", "Maths: Year 9 (O'Neill)", "2026-03-02T09:00:00.123+00:00"),
        golden("certificate_page.html"));
}

TEST(Certificates, IssueRenewsTheOneRowAndAnswersItsId)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto teacher = fixtures::demo_user(app, "teacher");
    fixtures::act_as(app, teacher);

    // Any member of the school qualifies, pupil or not, enrolled or not.
    auto first = app.call("issue_certificate", issue_args(maths, teacher));
    ASSERT_TRUE(first.ok()) << first.error();
    auto teacher_name = fixtures::query_text(app, "SELECT name FROM users WHERE id = ?1", { teacher });
    EXPECT_EQ((*first)["student_name"], teacher_name);
    EXPECT_EQ((*first)["course_title"], "Maths");
    // The page in the reply has to be built from the same name, title and issue time that the
    // reply reports.
    EXPECT_EQ((*first)["html"], hv::certificate_html(teacher_name, "Maths", (*first)["issued_at"].get<std::string>()));

    auto again = app.call_text("issue_certificate", issue_args(maths, teacher));
    ASSERT_TRUE(again.ok());
    auto renewed = json::parse(*again);
    EXPECT_EQ(renewed["id"], (*first)["id"]);
    // Comparing as text works because the timestamps share one format with the largest unit first.
    // The comparison is strict, so a renewal must move the time forward.
    EXPECT_GT(renewed["issued_at"].get<std::string>(), (*first)["issued_at"].get<std::string>());
    json expected_keys = json::array({ "id", "course_id", "course_title", "student_id", "student_name", "issued_at", "html" });
    std::size_t at = 0;
    // Each search starts where the previous key was found, so a key that comes too early is missed
    // and fails the test. dump() adds the quotes, which keeps `"id":` from matching inside
    // `"course_id":`.
    for (auto const& key : expected_keys) {
        auto next = again->find(key.dump() + ":", at);
        ASSERT_NE(next, std::string::npos) << key;
        at = next;
    }
    // A null courseId means no filter. The single entry shows that issuing twice renewed one row
    // instead of adding a second.
    auto list = app.call("list_certificates", { { "courseId", nullptr } });
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0], renewed);
}

TEST(Certificates, RefusalsAndTheSchoolsOwnList)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto north = fixtures::add_school(app, "North");
    auto far = fixtures::add_course(app, "Far", north);
    auto pupil = fixtures::add_user(app, "Ada", "student");
    auto stranger = fixtures::add_user(app, "Zed", "student", north);
    // Gives North a certificate of its own, so the list checks below have something that must stay
    // hidden.
    fixtures::exec(app, "INSERT INTO certificates (id, course_id, student_id, issued_at) VALUES ('far', ?1, ?2, '2099')",
        { far, stranger });
    fixtures::act_as_admin_of_main(app);
    // The pairs are an unknown student, an unknown course, a foreign course and a foreign student.
    // One shared message covers them, so the caller cannot tell which half was wrong.
    for (auto const& [course, student] : { std::pair { maths, std::string("nope") }, std::pair { std::string("nope"), pupil },
             std::pair { far, pupil }, std::pair { maths, stranger } }) {
        SCOPED_TRACE(course + " " + student);
        EXPECT_EQ(app.call("issue_certificate", issue_args(course, student)).error(), "Course or student not found");
    }
    ASSERT_TRUE(app.call("issue_certificate", issue_args(maths, pupil)).ok());
    // Only the certificate just issued counts; the one from North stays out.
    EXPECT_EQ(app.call("list_certificates")->size(), 1u);
    EXPECT_EQ(app.call("list_certificates", { { "courseId", far } })->dump(), "[]");
    EXPECT_EQ(app.call("list_certificates", { { "courseId", "" } })->dump(), "[]");

    json const calls[] = {
        { "issue_certificate", issue_args(maths, pupil) },
        { "list_certificates", json::object() },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
}

TEST(Certificates, MarkupInEveryFieldComesOutInert)
{
    fixtures::TestApp app;
    // Used as pupil name, course title and issue time alike, so each place where the page prints
    // data is tested with tags and quotes.
    auto hostile = std::string(R"(<script>alert("x")</script>)");
    auto course = fixtures::add_course(app, hostile + " & \"more\"");
    auto pupil = fixtures::add_user(app, hostile, "student");
    // An imported backup can carry any issue time.
    fixtures::exec(app, "INSERT INTO certificates (id, course_id, student_id, issued_at) VALUES ('c', ?1, ?2, ?3)",
        { course, pupil, hostile });
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // The certificate was never issued through the command, so its page has to be rendered from
    // the stored row at listing time.
    auto list = app.call("list_certificates");
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 1u);
    auto html = (*list)[0]["html"].get<std::string>();
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("alert(\""), std::string::npos);
    auto inert = std::string("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;");
    // The exact text also rules out escaping twice, which would turn `&lt;` into `&amp;lt;`.
    EXPECT_NE(html.find("<h2>" + inert + "</h2>"), std::string::npos);
    EXPECT_NE(html.find("<h3>" + inert + " &amp; &quot;more&quot;</h3>"), std::string::npos);
    EXPECT_NE(html.find("<p>Issued on " + inert + "</p>"), std::string::npos);
    // The record itself keeps the data as stored.
    EXPECT_EQ((*list)[0]["student_name"], hostile);
    // Escaping belongs to the html field alone. Doing it on the plain fields too would hand
    // callers altered data.
    EXPECT_EQ((*list)[0]["issued_at"], hostile);
}
