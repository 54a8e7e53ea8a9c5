// Group invites against the loopback stand-in: the template message byte
// for byte, who is skipped and why, the log rows, the cap on failure texts
// and the refusals that come before anything is written.
#include "features/messaging/invites.h"

#include "db/database.h"
#include "features/messaging/cloud_api.h"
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

// Begins with everything an invite needs: a signed-in teacher, the API configuration, a template
// and a linked group. Each test then adds members or takes one condition away. The app is declared
// first because the constructor signs in and configures the API on it.
struct Inviting {
    fixtures::TestApp app;
    m::CloudApi api;
    std::string group;

    Inviting()
    {
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
        api.configure(app);
        fixtures::exec(app, "INSERT INTO settings (key, value) VALUES\n"
                            "('whatsapp_group_invite_template_name', 'class_invite'),\n"
                            "('whatsapp_group_invite_template_language', 'en_GB')");
        group = m::add_group(app, m::demo_course(app), "Class", "custom");
        // The invite link is empty and the status still pending, yet invites go out: what they
        // need is the external group id, which travels in the template. The row comes after the
        // group because it refers to the group's id.
        fixtures::exec(app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id,\n"
                            "native_status) VALUES ('l1', ?1, '', '2026-01-01T00:00:00+00:00', 'grp-1', 'pending')",
            { group });
    }

    Result<Json> invite() { return app.call("send_whatsapp_group_invites", { { "input", { { "group_id", group } } } }); }

    std::string count_rows()
    {
        return fixtures::query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_outbound_messages");
    }
};

} // namespace

TEST(GroupInvites, OneTemplatePerConsentingMemberWithAUsableNumber)
{
    Inviting i;
    // Only Ada gets a message; her number is reduced to its digits, 15550000001. Bea refused
    // consent, Cid has none recorded, Dee has no number and Eve's is too short, which makes four
    // skipped. Only Eve adds an error text.
    auto ada = m::add_member(i.app, i.group, "Ada", "+1 (555) 000-0001", true);
    m::add_member(i.app, i.group, "Bea", "5550000002", false);
    m::add_member(i.app, i.group, "Cid", "5550000003", std::nullopt);
    m::add_member(i.app, i.group, "Dee", std::nullopt, true);
    auto eve = m::add_member(i.app, i.group, "Eve", "12345", true);

    // Here the input is a list that gives the fields by position, while invite() sends them by
    // name; the command takes both forms.
    auto reply = i.app.call_text("send_whatsapp_group_invites", { { "input", Json::array({ i.group }) } });
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), R"({"sent":1,"failed":0,"skipped":4,"errors":["Invalid phone for user )" + eve + R"("]})");
    auto bodies = i.api.message_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
        R"({"messaging_product":"whatsapp","template":{"components":[{"parameters":[{"group_id":"grp-1","type":"group_id"}],)"
        R"("type":"body"}],"language":{"code":"en_GB"},"name":"class_invite"},"to":"15550000001","type":"template"})");

    // Joined into one text so that a single comparison covers the row. In SQLite joining with NULL
    // gives NULL, so one missing column would spoil the whole text. The last two parts are
    // conditions and read 1 when they hold.
    auto row = fixtures::query_text(i.app,
        "SELECT user_id || '|' || group_id || '|' || kind || '|' || ref_id || '|' || phone || '|' || body || '|'\n"
        "|| status || '|' || wa_message_id || '|' || (sent_at = created_at) || '|' || (broadcast_batch_id IS NOT NULL)\n"
        "FROM whatsapp_outbound_messages");
    EXPECT_EQ(row, ada + "|" + i.group + "|template_group_invite|grp-1|15550000001|Group invite template: class_invite|sent|wamid.1|1|1");

    // A group without members, or whose members all refused consent.
    auto empty = m::add_group(i.app, m::demo_course(i.app), "Empty", "custom");
    // The second group needs a link row of its own, or the call would stop at the missing link and
    // never reach the empty member list.
    fixtures::exec(i.app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id)\n"
                          "VALUES ('l2', ?1, '', '2026-01-01T00:00:00+00:00', 'grp-2')",
        { empty });
    EXPECT_EQ(i.app.call_text("send_whatsapp_group_invites", { { "input", { { "group_id", empty } } } }).value(),
        R"({"sent":0,"failed":0,"skipped":0,"errors":[]})");
}

