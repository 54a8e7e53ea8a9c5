// Join requests against the loopback stand-in: the list read from either
// reply form, approval and rejection with their bodies, and the refusals.
#include "features/messaging/join_requests.h"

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

// All three actions share this path and differ only in the method: GET lists, POST approves and
// DELETE rejects.
constexpr char const* join_path = "/v21.0/grp-1/join_requests";

// Begins with a linked group whose external id is grp-1, the segment that appears in the request
// path. Unlike invites, these commands need no template settings.
struct Joining {
    fixtures::TestApp app;
    m::CloudApi api;
    std::string group;

    Joining()
    {
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
        api.configure(app);
        group = m::add_group(app, m::demo_course(app), "Class", "custom");
        fixtures::exec(app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id)\n"
                            "VALUES ('l1', ?1, '', '2026-01-01T00:00:00+00:00', 'grp-1')",
            { group });
    }

    // Passes the ids on as they are, so a test can give repeated ids, ids with blanks or an empty
    // array. A braced list of strings becomes a Json array.
    Result<Json> decide(char const* command, Json ids)
    {
        return app.call(command, { { "input", { { "group_id", group }, { "join_request_ids", ids } } } });
    }
};

} // namespace

TEST(JoinRequests, ListedFromEitherReplyForm)
{
    Joining j;
    struct Case {
        char const* why;
        char const* reply;
        char const* listed;
    };
    // In the first reply only r1 and r4 have an id that is text; an item without one, with the
    // number 3, or that is no object is passed over. For r4 the missing wa_id becomes "" and the
    // numeric timestamp null. A reply with neither list is an empty result, not an error.
    Case const cases[] = {
        { "under data, with items passed over",
            R"({"data":[{"join_request_id":"r1","wa_id":"15550000001","creation_timestamp":"1718000000"},)"
            R"({"wa_id":"15550000002"},{"join_request_id":3},{"join_request_id":"r4","creation_timestamp":1718000000},"x"]})",
            R"([{"join_request_id":"r1","wa_id":"15550000001","creation_timestamp":"1718000000"},)"
            R"({"join_request_id":"r4","wa_id":"","creation_timestamp":null}])" },
        { "under join_requests when data is no list", R"({"data":{},"join_requests":[{"join_request_id":"r9"}]})",
            R"([{"join_request_id":"r9","wa_id":"","creation_timestamp":null}])" },
        { "neither", R"({"requests":[{"join_request_id":"r1"}]})", "[]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        j.api.server.reply({ "GET", join_path, 200, c.reply });
        auto listed = j.app.call_text("list_whatsapp_group_join_requests", { { "groupId", j.group } });
        ASSERT_TRUE(listed.ok()) << listed.error();
        EXPECT_EQ(listed.value(), c.listed);
    }
    EXPECT_EQ(j.api.server.requests().back().method, "GET");
    EXPECT_EQ(j.api.server.requests().back().header("Authorization"), "Bearer " + std::string(m::access_token));
}

TEST(JoinRequests, ApproveAndRejectSendEveryIdAsGiven)
{
    Joining j;
    j.api.server.reply({ "POST", join_path, 200, R"({"success":true})" });
    // The empty body is deliberate: a rejection succeeds without any JSON in the reply, whereas an
    // approval does not, as the end of this test shows.
    j.api.server.reply({ "DELETE", join_path, 200, "" });
    // The ids are neither trimmed nor made unique, so " r2" keeps its blank and r1 goes out twice.
    // The count of 3 is the number of ids given, not of requests approved.
    auto approved = j.decide("approve_whatsapp_group_join_requests", { "r1", " r2", "r1" });
    ASSERT_TRUE(approved.ok()) << approved.error();
    EXPECT_EQ(approved.value(), (Json { { "sent", 3 }, { "failed", 0 }, { "skipped", 0 }, { "errors", Json::array() } }));
    // The positional form of the input: first the group, then the list of ids.
    auto rejected = j.app.call("reject_whatsapp_group_join_requests",
        { { "input", Json::array({ j.group, Json::array({ "r3" }) }) } });
    ASSERT_TRUE(rejected.ok()) << rejected.error();
    EXPECT_EQ(rejected.value()["sent"], 1);

    auto requests = j.api.server.requests();
    // Each decision is one request that carries all its ids, unlike invites, which send one
    // message per member.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, R"({"join_requests":["r1"," r2","r1"],"messaging_product":"whatsapp"})");
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].body, R"({"join_requests":["r3"],"messaging_product":"whatsapp"})");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");

    // As the ids travel together, a refusal fails the whole command with the API's text and is not
    // counted under "failed".
    j.api.server.reply({ "DELETE", join_path, 400, R"({"error":{"message":"Invalid join request"}})" });
    EXPECT_EQ(j.decide("reject_whatsapp_group_join_requests", { "r3" }).error(),
        R"(WhatsApp API error (400): {"error":{"message":"Invalid join request"}})");
    j.api.server.reply({ "POST", join_path, 200, "" });
    EXPECT_FALSE(j.decide("approve_whatsapp_group_join_requests", { "r3" }).ok()); // an empty reply to a POST is no JSON
}

TEST(JoinRequests, Refusals)
{
    Joining j;
    auto unlinked = m::add_group(j.app, m::demo_course(j.app), "Unlinked", "custom");
    auto manual = m::add_group(j.app, m::demo_course(j.app), "Manual", "custom");
    // The external id is an empty text here and not NULL, and it must be refused just like one
    // that was never set.
    fixtures::exec(j.app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id)\n"
                          "VALUES ('l2', ?1, 'x', '2026-01-01T00:00:00+00:00', '')",
        { manual });
    for (auto command : { "list_whatsapp_group_join_requests", "approve_whatsapp_group_join_requests" }) {
        SCOPED_TRACE(command);
        // The two commands take the group differently: the list has it as a plain argument, the
        // approval inside its input.
        auto call = [&](std::string const& group) {
            if (std::string(command).starts_with("list"))
                return j.app.call(command, { { "groupId", group } });
            return j.app.call(command, { { "input", { { "group_id", group }, { "join_request_ids", { "r1" } } } } });
        };
        EXPECT_EQ(call(unlinked).error(), "No WhatsApp group link record");
        EXPECT_EQ(call(manual).error(), "Native group ID not set");
        // Only the token is removed, and it is put back at the end of the round, so the second
        // command starts from the same configuration. The order checked here is the reverse of the
        // invites, where the missing token is reported before the link.
        fixtures::exec(j.app, "DELETE FROM settings WHERE key = 'whatsapp_access_token'");
        EXPECT_EQ(call(j.group).error(), "WhatsApp access token is missing");
        EXPECT_EQ(call(unlinked).error(), "No WhatsApp group link record"); // the link before the configuration
        fixtures::exec(j.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_access_token', 'EAAG-test-token')");
    }
    EXPECT_TRUE(j.api.server.requests().empty());

    // An empty choice is refused before the database is touched.
    fixtures::poison_database(j.app);
    for (auto command : { "approve_whatsapp_group_join_requests", "reject_whatsapp_group_join_requests" })
        EXPECT_EQ(j.decide(command, Json::array()).error(), "No join request IDs provided");
    // Shows that the poisoning works: a choice with an id gets as far as the lock and fails there,
    // so the refusals above must have come before it.
    EXPECT_EQ(j.decide("approve_whatsapp_group_join_requests", { "r1" }).error(), "poisoned lock: another task failed inside");
}
