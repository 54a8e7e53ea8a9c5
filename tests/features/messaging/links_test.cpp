// Group links through the dispatcher: the row's life under repeated
// upserts, a native group's id kept by a manual link, a new native id
// dropping the old group's cached roster, and the caller's school.
#include "features/messaging/links.h"

#include "base/clock.h"
#include "fixtures/fake_clock.h"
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

// Sends the link command through the dispatcher as whoever is signed in. external_name is left out
// of the input altogether when it is not given, because the command treats the two cases
// differently: a missing name keeps the stored one, while an empty string replaces it.
Result<Json> link(fixtures::TestApp& app, std::string const& group, std::string const& invite_link,
    std::optional<std::string> external_name = std::nullopt)
{
    Json input { { "group_id", group }, { "invite_link", invite_link } };
    if (external_name)
        input["external_name"] = *external_name;
    return app.call("link_whatsapp_group", { { "input", input } });
}

// The command's answer carries no row id, so the id is read from the table. Comparing it before
// and after a second link tells an update of the same row from a delete and insert.
std::string row_id(fixtures::TestApp& app, std::string const& group)
{
    return fixtures::query_text(app, "SELECT id FROM whatsapp_group_links WHERE group_id = ?1", { group });
}

} // namespace

TEST(GroupLinks, ManualLinkUpsertsOneRow)
{
    fixtures::TestApp app;
    fixtures::FakeClock clock("2026-03-02T09:00:00+00:00");
    // The clock has to be in place before the first link, because linked_at is compared to the
    // exact text below.
    app.state().clock = clock.clock();
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");

    // call_text compares the serialised answer, so key order and explicit nulls count as well as
    // the values. The blanks around the invite link are trimmed, while those around the external
    // name are stored as given.
    auto first = app.call_text("link_whatsapp_group",
        { { "input", { { "group_id", group }, { "invite_link", "  https://chat.whatsapp.com/AbC  " },
                         { "external_name", " Class 7b " } } } });
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(),
        R"({"group_id":")" + group + R"(","invite_link":"https://chat.whatsapp.com/AbC","external_name":" Class 7b ",)"
            R"("linked_at":"2026-03-02T09:00:00+00:00","external_group_id":null,"native_status":"manual",)"
            R"("creation_error":null,"group_description":null})");
    auto id = row_id(app, group);

    // Moves the time by a second and a half, so the new linked_at shows both that a repeated link
    // renews it and how a fraction is written: 09:00:00 becomes 09:00:01.500, while a whole second
    // is printed without a fraction.
    clock.advance(std::chrono::milliseconds(1500));
    auto second = link(app, group, "https://chat.whatsapp.com/New");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value()["invite_link"], "https://chat.whatsapp.com/New");
    EXPECT_EQ(second.value()["external_name"], " Class 7b "); // kept when none is given
    EXPECT_EQ(second.value()["linked_at"], "2026-03-02T09:00:01.500+00:00");
    // The same id as before means the second link updated the first row in place.
    EXPECT_EQ(row_id(app, group), id);
    EXPECT_EQ(app.call("get_whatsapp_group_link", { { "groupId", group } }).value(), second.value());

    // Two rules at once: the scheme is accepted in any letter case, and an empty name counts as
    // given, so it overwrites " Class 7b ".
    EXPECT_EQ(link(app, group, "HTTPS://chat.whatsapp.com/Up", "").value()["external_name"], "");
}

