// Native groups against the loopback stand-in of the Cloud API: the
// creation request byte for byte, the member cap, the join-approval mode,
// failed and pending creations, and the invite-link refresh with its
// outcomes written to the link row.
#include "features/messaging/native_groups.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "messaging_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

using Json = nlohmann::json;
using namespace hv;
namespace fixtures = hv::fixtures;
namespace m = hv::messaging_test;

namespace {

// The number in the path is the phone_number_id that configure() stores. The two must agree, or
// the requests miss the replies set for this path.
constexpr char const* groups_path = "/v21.0/1098765/groups";

struct Native {
    fixtures::TestApp app;
    m::CloudApi api;
    std::string group;

    Native()
    {
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
        api.configure(app);
        group = m::add_group(app, m::demo_course(app), "Class 7b", "custom");
    }

    // Keys in extra are merged over the defaults, so a test adds a description or a mode and could
    // even replace the group id.
    Result<Json> create(Json extra = Json::object())
    {
        Json input { { "group_id", group } };
        input.update(extra);
        return app.call("create_native_whatsapp_group", { { "input", input } });
    }

    // Filters by path alone and copies the bodies in the order the requests arrived, so
    // posted()[1] is the second creation.
    std::vector<std::string> posted() const
    {
        std::vector<std::string> bodies;
        for (auto const& r : api.server.requests()) {
            if (r.path == groups_path)
                bodies.push_back(r.body);
        }
        return bodies;
    }

    // native_status, invite_link, external_group_id, creation_error,
    // join_approval_mode and external_name of the link row.
    std::string row()
    {
        // COALESCE is needed because one NULL would turn the whole joined text into NULL. The
        // status and the link are joined bare: a group with no link yet holds an empty string,
        // which shows as two bars in a row, as in "pending||grp-2002".
        return fixtures::query_text(app,
            "SELECT native_status || '|' || invite_link || '|' || COALESCE(external_group_id, '-') || '|'\n"
            "|| COALESCE(creation_error, '-') || '|' || COALESCE(join_approval_mode, '-') || '|'\n"
            "|| COALESCE(external_name, '-') FROM whatsapp_group_links WHERE group_id = ?1",
            { group });
    }
};

} // namespace

