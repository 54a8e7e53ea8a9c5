// Announcements through the dispatcher on a copy of the seeded database: the
// list's order, mix and limit, posting, and who may delete what.
#include "features/classroom/announcements.h"

#include "app/caller.h"
#include "base/uuid.h"
#include "features/classroom/classroom_fixtures.h"
#include "features/classroom/records.h"
#include "fixtures/analytics_builders.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/numbered.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

#include <cstdio>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// An announcement written straight to the table, at a chosen time.
std::string add_announcement(fixtures::TestApp& app, hv::db::Value course, std::string const& title,
    std::string const& created_at, hv::db::Value author = hv::db::Null {})
{
    // The row bypasses the create command, so its id is made here; it is returned for tests that
    // delete the row or compare it exactly.
    auto id = hv::new_uuid();
    fixtures::exec(app, "INSERT INTO announcements (id, course_id, title, body, author_id, created_at) "
                        "VALUES (?1, ?2, ?3, '', ?4, ?5)",
        { id, course, title, author, created_at });
    return id;
}

// Turns a count of minutes into a time of day: 100 gives 01:40:00. The fixed width makes text
// order equal to time order, which holds while n is below 1440, the minutes in a day.
std::string minute(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "2026-03-02T%02d:%02d:00+00:00", n / 60, n % 60);
    return text;
}

std::vector<std::string> titles(json const& list)
{
    std::vector<std::string> out;
    for (auto const& a : list)
        out.push_back(a["title"]);
    return out;
}

// Builds the arguments for create_announcement. Without a course the key is left out altogether,
// which is not the same as sending an empty id: that one is refused as an unknown course.
json post(std::optional<std::string> course, std::string title, std::string body = "")
{
    json input { { "title", title }, { "body", body } };
    if (course)
        input["course_id"] = *course;
    return { { "input", input } };
}

} // namespace

TEST(Announcements, ListMixesTheCourseWithGeneralOnesNewestFirstWithinTheSchool)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto art = fixtures::add_course(app, "Art");
    auto elsewhere = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    // The times rise in the order of insertion and the courses are interleaved, so the expected
    // lists show a single merge by time and not one group per course.
    add_announcement(app, maths, "maths old", minute(1));
    auto general = add_announcement(app, hv::db::Null {}, "general", minute(2));
    add_announcement(app, art, "art", minute(3));
    add_announcement(app, maths, "maths new", minute(4));
    add_announcement(app, elsewhere, "other school", minute(5));
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));

    struct Case {
        char const* why;
        json course;
        std::vector<std::string> titles;
    };
    // Null selects all courses of the school, while an empty id matches no course and leaves just
    // the general announcements. The other school's course behaves the same way, so its
    // announcement stays hidden.
    Case const cases[] = {
        { "one course and the general ones", maths, { "maths new", "general", "maths old" } },
        { "every course of the school", nullptr, { "maths new", "art", "general", "maths old" } },
        { "an empty id: only the general ones", "", { "general" } },
        { "another school's course lists like an unknown one", elsewhere, { "general" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto list = app.call("list_announcements", { { "courseId", c.course } });
        ASSERT_TRUE(list.ok()) << list.error();
        EXPECT_EQ(titles(*list), c.titles);
    }
    // Leaving the argument out is the same as null: five announcements were added, and the one of
    // the other school is missing.
    auto absent = app.call("list_announcements");
    ASSERT_TRUE(absent.ok());
    EXPECT_EQ(absent->size(), 4u);
    // The keys in their order, exactly.
    auto text = app.call_text("list_announcements", { { "courseId", "" } });
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"([{"id":")" + general + R"(","course_id":null,"title":"general","body":"","author_id":null,)"
                         R"("created_at":")" + minute(2) + R"("}])");
}