// A good link is stored first, so that the refusals can also be shown to leave the existing row
// alone. Without it, a refused input that still wiped the link would go unnoticed.
TEST(GroupLinks, OnlyHttpsInviteLinksAreStored)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    ASSERT_TRUE(link(app, group, "https://chat.whatsapp.com/Kept").ok());
    // The values cover other schemes, also in mixed case and behind a leading blank, addresses
    // without a scheme, https with no host, a blank or a tab inside the address, and input that is
    // empty once trimmed. All must end in the same message.
    for (auto hostile : { "javascript:alert(document.cookie)", "JavaScript:alert(1)", " javascript:alert(1)",
             "http://chat.whatsapp.com/AbC", "data:text/html,<script>alert(1)</script>", "vbscript:msgbox",
             "//chat.whatsapp.com/AbC", "chat.whatsapp.com/AbC", "https://", "https:///path", "https://chat.whatsapp.com/a b",
             "https://chat.whatsapp.com/a\tb", "   ", "" }) {
        SCOPED_TRACE(hostile);
        EXPECT_EQ(link(app, group, hostile).error(), "Invite link must be an https:// address");
    }
    // Read after the whole loop, so a single refused value that reached the row would show here.
    EXPECT_EQ(app.call("get_whatsapp_group_link", { { "groupId", group } }).value()["invite_link"],
        "https://chat.whatsapp.com/Kept");
}

// Starts from a row such as a failed native creation leaves behind, with a cached roster and a
// join mode added. Linking by hand must turn the status to manual and clear the error, yet keep
// the columns that belong to the native group.
TEST(GroupLinks, ManualLinkKeepsTheNativeGroup)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    fixtures::exec(app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id,\n"
                        "native_status, creation_error, join_approval_mode, cached_participants_json)\n"
                        "VALUES ('l1', ?1, '', '2026-01-01T00:00:00+00:00', 'grp-1', 'failed', 'Boom',\n"
                        "'approval_required', '[{\"wa_id\":\"15550000001\"}]')",
        { group });

    auto linked = link(app, group, "https://chat.whatsapp.com/Hand");
    ASSERT_TRUE(linked.ok()) << linked.error();
    EXPECT_EQ(linked.value()["external_group_id"], "grp-1");
    EXPECT_EQ(linked.value()["native_status"], "manual");
    EXPECT_TRUE(linked.value()["creation_error"].is_null());
    // These two columns are not part of the command's answer, so they are read by SQL. In SQLite a
    // NULL on either side of || makes the whole text NULL, so losing just one of them fails the
    // comparison too.
    EXPECT_EQ(fixtures::query_text(app, "SELECT join_approval_mode || ' ' || cached_participants_json\n"
                                        "FROM whatsapp_group_links WHERE group_id = ?1",
                  { group }),
        "approval_required [{\"wa_id\":\"15550000001\"}]");
}

