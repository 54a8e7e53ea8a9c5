// Contact groups and their members through the dispatcher, in the caller's
// school.
#include "features/messaging/groups.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "messaging_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace hv;
namespace fixtures = hv::fixtures;
namespace m = hv::messaging_test;

namespace {

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// one. After a failure the caller gets a null Json and the test goes on.
Json create(fixtures::TestApp& app, std::string const& course, std::string const& name, std::string const& kind)
{
    auto made = app.call("create_whatsapp_group",
        { { "input", { { "course_id", course }, { "name", name }, { "kind", kind } } } });
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    return made.ok() ? made.value() : Json();
}

// Keeps the order of the listing. An unknown group also gives an empty list, so an empty result
// alone does not prove that the group exists.
std::vector<std::string> member_names(fixtures::TestApp& app, std::string const& group)
{
    std::vector<std::string> names;
    auto members = app.call("list_whatsapp_group_members", { { "groupId", group } });
    for (auto const& m : members.value())
        names.push_back(m["name"]);
    return names;
}

} // namespace

TEST(ContactGroups, CreateListAndOrder)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // The small "a" matters: by bytes "Biology" would sort before "algebra", so the order checked
    // below holds only if titles are compared without regard to case.
    auto algebra = fixtures::add_course(app, "algebra");
    auto biology = fixtures::add_course(app, "Biology");

    auto alpha = create(app, biology, "Alpha", "students");
    EXPECT_EQ(alpha["course_title"], "Biology");
    EXPECT_EQ(alpha["member_count"], 0);
    EXPECT_TRUE(alpha["invite_link"].is_null());
    create(app, algebra, "beta", "custom");
    create(app, algebra, "beta", "teachers"); // the same name twice is allowed

    // Kept as text next to the parsed form, since parsing sorts the keys and their order in the
    // reply would be lost.
    auto all = app.call_text("list_whatsapp_groups").value();
    auto groups = Json::parse(all);
    ASSERT_EQ(groups.size(), 3u);
    // The course title decides before the group name: "Alpha" would come first by name, yet it is
    // last because its course is Biology.
    EXPECT_EQ(groups[0]["name"], "beta");
    EXPECT_EQ(groups[2]["name"], "Alpha");
    // Keys in the record's order, the six link keys always present.
    char const* const keys[] = { "\"id\"", "\"course_id\"", "\"course_title\"", "\"name\"", "\"kind\"",
        "\"member_count\"", "\"created_at\"", "\"invite_link\"", "\"external_name\"", "\"external_group_id\"",
        "\"native_status\"", "\"creation_error\"", "\"group_description\"" };
    // Each search starts where the last key was found, so a key that comes too early in the record
    // is missed there.
    std::size_t at = 0;
    for (auto key : keys) {
        auto found = all.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // A misplaced key could still be found in the second record. The last position must therefore
    // lie before the first "},{", which proves that all the keys were found in the first one.
    EXPECT_LT(at, all.find("},{"));

    // An empty course id is a filter that matches nothing, not the same as leaving the filter out,
    // which lists all three groups.
    EXPECT_EQ(app.call("list_whatsapp_groups", { { "courseId", algebra } }).value().size(), 2u);
    EXPECT_EQ(app.call("list_whatsapp_groups", { { "courseId", "" } }).value().size(), 0u);
}

TEST(ContactGroups, CreateRefusals)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto course = m::demo_course(app);
    struct Case {
        char const* why;
        std::string course;
        char const* kind;
        char const* message;
    };
    // The second row breaks two rules at once and so fixes their order: the kind is checked before
    // the course. A course of another school gets the same text as a missing one, so the answer
    // does not tell that it exists.
    Case const cases[] = {
        { "a capital letter", course, "Students", "Invalid group kind" },
        { "the singular, before the course is looked at", "no-such-course", "student", "Invalid group kind" },
        { "a missing course", "no-such-course", "custom", "Course not found" },
        { "another school's course", fixtures::add_course(app, "Elsewhere",
                                          fixtures::query_text(app, "SELECT id FROM schools WHERE code = 'EAST'")),
            "custom", "Course not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto made = app.call("create_whatsapp_group",
            { { "input", { { "course_id", c.course }, { "name", "G" }, { "kind", c.kind } } } });
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error(), c.message);
    }
    // Counts over all schools, so a row written for the other school's course would show up as
    // well.
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_groups"), "0");
    // A missing kind is refused while the arguments are read, with the command's name in the text.
    // It never gets as far as the "Invalid group kind" check above.
    EXPECT_EQ(app.call("create_whatsapp_group", { { "input", { { "course_id", course }, { "name", "G" } } } }).error(),
        "invalid args `input` for command `create_whatsapp_group`: missing field `kind`");
}

