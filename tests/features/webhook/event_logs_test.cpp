// The three event lists of a contact group: access, limits, order, the
// batch filter of the status events and the flags as JSON.
#include "features/webhook/event_logs.h"

#include "base/uuid.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/numbered.h"
#include "webhook_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace hv;
namespace w = hv::webhook_test;
using fixtures::exec;
using Json = nlohmann::json;

namespace {

// Maps i to minutes and seconds after ten o'clock, so i = 61 gives "2026-02-01T10:01:01+00:00".
// The fields have a fixed width, so sorting the texts also sorts the times. This holds for i from
// 0 to 3599.
std::string at_second(int i)
{
    char text[40];
    std::snprintf(text, sizeof text, "2026-02-01T10:%02d:%02d+00:00", i / 60, i % 60);
    return text;
}

// Writes the row directly, without a webhook body, so a test decides the arrival time and the flag
// itself. The index i sets both the value and the time: a higher i is a newer event.
void add_settings_event(fixtures::TestApp& app, std::string const& group, int i, db::Value successful = db::Null {})
{
    exec(app, "INSERT INTO whatsapp_group_settings_events (id, group_id, external_group_id, event_type, setting_kind,\n"
              "setting_value, update_successful, received_at) VALUES (?1, ?2, 'G1', 'group_settings_update', 'subject', ?3, ?4, ?5)",
        { new_uuid(), group, fixtures::numbered("s", i), successful, at_second(i) });
}

// One time fills both event_at and received_at, so the expected order is the same whichever of the
// two a list sorts by. A null outbound makes an event that belongs to no sent message.
void add_status_event(fixtures::TestApp& app, std::string const& group, db::Value outbound, int i)
{
    exec(app, "INSERT INTO whatsapp_message_status_events (id, outbound_id, wa_message_id, group_id, status, event_at, received_at)\n"
              "VALUES (?1, ?2, ?3, ?4, 'delivered', ?5, ?5)",
        { new_uuid(), outbound, "wamid." + std::to_string(i), group, at_second(i) });
}

// The demo administrator, working in the school of the demo course.
void act_as_admin(fixtures::TestApp& app)
{
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    // The lists depend on this school: the same group lists one event while its course belongs to
    // it and none once the course is moved elsewhere.
    set_active_school_id(app.state(), fixtures::main_school(app));
}

// A failed call is reported here and then counts as 0 rows, so a refusal can't pass for an empty
// list where 0 is expected.
std::size_t listed(fixtures::TestApp& app, std::string const& command, Json args)
{
    auto reply = app.call(command, args);
    EXPECT_TRUE(reply.ok()) << command << ": " << reply.error();
    return reply.ok() ? reply.value().size() : 0;
}

} // namespace

TEST(WebhookEventLogs, AnAdministratorsInTheirSchool)
{
    fixtures::TestApp app;
    auto group = w::linked_group(app, "G1");
    // Each element becomes a JSON array of command and arguments, because its first item is a
    // plain string and not a pair. That is why the loops below read call[0] and call[1].
    Json const calls[] = {
        { "list_whatsapp_group_settings_events", { { "groupId", group } } },
        { "list_whatsapp_message_status_events", { { "groupId", group } } },
        { "list_whatsapp_group_participant_events", { { "groupId", group } } },
    };
    fixtures::Refusal const refused[] = { { nullptr, "Not authenticated" }, { "teacher", "Access denied" },
        { "student", "Access denied" }, { "parent", "Access denied" } };
    fixtures::expect_refused(app, calls, refused);

    add_settings_event(app, group, 1);
    // The fixed id lets the whole reply be spelled out below. The columns reason and
    // join_request_id are left out, so they must show up as null.
    exec(app, "INSERT INTO whatsapp_group_participant_events (id, group_id, external_group_id, event_type, direction,\n"
              "wa_id, received_at) VALUES ('p1', ?1, 'G1', 'group_participants_add', 'added', '1555', ?2)",
        { group, at_second(1) });
    add_status_event(app, group, db::Null {}, 1);
    act_as_admin(app);
    // Compares the raw reply text, which also pins the key names, their order and that null
    // columns are written rather than dropped.
    auto participants = app.call_text("list_whatsapp_group_participant_events", { { "groupId", group } });
    ASSERT_TRUE(participants.ok()) << participants.error();
    EXPECT_EQ(participants.value(), R"([{"id":"p1","group_id":")" + group
            + R"(","external_group_id":"G1","event_type":"group_participants_add","direction":"added",)"
              R"("wa_id":"1555","reason":null,"join_request_id":null,"received_at":"2026-02-01T10:00:01+00:00"}])");
    for (auto const& call : calls)
        EXPECT_EQ(listed(app, call[0], call[1]), 1u);

    // A group of another school lists nothing.
    auto other_school = new_uuid();
    exec(app, "INSERT INTO schools (id, name, code, created_at) VALUES (?1, 'Other', 'OTHER-W', '2026-01-01T00:00:00+00:00')",
        { other_school });
    auto course = fixtures::add_course(app, "Elsewhere", other_school);
    // Only the group's course changes, while the three event rows stay. The drop from 1 to 0
    // therefore comes from the course's school, and the calls still succeed with an empty list.
    exec(app, "UPDATE whatsapp_groups SET course_id = ?1 WHERE id = ?2", { course, group });
    for (auto const& call : calls)
        EXPECT_EQ(listed(app, call[0], call[1]), 0u);
}