// Calls upsert_group_link directly, because the input of the manual link command used here has no
// field for a native id. Nobody needs to be signed in for that: the function gets a connection,
// the row's values and the time.
TEST(GroupLinks, ANewNativeIdDropsTheOldGroupsRoster)
{
    fixtures::TestApp app;
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    fixtures::exec(app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id,\n"
                        "cached_participants_json, roster_synced_at)\n"
                        "VALUES ('l1', ?1, '', '2026-01-01T00:00:00+00:00', 'grp-1', '[]', '2026-01-01T00:00:00+00:00')",
        { group });
    // COALESCE makes a dropped column visible as 'none', where a NULL would swallow the joined
    // text. The query needs no condition, since the table holds just the one row inserted above.
    auto roster = [&] {
        return fixtures::query_text(app, "SELECT COALESCE(cached_participants_json, 'none') || ' '\n"
                                         "|| COALESCE(roster_synced_at, 'none') FROM whatsapp_group_links");
    };
    struct Case {
        char const* why;
        std::optional<std::string> native_id;
        char const* roster;
    };
    // The cases run in this order on one shared row. The one that drops the roster must stay last,
    // because the two before it expect the roster still to be there.
    Case const cases[] = {
        { "no id given keeps it", std::nullopt, "[] 2026-01-01T00:00:00+00:00" },
        { "the same id keeps it", "grp-1", "[] 2026-01-01T00:00:00+00:00" },
        { "another id drops it", "grp-2", "none none" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto db = app.state().db.lock().value();
        ASSERT_TRUE(upsert_group_link(db.conn(), { group, "", std::nullopt, c.native_id, "active", std::nullopt,
                                                     std::nullopt },
            now())
                        .ok());
        // The lock is given back before roster() reads through the app; only the upsert itself
        // runs under it.
        db.unlock();
        EXPECT_EQ(roster(), c.roster);
    }
}

TEST(GroupLinks, UnlinkReadAndTheCallersSchool)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    // A group without a link reads as JSON null rather than as an error, and unlinking it succeeds
    // as well, so both can be called without checking first.
    EXPECT_EQ(app.call_text("get_whatsapp_group_link", { { "groupId", group } }).value(), "null");
    EXPECT_EQ(app.call_text("unlink_whatsapp_group", { { "groupId", group } }).value(), "null");
    EXPECT_EQ(link(app, "no-such-group", "https://chat.whatsapp.com/X").error(), "FOREIGN KEY constraint failed");

    ASSERT_TRUE(link(app, group, "https://chat.whatsapp.com/A").ok());
    // The administrator works in another school: the group is not theirs.
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    // The group exists, but the answer is the same as for the unknown id above, so the caller
    // cannot tell another school's group from one that is not there.
    EXPECT_EQ(link(app, group, "https://chat.whatsapp.com/B").error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(app.call_text("get_whatsapp_group_link", { { "groupId", group } }).value(), "null");
    // Unlinking across schools reports success but removes nothing. That is why the row is looked
    // up in the table next: the command's own answer would not tell the difference.
    ASSERT_TRUE(app.call("unlink_whatsapp_group", { { "groupId", group } }).ok());
    EXPECT_EQ(row_id(app, group).empty(), false);

    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // The same call by the teacher does remove the row, which shows that the school made the
    // difference before.
    ASSERT_TRUE(app.call("unlink_whatsapp_group", { { "groupId", group } }).ok());
    EXPECT_EQ(app.call_text("get_whatsapp_group_link", { { "groupId", group } }).value(), "null");

    // Deleting the contact group takes its link along.
    ASSERT_TRUE(link(app, group, "https://chat.whatsapp.com/C").ok());
    ASSERT_TRUE(app.call("delete_whatsapp_group", { { "groupId", group } }).ok());
    // Counts the whole table, which works because this test links a single group. The cast is
    // there because query_text reads text.
    EXPECT_EQ(fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_group_links"), "0");
}

TEST(GroupLinks, OnlyStaff)
{
    fixtures::TestApp app;
    // The ids name nothing in the database and the invite link "x" would fail the https rule, so a
    // refusal for the role has to come ahead of those checks. The empty id list is written as
    // Json::array() because empty braces would make a JSON null.
    Json const calls[] = {
        { "link_whatsapp_group", { { "input", { { "group_id", "g" }, { "invite_link", "x" } } } } },
        { "unlink_whatsapp_group", { { "groupId", "g" } } },
        { "get_whatsapp_group_link", { { "groupId", "g" } } },
        { "create_native_whatsapp_group", { { "input", { { "group_id", "g" } } } } },
        { "refresh_native_whatsapp_group", { { "groupId", "g" } } },
        { "send_whatsapp_group_invites", { { "input", { { "group_id", "g" } } } } },
        { "get_whatsapp_group_roster_diff", { { "groupId", "g" } } },
        { "sync_native_whatsapp_group_roster", { { "input", { { "group_id", "g" } } } } },
        { "list_whatsapp_group_join_requests", { { "groupId", "g" } } },
        { "approve_whatsapp_group_join_requests", { { "input", { { "group_id", "g" }, { "join_request_ids", { "r" } } } } } },
        { "reject_whatsapp_group_join_requests", { { "input", { { "group_id", "g" }, { "join_request_ids", Json::array() } } } } },
    };
    fixtures::expect_refused(app, calls, fixtures::staff_only);
}