TEST(ContactGroups, MembersByHandAndConsent)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    auto ada = fixtures::add_user(app, "ada", "student");
    ASSERT_TRUE(app.call("add_whatsapp_group_member", { { "groupId", group }, { "userId", ada } }).ok());
    // Adding a member twice is no error and answers null like any success. The list of two below,
    // ada and Bea, shows that the second call added no row.
    auto twice = app.call_text("add_whatsapp_group_member", { { "groupId", group }, { "userId", ada } });
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice.value(), "null");
    m::add_member(app, group, "Bea", "+15550000002", true);

    auto members = app.call_text("list_whatsapp_group_members", { { "groupId", group } }).value();
    EXPECT_EQ(Json::parse(members).size(), 2u);
    // ada has neither a phone number nor a recorded consent. The phone is then null, but the
    // missing consent is reported as false. The closing brace in the pattern pins opted_in as the
    // last key.
    EXPECT_NE(members.find(R"("name":"ada","phone":null,"role":"student","opted_in":false})"), std::string::npos);
    EXPECT_NE(members.find(R"("name":"Bea","phone":"+15550000002","role":"student","opted_in":true})"),
        std::string::npos);

    EXPECT_EQ(app.call("add_whatsapp_group_member", { { "groupId", group }, { "userId", "nobody" } }).error(),
        "FOREIGN KEY constraint failed");
    EXPECT_EQ(app.call("add_whatsapp_group_member", { { "groupId", "nothing" }, { "userId", ada } }).error(),
        "FOREIGN KEY constraint failed");
    // This user does exist, so it is the school that is refused here. The text is the same as for
    // an unknown user or group.
    auto stranger = fixtures::add_user(app, "Stranger", "student",
        fixtures::query_text(app, "SELECT id FROM schools WHERE code = 'EAST'"));
    EXPECT_EQ(app.call("add_whatsapp_group_member", { { "groupId", group }, { "userId", stranger } }).error(),
        "FOREIGN KEY constraint failed");

    // Removing is repeatable too: the second call finds no member and still succeeds.
    ASSERT_TRUE(app.call("remove_whatsapp_group_member", { { "groupId", group }, { "userId", ada } }).ok());
    ASSERT_TRUE(app.call("remove_whatsapp_group_member", { { "groupId", group }, { "userId", ada } }).ok());
    EXPECT_EQ(member_names(app, group), std::vector<std::string> { "Bea" });
    EXPECT_EQ(app.call("list_whatsapp_group_members", { { "groupId", "nothing" } }).value().size(), 0u);
}

TEST(ContactGroups, SyncByKind)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto course = fixtures::add_course(app, "Chemistry");
    auto ada = fixtures::add_user(app, "Ada", "student");
    auto bea = fixtures::add_user(app, "Bea", "student");
    fixtures::enrol(app, course, ada);
    // Bea's inactive enrolment is what the sync must pass over; if it counted, the first sync
    // would return 2.
    fixtures::enrol(app, course, bea, "inactive");

    auto pupils = m::add_group(app, course, "Pupils", "students");
    // This member is not enrolled in the course, so the sync has to drop them: it replaces the
    // list and does not merely add to it. The 1 it returns is the size of the new list.
    m::add_member(app, pupils, "By hand", std::nullopt, std::nullopt);
    EXPECT_EQ(app.call("sync_whatsapp_group_members", { { "groupId", pupils } }).value(), 1);
    EXPECT_EQ(member_names(app, pupils), std::vector<std::string> { "Ada" });

    // Without a course teacher, the teachers of the school, not another's.
    auto staff = m::add_group(app, course, "Staff", "teachers");
    // Were teachers taken from every school, the sync below would count this one as well and
    // return 2.
    fixtures::add_user(app, "Elsewhere teacher", "teacher",
        fixtures::query_text(app, "SELECT id FROM schools WHERE code = 'EAST'"));
    EXPECT_EQ(app.call("sync_whatsapp_group_members", { { "groupId", staff } }).value(), 1);
    // Once the course names a teacher, that user alone is the list. Ada was added as a student, so
    // teacher_id is followed whatever the role is.
    fixtures::exec(app, "UPDATE courses SET teacher_id = ?1 WHERE id = ?2", { ada, course });
    EXPECT_EQ(app.call("sync_whatsapp_group_members", { { "groupId", staff } }).value(), 1);
    EXPECT_EQ(member_names(app, staff), std::vector<std::string> { "Ada" });

    auto custom = m::add_group(app, course, "Hand-picked", "custom");
    m::add_member(app, custom, "Kept", std::nullopt, std::nullopt);
    // The refusal has to come before the old members are cleared, otherwise a hand-picked list
    // would be lost; "Kept" is there to show it.
    EXPECT_EQ(app.call("sync_whatsapp_group_members", { { "groupId", custom } }).error(),
        "Custom groups must be managed manually");
    EXPECT_EQ(member_names(app, custom), std::vector<std::string> { "Kept" });
    EXPECT_EQ(app.call("sync_whatsapp_group_members", { { "groupId", "nothing" } }).error(), "Group not found");

    // With no active enrolment left, the sync succeeds with 0 and empties the list. An empty
    // source is a valid result, unlike a source that cannot be read, which leaves the list alone.
    fixtures::exec(app, "UPDATE enrollments SET status = 'inactive' WHERE course_id = ?1", { course });
    EXPECT_EQ(app.call("sync_whatsapp_group_members", { { "groupId", pupils } }).value(), 0);
    EXPECT_TRUE(member_names(app, pupils).empty());
}