TEST(WebhookEventLogs, LimitsOrderAndFlags)
{
    fixtures::TestApp app;
    auto group = w::linked_group(app, "G1");
    // Event 0 gets a false flag, event 1 a true one and the rest null. With 40 rows here and 60
    // below, each table holds more than its default limit.
    for (int i = 0; i < 40; ++i)
        add_settings_event(app, group, i, i == 0 ? db::Value(std::int64_t { 0 }) : i == 1 ? db::Value(std::int64_t { 1 }) : db::Value(db::Null {}));
    for (int i = 0; i < 60; ++i)
        add_status_event(app, group, db::Null {}, i);
    act_as_admin(app);
    struct Case {
        char const* command;
        Json limit;
        std::size_t rows;
    };
    // Without a limit the settings list stops at 30 and the status list at 50. Limits of 0 and -5
    // are raised to 1, 1000 returns the 40 rows there are, and 55 shows that 50 is a default and
    // not a maximum.
    Case const cases[] = {
        { "list_whatsapp_group_settings_events", nullptr, 30 },
        { "list_whatsapp_group_settings_events", 0, 1 },
        { "list_whatsapp_group_settings_events", -5, 1 },
        { "list_whatsapp_group_settings_events", 1000, 40 },
        { "list_whatsapp_message_status_events", nullptr, 50 },
        { "list_whatsapp_message_status_events", 55, 55 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.limit.dump());
        EXPECT_EQ(listed(app, c.command, { { "groupId", group }, { "limit", c.limit } }), c.rows);
    }
    // A fractional limit fails the call instead of being rounded.
    EXPECT_EQ(app.call("list_whatsapp_group_settings_events", { { "groupId", group }, { "limit", 2.5 } }).ok(), false);

    // The limit must exceed the default of 30 for indexes 38 and 39 to exist. Newest first puts
    // event i at index 39 - i, so event 1 is at 38 and event 0 at 39.
    auto all = app.call("list_whatsapp_group_settings_events", { { "groupId", group }, { "limit", 200 } }).value();
    EXPECT_EQ(all.front()["setting_value"], "s39"); // newest first
    EXPECT_EQ(all[38]["update_successful"], true);
    EXPECT_EQ(all[39]["update_successful"], false);
    EXPECT_EQ(all[0]["update_successful"], nullptr);
}

TEST(WebhookEventLogs, StatusEventsOfOneBroadcast)
{
    fixtures::TestApp app;
    auto group = w::linked_group(app, "G1");
    auto batched = w::add_outbound(app, group, "wamid.B", "2026-01-01T10:00:00+00:00", "batch-1");
    // These three have no batch key and are told apart by their minute. 11:00:05 and 11:00:59
    // share "2026-01-01T11:00", while 11:01:00, one second later, falls outside.
    auto same_minute = w::add_outbound(app, group, "wamid.M1", "2026-01-01T11:00:05+00:00");
    auto same_minute_too = w::add_outbound(app, group, "wamid.M2", "2026-01-01T11:00:59+00:00");
    auto next_minute = w::add_outbound(app, group, "wamid.M3", "2026-01-01T11:01:00+00:00");
    // The events carry the ids wamid.1 to wamid.5, which differ from those of the sent messages,
    // so the filter can only find them through the outbound row.
    add_status_event(app, group, batched, 1);
    add_status_event(app, group, same_minute, 2);
    add_status_event(app, group, same_minute_too, 3);
    add_status_event(app, group, next_minute, 4);
    add_status_event(app, group, db::Null {}, 5);
    act_as_admin(app);
    // Joins the ids in reply order, so one comparison checks both which events pass the filter and
    // that the newest comes first.
    auto ids = [&](Json batch_key) {
        std::string out;
        auto reply = app.call("list_whatsapp_message_status_events", { { "groupId", group }, { "batchKey", batch_key } });
        EXPECT_TRUE(reply.ok()) << reply.error();
        for (auto const& e : reply.value()) {
            if (!out.empty())
                out += ',';
            out += e["wa_message_id"].get<std::string>();
        }
        return out;
    };
    EXPECT_EQ(ids("batch-1"), "wamid.1");
    EXPECT_EQ(ids("custom::2026-01-01T11:00"), "wamid.3,wamid.2");
    // An empty or null key means no filter, which is the only way here to see wamid.5, the event
    // without an outbound row. An unknown key, in contrast, gives an empty list.
    EXPECT_EQ(ids(""), "wamid.5,wamid.4,wamid.3,wamid.2,wamid.1");
    EXPECT_EQ(ids(nullptr), "wamid.5,wamid.4,wamid.3,wamid.2,wamid.1");
    EXPECT_EQ(ids("no such batch"), "");
}
