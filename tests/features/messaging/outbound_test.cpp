// The outbound log and the broadcast summaries over rows written here.
#include "features/messaging/outbound.h"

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

// One teacher, one group and one member, shared by the rows a test writes. The counter gives each
// row its own id, such as "row-1", so rows may be alike in all else.
struct Log {
    fixtures::TestApp app;
    std::string group;
    std::string user;
    int rows = 0;

    Log()
    {
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
        group = m::add_group(app, m::demo_course(app), "Class", "custom");
        user = m::add_member(app, group, "Ada", "5550000001", true);
    }

    // Writes a row straight into the table, so a test picks states and times that sending would
    // not produce on demand. A Null batch makes the summaries fall back to a key of their own.
    void add(db::Value batch, std::string const& status, std::string const& created, db::Value delivered = db::Null {},
        db::Value read = db::Null {}, db::Value ref = std::string("ref-1"))
    {
        fixtures::exec(app, "INSERT INTO whatsapp_outbound_messages (id, group_id, user_id, kind, ref_id, phone, body,\n"
                            "status, created_at, delivered_at, read_at, broadcast_batch_id)\n"
                            "VALUES (?1, ?2, ?3, 'custom', ?4, '15550000001', 'Hi', ?5, ?6, ?7, ?8, ?9)",
            { "row-" + std::to_string(++rows), group, user, ref, status, created, delivered, read, batch });
    }
    // Adds the group to whatever arguments the test passes, such as a limit.
    Json summaries(Json args = Json::object())
    {
        args["groupId"] = group;
        return app.call("list_whatsapp_broadcast_summaries", args).value();
    }
};

} // namespace

TEST(BroadcastSummaries, CountsByDeliveryState)
{
    Log log;
    auto batch = db::Value(std::string("batch-1"));
    log.add(batch, "pending", "2026-03-01T09:30:00+00:00");
    log.add(batch, "sent", "2026-03-01T09:30:01+00:00");
    // Carries both times, and its read time of 09:40 is the latest in the batch, so it becomes
    // last_update_at. started_at is the earliest creation, 09:30:00.
    log.add(batch, "read", "2026-03-01T09:30:02+00:00", std::string("2026-03-01T09:31:00+00:00"),
        std::string("2026-03-01T09:40:00+00:00"));
    // Failed, yet with a delivery time. The counts are not exclusive: the five states add up to 5
    // over a total of 4 rows.
    log.add(batch, "failed", "2026-03-01T09:30:03+00:00", std::string("2026-03-01T09:32:00+00:00"));
    auto text = log.app.call_text("list_whatsapp_broadcast_summaries", { { "groupId", log.group } }).value();
    EXPECT_EQ(text,
        R"([{"batch_key":"batch-1","broadcast_batch_id":"batch-1","group_id":")" + log.group
            + R"(","kind":"custom","ref_id":"ref-1","started_at":"2026-03-01T09:30:00+00:00",)"
              R"("last_update_at":"2026-03-01T09:40:00+00:00","total":4,"pending":1,"sent":1,"delivered":1,"read":1,)"
              R"("failed":1}])");
}

TEST(BroadcastSummaries, FallbackKeysByKindReferenceAndMinute)
{
    Log log;
    // Without a batch id, rows are grouped by kind, reference and the minute of creation. 09:30:00
    // and 09:30:59 fall together, and 09:31:00 starts a new group although it is one second later.
    // A missing reference leaves its part of the key empty, as in "custom::2026-03-01T09:35".
    log.add(db::Null {}, "sent", "2026-03-01T09:30:00+00:00");
    log.add(db::Null {}, "sent", "2026-03-01T09:30:59+00:00");
    log.add(db::Null {}, "sent", "2026-03-01T09:31:00+00:00");
    log.add(db::Null {}, "sent", "2026-03-01T09:35:00+00:00", db::Null {}, db::Null {}, db::Null {});
    auto list = log.summaries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["batch_key"], "custom::2026-03-01T09:35");
    EXPECT_EQ(list[1]["batch_key"], "custom:ref-1:2026-03-01T09:31");
    EXPECT_EQ(list[2]["batch_key"], "custom:ref-1:2026-03-01T09:30");
    EXPECT_EQ(list[2]["total"], 2);
    EXPECT_EQ(list[2]["broadcast_batch_id"], nullptr);
    // A limit of 0 is raised to 1 rather than giving an empty list.
    EXPECT_EQ(log.summaries({ { "limit", 0 } }).size(), 1u);
}

TEST(OutboundMessages, NewestFirstWithLimitsAndNames)
{
    Log log;
    // Writes 205 rows, to exceed the cap of 200. The minutes wrap at 60, so the last row written
    // is not the newest: minute 59 is used by i = 59, 119 and 179, and the last of these has the
    // largest fraction, 100 + 179 = 279. Starting at 100 keeps every fraction at three digits.
    for (int i = 0; i < 205; ++i)
        log.add(std::string("b"), "sent", "2026-03-01T09:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60)
            + ":00." + std::to_string(100 + i) + "+00:00");
    auto call = [&](Json args) { return log.app.call("list_whatsapp_outbound_messages", args).value(); };
    // No limit gives 50 rows; given limits are held between 1 and 200.
    EXPECT_EQ(call(Json::object()).size(), 50u);
    EXPECT_EQ(call({ { "limit", 0 } }).size(), 1u);
    EXPECT_EQ(call({ { "limit", -3 } }).size(), 1u);
    EXPECT_EQ(call({ { "limit", 1000 } }).size(), 200u);
    // An empty group id is still a filter and matches no row; only leaving it out lists all
    // groups.
    EXPECT_EQ(call({ { "groupId", "" } }).size(), 0u);
    auto newest = call({ { "limit", 1 }, { "groupId", log.group } })[0];
    EXPECT_EQ(newest["user_name"], "Ada");
    EXPECT_EQ(newest["created_at"], "2026-03-01T09:59:00.279+00:00");
    EXPECT_EQ(log.app.call("list_whatsapp_outbound_messages", { { "limit", 2.5 } }).error(),
        "invalid args `limit` for command `list_whatsapp_outbound_messages`: invalid type: floating point `2.5`, expected i64");

    // Deleting the user keeps the message in the log, with the user's id and name null.
    fixtures::exec(log.app, "DELETE FROM users WHERE id = ?1", { log.user });
    auto orphan = call({ { "limit", 1 } })[0];
    EXPECT_EQ(orphan["user_id"], nullptr);
    EXPECT_EQ(orphan["user_name"], nullptr);

    // Another school sees none of it.
    fixtures::act_as(log.app, fixtures::demo_user(log.app, "admin"));
    EXPECT_TRUE(call(Json::object()).empty());
    EXPECT_TRUE(log.summaries().empty());
}