TEST(GroupInvites, FailuresPerRowAndTheirCap)
{
    Inviting i;
    // An empty number counts as an invalid one and gets a text, unlike a missing number, which is
    // skipped silently. These two make the skipped count 2.
    m::add_member(i.app, i.group, "A bad", "", true);
    m::add_member(i.app, i.group, "B bad", "123", true);
    for (int n = 1; n <= 6; ++n)
        m::add_member(i.app, i.group, "Member " + std::to_string(n), "555000000" + std::to_string(n), true);
    std::string const refusal = R"({"error":{"message":"(#132001) Template name does not exist","code":132001}})";
    // The one reply answers all six messages. A refusal does not stop the run: the remaining
    // members are still tried, and each counts as failed.
    i.api.server.reply({ "POST", m::messages_path, 401, refusal });

    auto result = i.invite();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value()["failed"], 6);
    EXPECT_EQ(result.value()["skipped"], 2);
    auto const& errors = result.value()["errors"];
    ASSERT_EQ(errors.size(), 5u); // two phone texts and only three of the six failures
    EXPECT_TRUE(errors[0].get<std::string>().starts_with("Invalid phone for user "));
    EXPECT_EQ(errors[4], "WhatsApp API error (401): " + refusal);
    // The cap of five applies only to the reply. The log keeps all six rows, and as DISTINCT
    // leaves one status and one error, every row holds the full text.
    EXPECT_EQ(fixtures::query_text(i.app, "SELECT group_concat(DISTINCT status) || ' ' || COUNT(*) || ' '\n"
                                          "|| group_concat(DISTINCT error) FROM whatsapp_outbound_messages"),
        "failed 6 WhatsApp API error (401): " + refusal);

    // An accepted reply without a message id is a failure too.
    i.api.server.reply({ "POST", m::messages_path, 200, R"({"messages":[]})" });
    // Leaves a single member with a valid number. Otherwise the two phone texts and the other five
    // failures would fill the list, and it could not be compared as a whole.
    fixtures::exec(i.app, "DELETE FROM whatsapp_group_members WHERE user_id IN (SELECT id FROM users WHERE name <> 'Member 1')");
    EXPECT_EQ(i.invite().value()["errors"], Json::array({ R"(Unexpected API response: {"messages":[]})" }));
}

TEST(GroupInvites, RefusedBeforeAnythingIsWritten)
{
    Inviting i;
    m::add_member(i.app, i.group, "Ada", "5550000001", true);
    // This group has a link row but no external group id, while the next one has no link row at
    // all; the two give different refusals.
    auto manual = m::add_group(i.app, m::demo_course(i.app), "Manual", "custom");
    fixtures::exec(i.app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at)\n"
                          "VALUES ('l3', ?1, 'https://chat.whatsapp.com/Hand', '2026-01-01T00:00:00+00:00')",
        { manual });
    auto unlinked = m::add_group(i.app, m::demo_course(i.app), "Unlinked", "custom");
    struct Case {
        char const* why;
        char const* sql; // run first
        std::string group;
        char const* message;
    };
    // The cases share one database and their changes stay, so their order matters. Each later case
    // breaks a rule that is checked earlier: the blank template wins over the missing link, and
    // the missing token over the blank template. With the token deleted first, every case would
    // report the token. The updates with WHERE 0 change nothing and only fill the field.
    Case const cases[] = {
        { "no link", "UPDATE settings SET value = value WHERE 0", unlinked, "No WhatsApp group link record" },
        { "a link by hand", "UPDATE settings SET value = value WHERE 0", manual, "Native group ID not set" },
        { "a template name of blanks, before the link", "UPDATE settings SET value = '  ' WHERE key = 'whatsapp_group_invite_template_name'",
            unlinked, "Group invite template is not configured" },
        { "no access token, before the template", "DELETE FROM settings WHERE key = 'whatsapp_access_token'", i.group,
            "WhatsApp access token is missing" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::exec(i.app, c.sql);
        EXPECT_EQ(i.app.call("send_whatsapp_group_invites", { { "input", { { "group_id", c.group } } } }).error(),
            c.message);
    }
    EXPECT_TRUE(i.api.server.requests().empty());
    EXPECT_EQ(i.count_rows(), "0");
}

TEST(GroupInvites, OnlyTheChosenMembers)
{
    Inviting i;
    m::add_member(i.app, i.group, "Ada", "5550000001", true);
    auto bea = m::add_member(i.app, i.group, "Bea", "5550000002", true);
    auto stranger = fixtures::add_user(i.app, "Stranger", "student");
    // The function is called directly here, without the dispatcher, so the test has to supply the
    // caller's school itself.
    auto school = fixtures::query_text(i.app, "SELECT school_id FROM courses WHERE id = ?1", { m::demo_course(i.app) });
    // The lock is held from here to the end of the test, which is why the rest works on this
    // connection and makes no further calls through the app.
    auto db = i.app.state().db.lock().value();
    auto config = load_whatsapp_api_config(db.conn()).value();

    // Twice the same member and one who is none: one row.
    auto prepared = prepare_group_invites(db.conn(), config, i.group, "grp-1",
        { std::vector<std::string> { bea, stranger, bea } }, school, now);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    // The choice only narrows the group's own members. The repeated id therefore counts once, the
    // stranger drops out, and Ada, who consents but was not chosen, gets nothing.
    ASSERT_EQ(prepared.value().items.size(), 1u);
    // A choice that is given but empty invites nobody; it must not be read as no choice, which
    // invites the whole group.
    auto none = prepare_group_invites(db.conn(), config, i.group, "grp-1", { std::vector<std::string> {} }, school, now);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().items.empty());
    // The log row is already there although nothing has been sent: preparing writes it, before any
    // request goes out.
    EXPECT_EQ(db->query_row("SELECT user_id FROM whatsapp_outbound_messages").value()->text(0), bea);

    // The template is checked even when nobody is chosen, so the same call that succeeded above
    // with an empty list now fails.
    ASSERT_TRUE(db->execute("DELETE FROM settings WHERE key = 'whatsapp_group_invite_template_name'").ok());
    EXPECT_EQ(prepare_group_invites(db.conn(), config, i.group, "grp-1", { std::vector<std::string> {} }, school, now)
                  .error(),
        "Group invite template is not configured");
}