TEST(ContactGroups, SyncFailsWhenTheCourseTeacherCannotBeRead)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto staff = m::add_group(app, m::demo_course(app), "Staff", "teachers");
    m::add_member(app, staff, "Kept", std::nullopt, std::nullopt, "teacher");
    // The read of the course's teacher fails; falling back to every teacher
    // of the school would be a wrong list, so the old one stays.
    fixtures::exec(app, "ALTER TABLE courses RENAME COLUMN teacher_id TO lead_teacher_id");
    auto synced = app.call("sync_whatsapp_group_members", { { "groupId", staff } });
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), "no such column: teacher_id");
    EXPECT_EQ(member_names(app, staff), std::vector<std::string> { "Kept" });
}

TEST(ContactGroups, DeleteKeepsTheLogAndOtherSchoolsSeeNothing)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    auto ada = m::add_member(app, group, "Ada", "+15550000001", true);
    // Written directly into the log, so there is a row that refers to the group without any
    // message being sent.
    fixtures::exec(app, "INSERT INTO whatsapp_outbound_messages (id, group_id, user_id, kind, phone, body, created_at)\n"
                        "VALUES ('row-1', ?1, ?2, 'custom', '15550000001', 'Hi', '2026-01-01T00:00:00+00:00')",
        { group, ada });

    // The administrator works in East Campus, the first of their schools by name.
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    EXPECT_TRUE(app.call("list_whatsapp_groups").value().empty());
    EXPECT_TRUE(app.call("list_whatsapp_group_members", { { "groupId", group } }).value().empty());
    // Deleting a group of another school reports success but changes nothing, as the count of 1
    // shows. The caller cannot tell it from deleting a group that does not exist.
    ASSERT_TRUE(app.call("delete_whatsapp_group", { { "groupId", group } }).ok());
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_groups"), "1");

    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    ASSERT_TRUE(app.call("delete_whatsapp_group", { { "groupId", group } }).ok());
    // The second call finds the group gone and still succeeds, so a repeated delete is harmless.
    ASSERT_TRUE(app.call("delete_whatsapp_group", { { "groupId", group } }).ok());
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_group_members"), "0");
    // The member rows go with the group, but the log row stays and only its group_id turns NULL,
    // so the record of what was sent outlives the group.
    EXPECT_TRUE(std::holds_alternative<db::Null>(fixtures::query_value(app, "SELECT group_id FROM whatsapp_outbound_messages")));
}

TEST(ContactGroups, OnlyStaff)
{
    fixtures::TestApp app;
    // Each row is a command with a full set of arguments, so no call can be refused for a missing
    // field. The ids are made up: the role has to be checked before anything is looked up.
    Json const calls[] = {
        { "list_whatsapp_groups", Json::object() },
        { "create_whatsapp_group", { { "input", { { "course_id", "c" }, { "name", "n" }, { "kind", "custom" } } } } },
        { "delete_whatsapp_group", { { "groupId", "g" } } },
        { "list_whatsapp_group_members", { { "groupId", "g" } } },
        { "add_whatsapp_group_member", { { "groupId", "g" }, { "userId", "u" } } },
        { "remove_whatsapp_group_member", { { "groupId", "g" }, { "userId", "u" } } },
        { "sync_whatsapp_group_members", { { "groupId", "g" } } },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
}