TEST(Announcements, ListStopsAtTheNewestHundred)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    // Odd numbers go to the course and even ones are general, so the list for the course and the
    // list for the school both have 101 candidates, one more than the limit.
    for (int i = 0; i < 101; ++i)
        add_announcement(app, i % 2 ? hv::db::Value(maths) : hv::db::Null {}, fixtures::numbered("n", i), minute(i));
    fixtures::act_as_admin_of_main(app);
    for (json course : { json(nullptr), json(maths) }) {
        SCOPED_TRACE(course.dump());
        auto list = app.call("list_announcements", { { "courseId", course } });
        ASSERT_TRUE(list.ok()) << list.error();
        // The limit has to apply after sorting and to the mixed list as a whole, not to course and
        // general announcements separately.
        ASSERT_EQ(list->size(), 100u);
        EXPECT_EQ(list->front()["title"], "n100");
        EXPECT_EQ(list->back()["title"], "n1"); // the oldest, n0, is left out
    }
}

TEST(Announcements, PostingTrimsStoresTheAuthorAndRefusesBadInput)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto elsewhere = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    auto teacher = fixtures::demo_user(app, "teacher");
    fixtures::act_as(app, teacher);

    // Blanks and the line break at the ends are dropped from both title and body before storing.
    auto posted = app.call("create_announcement", post(maths, "  Trip  ", "  Bring lunch \n"));
    ASSERT_TRUE(posted.ok()) << posted.error();
    EXPECT_EQ((*posted)["title"], "Trip");
    EXPECT_EQ((*posted)["body"], "Bring lunch");
    EXPECT_EQ((*posted)["course_id"], maths);
    EXPECT_EQ((*posted)["author_id"], teacher);
    // The reply to the creation must equal the record as it is listed, so a client can add it to
    // its list without reading it again.
    EXPECT_EQ(app.call("list_announcements", { { "courseId", maths } })->at(0), *posted);

    // The array form holds the fields in order; null is no course.
    auto general = app.call("create_announcement", { { "input", json::array({ nullptr, "All", "   " }) } });
    ASSERT_TRUE(general.ok()) << general.error();
    EXPECT_TRUE((*general)["course_id"].is_null());
    EXPECT_EQ((*general)["body"], "");

    struct Case {
        char const* why;
        json args;
        char const* message;
    };
    // The empty id means \"general only\" when listing but is refused when posting, where null is
    // the way to name no course. Another school's course gets the same message as an unknown one.
    Case const cases[] = {
        { "blank title", post(maths, " \t "), "Title is required" },
        { "unknown course", post(std::string("nope"), "T"), "Course not found" },
        { "empty course id", post(std::string(""), "T"), "Course not found" },
        { "another school's course", post(elsewhere, "T"), "Course not found" },
        { "no title", { { "input", { { "body", "b" } } } }, "invalid args `input` for command `create_announcement`: missing field `title`" },
        { "short array", { { "input", json::array({ "a", "b" }) } },
            "invalid args `input` for command `create_announcement`: invalid length 2, expected struct "
            "CreateAnnouncementInput with 3 elements" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = app.call("create_announcement", c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
    }
    // Just the two accepted posts are stored, so none of the refused ones left a row behind.
    EXPECT_EQ(fixtures::count_rows(app, "announcements"), "2");
}

TEST(Announcements, OnlyTheCoursesTeacherWhoPostedItOrAnAdministratorDeletes)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto art = fixtures::add_course(app, "Art");
    auto elsewhere = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    auto teacher = fixtures::demo_user(app, "teacher");
    // The teacher is given Maths alone; Art stays without them, so that having written an
    // announcement and teaching its course can be tested apart.
    fixtures::exec(app, "UPDATE courses SET teacher_id = ?1 WHERE id = ?2", { teacher, maths });
    auto colleague = fixtures::add_user(app, "Colleague", "teacher");
    // Each row lacks a different condition for the teacher: `theirs` has another author, `general`
    // has no course, `untaught` is on a course they do not teach. `mine` meets them all.
    auto mine = add_announcement(app, maths, "mine", minute(1), teacher);
    auto theirs = add_announcement(app, maths, "theirs", minute(2), colleague);
    auto general = add_announcement(app, hv::db::Null {}, "general", minute(3), teacher);
    auto far = add_announcement(app, elsewhere, "far", minute(4));
    auto untaught = add_announcement(app, art, "mine, on a course I do not teach", minute(5), teacher);
    auto remaining = [&] { return fixtures::count_rows(app, "announcements"); };

    fixtures::act_as(app, teacher);
    EXPECT_EQ(app.call("delete_announcement", { { "id", theirs } }).error(), "Access denied");
    EXPECT_EQ(app.call("delete_announcement", { { "id", general } }).error(), "Access denied");
    EXPECT_EQ(app.call("delete_announcement", { { "id", untaught } }).error(), "Access denied");
    // Unknown and another school's ids answer null and change nothing.
    EXPECT_TRUE(app.call("delete_announcement", { { "id", "nope" } })->is_null());
    EXPECT_TRUE(app.call("delete_announcement", { { "id", far } })->is_null());
    EXPECT_EQ(remaining(), "5");
    EXPECT_TRUE(app.call("delete_announcement", { { "id", mine } })->is_null());
    // Deleting the same id again also answers null, because an id that is gone is handled like an
    // unknown one.
    EXPECT_TRUE(app.call("delete_announcement", { { "id", mine } })->is_null());
    EXPECT_EQ(remaining(), "4");

    fixtures::act_as_admin_of_main(app);
    EXPECT_TRUE(app.call("delete_announcement", { { "id", theirs } })->is_null());
    EXPECT_TRUE(app.call("delete_announcement", { { "id", general } })->is_null());
    EXPECT_TRUE(app.call("delete_announcement", { { "id", untaught } })->is_null());
    // The administrator is not bound by author or course, but is still bound by the school: the
    // row left over is the other school's `far`.
    EXPECT_EQ(remaining(), "1");
}