// Three creations on one group, each expected row building on the one before, so the steps cannot
// be reordered.
TEST(NativeGroupCreation, ActiveWithALinkPendingWithout)
{
    Native n;
    // Eight members is the largest group that is accepted; the test of refusals below uses nine.
    // They need neither phone nor consent, as the request body carries no members.
    for (int i = 0; i < 8; ++i)
        m::add_member(n.app, n.group, "Member " + std::to_string(i), std::nullopt, std::nullopt);
    n.api.server.reply({ "POST", groups_path, 200, R"({"id":"grp-1001","invite_link":"https://chat.whatsapp.com/Xyz"})" });

    auto made = n.app.call_text("create_native_whatsapp_group",
        { { "input", { { "group_id", n.group }, { "description", "  Term 2 \n" } } } });
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(made.value(),
        R"({"group_id":")" + n.group + R"(","external_group_id":"grp-1001",)"
            R"("invite_link":"https://chat.whatsapp.com/Xyz","native_status":"active",)"
            R"("message":"Native WhatsApp group created."})");
    ASSERT_EQ(n.posted().size(), 1u);
    // The keys are in alphabetical order because nlohmann::json sorts them. The description is
    // trimmed, the subject is the group's name, and the mode falls back to auto_approve when none
    // is given.
    EXPECT_EQ(n.posted()[0],
        R"({"description":"Term 2","join_approval_mode":"auto_approve","messaging_product":"whatsapp","subject":"Class 7b"})");
    EXPECT_EQ(n.api.server.requests().back().header("Authorization"), "Bearer " + std::string(m::access_token));
    EXPECT_EQ(n.row(), "active|https://chat.whatsapp.com/Xyz|grp-1001|-|auto_approve|Class 7b");

    // A second creation makes another group: its id replaces the first and
    // the first group's cached participants go.
    fixtures::exec(n.app, "UPDATE whatsapp_group_links SET cached_participants_json = '[]'");
    // The link here is a number, not a string, and counts as missing. The outcome is therefore
    // pending, and the first group's link is emptied on the row rather than kept beside the new
    // id.
    n.api.server.reply({ "POST", groups_path, 200, R"({"id":"grp-2002","invite_link":7})" });
    // A description of blanks is empty once trimmed and is left out of the body instead of being
    // sent as an empty string.
    auto pending = n.create({ { "description", "   " }, { "join_approval_mode", "approval_required" } });
    ASSERT_TRUE(pending.ok()) << pending.error();
    EXPECT_EQ(pending.value(), (Json { { "group_id", n.group }, { "external_group_id", "grp-2002" },
                                   { "invite_link", nullptr }, { "native_status", "pending" },
                                   { "message", "Group created. Invite link will arrive via webhook, or use Refresh link." } }));
    EXPECT_EQ(n.posted()[1],
        R"({"join_approval_mode":"approval_required","messaging_product":"whatsapp","subject":"Class 7b"})");
    EXPECT_EQ(n.row(), "pending||grp-2002|-|approval_required|Class 7b");
    // Read as a value, not as text, because the column must be NULL and not merely empty.
    EXPECT_TRUE(std::holds_alternative<db::Null>(
        fixtures::query_value(n.app, "SELECT cached_participants_json FROM whatsapp_group_links")));

    // A reply without an id keeps the id already stored.
    n.api.server.reply({ "POST", groups_path, 200, R"({"invite_link":"https://chat.whatsapp.com/Third"})" });
    // The answer reports what this reply contained, hence a null id, while the row still holds
    // grp-2002. A link alone is enough for the active status.
    EXPECT_EQ(n.create().value()["external_group_id"], nullptr);
    EXPECT_EQ(n.row(), "active|https://chat.whatsapp.com/Third|grp-2002|-|auto_approve|Class 7b");
}

// Pins the order of the checks: configuration, then the group, then the member cap, then the mode.
// Each case fails one check while the earlier ones pass, apart from the first, which breaks both
// the cap and the mode to show which comes first.
TEST(NativeGroupCreation, RefusedBeforeAnyRequest)
{
    Native n;
    auto big = m::add_group(n.app, m::demo_course(n.app), "Big", "custom");
    // One more than the cap of eight.
    for (int i = 0; i < 9; ++i)
        m::add_member(n.app, big, "Member " + std::to_string(i), std::nullopt, std::nullopt);
    // The course belongs to a school other than the teacher's, so the group exists but must be
    // answered like an unknown one.
    auto elsewhere = m::add_group(n.app,
        fixtures::add_course(n.app, "Elsewhere", fixtures::query_text(n.app, "SELECT id FROM schools WHERE code = 'EAST'")),
        "Theirs", "custom");
    struct Case {
        char const* why;
        Json input;
        char const* message;
    };
    Case const cases[] = {
        { "nine members, before the mode is looked at", { { "group_id", big }, { "join_approval_mode", "x" } },
            "WhatsApp native groups support at most 8 participants" },
        { "no such group", { { "group_id", "nothing" } }, "Group not found" },
        { "another school's group", { { "group_id", elsewhere } }, "Group not found" },
        { "the mode's letter case", { { "group_id", n.group }, { "join_approval_mode", "Auto_approve" } },
            "Invalid join approval mode" },
        { "blanks around the mode", { { "group_id", n.group }, { "join_approval_mode", " approval_required" } },
            "Invalid join approval mode" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(n.app.call("create_native_whatsapp_group", { { "input", c.input } }).error(), c.message);
    }
    // The configuration is looked at first of all.
    fixtures::exec(n.app, "DELETE FROM settings WHERE key = 'whatsapp_phone_number_id'");
    // The group id is unknown too, so getting this message and not "Group not found" proves the
    // order.
    EXPECT_EQ(n.app.call("create_native_whatsapp_group", { { "input", { { "group_id", "nothing" } } } }).error(),
        "WhatsApp Business API is not configured");
    // Covers every refusal above at once: nothing was sent, and no link row was written, not even
    // one with a failed status.
    EXPECT_TRUE(n.api.server.requests().empty());
    EXPECT_EQ(fixtures::query_text(n.app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_group_links"), "0");
}

TEST(NativeGroupCreation, AFailedRequestIsAFailedOutcome)
{
    // The command answers with native status "failed" and the reason as its
    // message (the page shows it as a failure), and the link row keeps both.
    std::string const refusal = R"({"error":{"message":"Invalid parameter","code":100}})";
    struct Case {
        char const* why;
        std::optional<test::StandInReply> reply; // none: the service cannot be reached
        char const* message_start;
    };
    // Only the start of the message is fixed, because the rest varies, for instance with the port.
    // The empty start matches any text, so for the reply that is no JSON the check that the
    // message is not empty does the work.
    Case const cases[] = {
        { "the service refuses", test::StandInReply { "POST", groups_path, 400, refusal },
            "WhatsApp API error (400): {\"error\"" },
        { "a reply that is no JSON", test::StandInReply { "POST", groups_path, 200, "<html>busy</html>" }, "" },
        { "the service unreachable", std::nullopt, "http://127.0.0.1:" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Made afresh for each case, so each starts without a link row. Its destructor also resets
        // the endpoint that the unreachable case replaces.
        Native n;
        if (c.reply) {
            n.api.server.reply(*c.reply);
        } else {
            CloudApiEndpoint nowhere;
            // A free port has no listener, so the connection itself fails and no status or body
            // comes back.
            nowhere.base_url = "http://127.0.0.1:" + std::to_string(test::free_port());
            set_cloud_api_endpoint(nowhere);
        }
        auto failed = n.create();
        ASSERT_TRUE(failed.ok()) << failed.error();
        std::string message = failed.value()["message"];
        EXPECT_FALSE(message.empty());
        // rfind with position 0 tests for a prefix; the full message is printed when it does not
        // match.
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        EXPECT_EQ(failed.value(), (Json { { "group_id", n.group }, { "external_group_id", nullptr },
                                      { "invite_link", nullptr }, { "native_status", "failed" }, { "message", message } }));
        // The message in the answer and the one on the row must be the same text. The mode and the
        // group's name are stored although no group was made.
        EXPECT_EQ(n.row(), "failed||-|" + message + "|auto_approve|Class 7b");
    }

    // A later creation that succeeds clears the error.
    Native n;
    n.api.server.reply({ "POST", groups_path, 400, refusal });
    ASSERT_EQ(n.create().value()["native_status"], "failed");
    n.api.server.reply({ "POST", groups_path, 200, R"({"id":"grp-1","invite_link":"https://chat.whatsapp.com/Ok"})" });
    ASSERT_EQ(n.create().value()["native_status"], "active");
    // The failure left a row, and the success fills in its link and id and turns the error back to
    // NULL, shown as "-".
    EXPECT_EQ(n.row(), "active|https://chat.whatsapp.com/Ok|grp-1|-|auto_approve|Class 7b");
}

// One link row goes through all the steps, and each expected row depends on the step before it.
TEST(NativeGroupRefresh, OutcomesOnTheLinkRow)
{
    Native n;
    auto const invite_path = std::string("/v21.0/grp-1/invite_link");
    EXPECT_EQ(n.app.call("refresh_native_whatsapp_group", { { "groupId", n.group } }).error(),
        "No WhatsApp group link record");
    // A row linked by hand has an invite link but no native id, so there is nothing to ask the
    // service about. The message differs from that for a missing row.
    fixtures::exec(n.app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, native_status)\n"
                          "VALUES ('l1', ?1, 'https://chat.whatsapp.com/Hand', '2026-01-01T00:00:00+00:00', 'manual')",
        { n.group });
    EXPECT_EQ(n.app.call("refresh_native_whatsapp_group", { { "groupId", n.group } }).error(),
        "Native group ID not set. Create a native group first.");
    // Both refusals came before any request was sent.
    EXPECT_TRUE(n.api.server.requests().empty());

    // The old error is planted so that the successful refresh can be seen to clear it.
    fixtures::exec(n.app, "UPDATE whatsapp_group_links SET external_group_id = 'grp-1', native_status = 'active',\n"
                          "external_name = 'Class 7b', creation_error = 'old'");
    n.api.server.reply({ "GET", invite_path, 200, R"({"link":"https://chat.whatsapp.com/Fresh"})" });
    auto fresh = n.app.call_text("refresh_native_whatsapp_group", { { "groupId", n.group } });
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(fresh.value(),
        R"({"group_id":")" + n.group + R"(","external_group_id":"grp-1","invite_link":"https://chat.whatsapp.com/Fresh",)"
            R"("native_status":"active","message":"Invite link refreshed."})");
    EXPECT_EQ(n.row(), "active|https://chat.whatsapp.com/Fresh|grp-1|-|auto_approve|Class 7b");
    EXPECT_EQ(n.api.server.requests().back().method, "GET");
    EXPECT_EQ(n.api.server.requests().back().body, "");

    // Neither key: nothing is written.
    n.api.server.reply({ "GET", invite_path, 200, R"({"invite_link":null,"link":5})" });
    // A null and a number under the two keys both count as no link. Unlike a refused request, this
    // leaves the row's status and error as they were.
    EXPECT_EQ(n.app.call("refresh_native_whatsapp_group", { { "groupId", n.group } }).error(),
        "No invite link in API response");
    EXPECT_EQ(n.row(), "active|https://chat.whatsapp.com/Fresh|grp-1|-|auto_approve|Class 7b");

    // A refused request: back to pending, the link kept, the text stored.
    n.api.server.reply({ "GET", invite_path, 404, "gone" });
    EXPECT_EQ(n.app.call("refresh_native_whatsapp_group", { { "groupId", n.group } }).error(),
        "WhatsApp API error (404): gone");
    // The error returned to the caller is also stored on the row. The last good link stays, so the
    // page can still offer it while the status is pending.
    EXPECT_EQ(n.row(), "pending|https://chat.whatsapp.com/Fresh|grp-1|WhatsApp API error (404): gone|auto_approve|Class 7b");
}

TEST(NativeGroupGuard, TheShortTextForAnEmptyId)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    // The lock is held to the end of the test, so the rows below are written through this handle
    // and not through the fixtures, which work on the app.
    auto db = app.state().db.lock().value();
    auto caller = desktop_caller(app.state(), db.conn(), current_user(app.state()).value()).value();
    EXPECT_EQ(require_native_group(db.conn(), caller, group).error(), "No WhatsApp group link record");
    ASSERT_TRUE(db->execute("INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id)\n"
                            "VALUES ('l1', ?1, '', '2026-01-01T00:00:00+00:00', '')",
                      { group })
                    .ok());
    // An empty id counts as not set, just like NULL. This text is shorter than the refresh
    // command's, which goes on to say what to do.
    EXPECT_EQ(require_native_group(db.conn(), caller, group).error(), "Native group ID not set");
    ASSERT_TRUE(db->execute("UPDATE whatsapp_group_links SET external_group_id = ' grp-1 '").ok());
    // The id comes back exactly as stored, blanks included; the guard checks it but does not trim
    // it.
    EXPECT_EQ(require_native_group(db.conn(), caller, group).value().id, " grp-1 ");
}

TEST(NativeGroupCreation, TheDatabaseIsFreeWhileTheRequestIsOut)
{
    Native n;
    n.api.server.reply({ "POST", groups_path, 200, R"({"id":"grp-1","invite_link":"https://chat.whatsapp.com/Ok"})",
        {}, 2000 });
    std::thread command([&] { EXPECT_TRUE(n.create().ok()); });
    // The stand-in records the request before it waits to answer.
    for (int i = 0; i < 2000 && n.posted().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(n.posted().size(), 1u);
    {
        // Taken while the command still waits for its reply: it records
        // the outcome only once it has the lock again.
        auto db = n.app.state().db.lock();
        ASSERT_TRUE(db.ok());
        // No row exists yet, so the command writes nothing ahead of the reply. The block ends
        // before the join because the command needs this lock to finish; holding it while joining
        // would leave both waiting for each other.
        EXPECT_FALSE(db.value()->query_row("SELECT 1 FROM whatsapp_group_links").value().has_value());
    }
    command.join();
    EXPECT_EQ(n.row(), "active|https://chat.whatsapp.com/Ok|grp-1|-|auto_approve|Class 7b");
}