TEST(Announcements, StaffOnly)
{
    fixtures::TestApp app;
    json const calls[] = {
        { "list_announcements", json::object() },
        { "create_announcement", post(std::nullopt, "T") },
        { "delete_announcement", { { "id", "x" } } },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
    // The refused creation was otherwise valid, so an empty table shows that the role is checked
    // before anything is written.
    EXPECT_EQ(fixtures::count_rows(app, "announcements"), "0");
}

// The portal's road: the same core, with the portal's caller.
TEST(Announcements, SharedCoreStoresWhatTheDesktopLists)
{
    fixtures::TestApp app;
    auto maths = fixtures::add_course(app, "Maths");
    auto elsewhere = fixtures::add_course(app, "Far", fixtures::add_school(app, "North"));
    auto teacher = fixtures::demo_user(app, "teacher");
    {
        // The lock lives in this inner block and is released at its end, before the commands below
        // go through the dispatcher to the same database.
        auto db = app.state().db.lock().value();
        auto row = db->query_row("SELECT id, email, name, role, phone, created_at FROM users WHERE id = ?1", { teacher })
                       .value();
        auto user = hv::user_of_row(*row);
        ASSERT_TRUE(user.ok()) << user.error();
        // The caller is derived from the user's row instead of a signed-in session, as nobody is
        // signed in to the app at this point.
        auto caller = hv::portal_caller(db.conn(), user.value());
        ASSERT_TRUE(caller.ok()) << caller.error();
        auto stored = hv::create_announcement(db.conn(), *caller, { maths, "From the portal", "" });
        ASSERT_TRUE(stored.ok()) << stored.error();
        EXPECT_EQ(stored->author_id, teacher);
        // The school check is repeated against the core function to show that it belongs there,
        // and so holds for callers that do not pass through the dispatcher.
        EXPECT_EQ(hv::create_announcement(db.conn(), *caller, { elsewhere, "x", "" }).error(), "Course not found");
    }
    // Signing in comes after the portal's part, so the listing proves that what was stored without
    // a session is visible to the desktop.
    fixtures::act_as(app, teacher);
    EXPECT_EQ(titles(*app.call("list_announcements", { { "courseId", maths } })),
        std::vector<std::string> { "From the portal" });
}
