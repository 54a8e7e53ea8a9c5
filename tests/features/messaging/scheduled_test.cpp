// Scheduled broadcasts: the stored time, cancelling, and the runner with an
// injected clock against the Cloud API stand-in.
#include "features/messaging/scheduled.h"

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

struct Scheduling {
    fixtures::TestApp app;
    m::CloudApi api;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };
    std::string group;

    Scheduling()
    {
        app.state().clock = clock.clock();
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
        api.configure(app);
        group = m::add_group(app, m::demo_course(app), "Class", "custom");
    }

    Result<Json> create(Json input)
    {
        // emplace adds the group only when the input has none, so a case can name a group of its
        // own and keep it.
        input.emplace("group_id", group);
        return app.call("create_whatsapp_scheduled_broadcast", { { "input", input } });
    }
    std::string text_at(std::string const& when, std::string const& message = "Hello")
    {
        auto made = create({ { "broadcast_kind", "text" }, { "kind", "custom" }, { "custom_message", message },
            { "scheduled_at", when } });
        // An expectation and not an assertion, because a gtest ASSERT returns without a value and
        // cannot be used in a function that returns one. After a failure the caller goes on with
        // an empty id.
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
        return made.ok() ? std::string(made.value()["id"]) : std::string();
    }
    Json run() { return app.call("run_due_whatsapp_scheduled_broadcasts").value(); }
    // Reads a broadcast back through the list command. An id that is not listed gives a null Json,
    // whose fields are null as well, so a check on the status fails normally.
    Json row(std::string const& id)
    {
        auto list = app.call("list_whatsapp_scheduled_broadcasts", { { "limit", 200 } });
        for (auto const& r : list.value()) {
            if (r["id"] == id)
                return r;
        }
        return {};
    }
};

} // namespace

TEST(ScheduledBroadcasts, CreateStoresTheInstantInUtc)
{
    Scheduling s;
    struct Case {
        char const* why;
        char const* given;
        char const* stored;
    };
    // The instant is converted to UTC and written with +00:00, so 11:00 at +02:00 becomes 09:00. A
    // fraction is written with three digits, .5 as .500, and dropped when it is zero.
    Case const cases[] = {
        { "an offset of two hours", "2026-03-02T11:00:00+02:00", "2026-03-02T09:00:00+00:00" },
        { "Z", "2026-03-02T09:00:00Z", "2026-03-02T09:00:00+00:00" },
        { "half a second", "2026-03-02T09:00:00.5Z", "2026-03-02T09:00:00.500+00:00" },
        { "a zero fraction", "2026-03-02T09:00:00.000Z", "2026-03-02T09:00:00+00:00" },
        { "blanks around and a blank for the T", "  2026-03-02 09:00:00Z ", "2026-03-02T09:00:00+00:00" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto made = s.create({ { "broadcast_kind", "text" }, { "kind", "custom" }, { "scheduled_at", c.given } });
        ASSERT_TRUE(made.ok()) << made.error();
        EXPECT_EQ(made.value()["scheduled_at"], c.stored);
        EXPECT_EQ(made.value()["status"], "pending");
        EXPECT_EQ(made.value()["group_name"], "Class");
        EXPECT_EQ(made.value()["created_at"], "2026-03-02T09:00:00+00:00");
    }
    auto text = s.app.call_text("list_whatsapp_scheduled_broadcasts", { { "limit", 1 } }).value();
    // Position 1 is directly after the opening bracket of the list, which makes the id the first
    // field of the first entry. The raw text is used because a parsed object would have its keys
    // sorted.
    EXPECT_EQ(text.substr(0, 60).find("{\"id\":\""), 1u);
    // Results that do not exist yet are written as null and not left out.
    EXPECT_NE(text.find(R"("result_skipped":null,"error":null,"created_at")"), std::string::npos);
}

TEST(ScheduledBroadcasts, CreateRefusals)
{
    Scheduling s;
    struct Case {
        char const* why;
        Json input;
        char const* message;
    };
    // Some inputs are wrong in more than one way to fix the order of the checks: the empty kind
    // and the template without an assignment both carry the invalid time "x", and yet the time is
    // not what gets reported.
    Case const cases[] = {
        { "a capital letter", { { "broadcast_kind", "Text" }, { "kind", "custom" }, { "scheduled_at", "2026-03-02T09:00:00Z" } },
            "broadcast_kind must be text or template" },
        { "text with an empty kind", { { "broadcast_kind", "text" }, { "kind", "" }, { "scheduled_at", "x" } },
            "Text broadcasts require kind" },
        { "template without an assignment, before the group",
            { { "broadcast_kind", "template" }, { "scheduled_at", "x" }, { "group_id", "no-such-group" } },
            "Template broadcasts require assignment_id" },
        { "a date alone", { { "broadcast_kind", "text" }, { "kind", "custom" }, { "scheduled_at", "2026-03-02" } },
            "scheduled_at must be a valid ISO/RFC3339 datetime" },
        // Valid RFC 3339, but beyond the times the system holds: refused, not
        // wrapped into a time long past that would be due at once.
        { "after 2262", { { "broadcast_kind", "text" }, { "kind", "custom" }, { "scheduled_at", "2999-06-30T12:00:00+01:00" } },
            "scheduled_at must be a valid ISO/RFC3339 datetime" },
        { "the last of the years", { { "broadcast_kind", "text" }, { "kind", "custom" }, { "scheduled_at", "9999-12-31T23:59:59Z" } },
            "scheduled_at must be a valid ISO/RFC3339 datetime" },
        { "the first of the years", { { "broadcast_kind", "text" }, { "kind", "custom" }, { "scheduled_at", "0001-01-01T00:00:00Z" } },
            "scheduled_at must be a valid ISO/RFC3339 datetime" },
        { "an unknown group",
            { { "broadcast_kind", "text" }, { "kind", "custom" }, { "scheduled_at", "2026-03-02T09:00:00Z" },
                { "group_id", "no-such-group" } },
            "Contact group not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto made = s.create(c.input);
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(made.error(), c.message);
    }
    // No refused input may leave a row behind, as a run would later pick it up.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_scheduled_broadcasts"), "0");
}

// A broadcast leaves the pending state once. A second cancel and an unknown id give the same
// error, so a caller cannot tell them apart by the text.
TEST(ScheduledBroadcasts, CancelOnlyPending)
{
    Scheduling s;
    auto id = s.text_at("2026-03-03T09:00:00Z");
    ASSERT_TRUE(s.app.call("cancel_whatsapp_scheduled_broadcast", { { "id", id } }).ok());
    EXPECT_EQ(s.row(id)["status"], "cancelled");
    EXPECT_EQ(s.app.call("cancel_whatsapp_scheduled_broadcast", { { "id", id } }).error(),
        "Scheduled broadcast not found or not pending");
    EXPECT_EQ(s.app.call("cancel_whatsapp_scheduled_broadcast", { { "id", "nothing" } }).error(),
        "Scheduled broadcast not found or not pending");
}

TEST(ScheduledBroadcasts, RunnerSendsWhatIsDueByTheClock)
{
    Scheduling s;
    m::add_member(s.app, s.group, "Ada", "5550000001", true);
    m::add_member(s.app, s.group, "Bea", "5550000002", true);
    auto due = s.text_at("2026-03-02T08:00:00Z", "Due now");
    // One second after the clock's 09:00:00, so the first real run must leave it alone.
    auto later = s.text_at("2026-03-02T09:00:01Z", "One second later");

    // Not configured: nothing is read or changed.
    fixtures::exec(s.app, "DELETE FROM settings WHERE key = 'whatsapp_access_token'");
    // Without a token the run is not an error but a summary of zeros, and the due broadcast waits
    // for a later run.
    EXPECT_EQ(s.run(), (Json { { "processed", 0 }, { "sent", 0 }, { "failed", 0 } }));
    EXPECT_EQ(s.row(due)["status"], "pending");
    s.api.configure(s.app);

    // The summary counts broadcasts, not messages: one was processed, while its two members
    // account for the two messages checked below.
    EXPECT_EQ(s.run(), (Json { { "processed", 1 }, { "sent", 1 }, { "failed", 0 } }));
    auto sent = s.row(due);
    EXPECT_EQ(sent["status"], "sent");
    EXPECT_EQ(sent["result_sent"], 2);
    EXPECT_EQ(sent["result_failed"], 0);
    EXPECT_EQ(sent["error"], nullptr);
    EXPECT_EQ(sent["sent_at"], "2026-03-02T09:00:00+00:00");
    EXPECT_EQ(s.row(later)["status"], "pending");
    EXPECT_EQ(s.api.message_bodies().size(), 2u);

    // The clock now equals the scheduled time exactly, and that already counts as due. Two more
    // messages make four in all, and the next run finds nothing.
    s.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(s.run()["sent"], 1);
    EXPECT_EQ(s.run()["processed"], 0);
    EXPECT_EQ(s.api.message_bodies().size(), 4u);
}

TEST(ScheduledBroadcasts, OutcomesOfEachKind)
{
    Scheduling s;
    m::add_member(s.app, s.group, "Ada", "5550000001", true);
    m::add_member(s.app, s.group, "Bea", "5550000002", true);
    // Refuses Bea's number in its normalised form, so the first broadcast reaches one member and
    // fails for the other.
    s.api.refuse("15550000002");
    auto partial = s.text_at("2026-03-02T08:00:00Z");
    // The result of create is a temporary; auto copies the id out of it instead of keeping a
    // reference.
    auto hub = s.create({ { "broadcast_kind", "text" }, { "kind", "hub" }, { "scheduled_at", "2026-03-02T08:01:00Z" } })
                   .value()["id"];
    auto lab = fixtures::query_text(s.app, "SELECT id FROM assignments WHERE title = 'Lab Report 1'");
    auto reminder = s.create({ { "broadcast_kind", "template" }, { "assignment_id", lab },
                                 { "scheduled_at", "2026-03-02T08:02:00Z" } })
                        .value()["id"];

    // A broadcast with any failed recipient counts as failed in the summary, even though its row
    // below is marked as sent. That is why the summary shows no sent one at all.
    EXPECT_EQ(s.run(), (Json { { "processed", 3 }, { "sent", 0 }, { "failed", 3 } }));
    auto with_failure = s.row(partial);
    EXPECT_EQ(with_failure["status"], "sent");
    EXPECT_EQ(with_failure["result_sent"], 1);
    EXPECT_EQ(with_failure["result_failed"], 1);
    EXPECT_TRUE(std::string(with_failure["error"]).starts_with("WhatsApp API error (400): "));
    // The runner has no class hub.
    EXPECT_EQ(s.row(hub)["status"], "failed");
    EXPECT_EQ(s.row(hub)["error"], "No live class hub session");
    // Null and not 0, because sending never started; the partly delivered broadcast above has real
    // counts.
    EXPECT_EQ(s.row(hub)["result_sent"], nullptr);
    EXPECT_EQ(s.row(reminder)["error"], "Assignment reminder template is not configured");
    // The time is recorded for a failed broadcast too, so sent_at alone does not show that
    // anything was delivered.
    EXPECT_EQ(s.row(reminder)["sent_at"], "2026-03-02T09:00:00+00:00");
}

// The group has no members, so a broadcast with nobody to send to still counts as sent and the
// test stays free of message traffic.
TEST(ScheduledBroadcasts, TwentyAtATimeEarliestFirst)
{
    Scheduling s;
    std::vector<std::string> ids;
    // The minutes are padded to two digits to form valid times from 08:00 to 08:24. The earliest
    // twenty are therefore ids[0] to ids[19], and ids[20] is the first one left over.
    for (int i = 0; i < 25; ++i)
        ids.push_back(s.text_at("2026-03-01T08:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z"));
    EXPECT_EQ(s.run(), (Json { { "processed", 20 }, { "sent", 20 }, { "failed", 0 } }));
    EXPECT_EQ(s.row(ids[19])["status"], "sent");
    EXPECT_EQ(s.row(ids[20])["status"], "pending");
    EXPECT_EQ(s.run()["processed"], 5);
}

TEST(ScheduledBroadcasts, AnOutcomeThatCannotBeRecordedIsNeverSentAgain)
{
    Scheduling s;
    m::add_member(s.app, s.group, "Ada", "5550000001", true);
    auto id = s.text_at("2026-03-02T08:00:00Z");
    // The trigger rejects only a change to 'sent'. Marking the row as failed still works, and that
    // is how the run takes the broadcast out of the pending ones after its message has gone out.
    fixtures::exec(s.app, "CREATE TRIGGER refuse_outcome BEFORE UPDATE OF status ON whatsapp_scheduled_broadcasts\n"
                          "WHEN NEW.status = 'sent' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    EXPECT_EQ(s.run(), (Json { { "processed", 1 }, { "sent", 0 }, { "failed", 1 } }));
    EXPECT_EQ(s.api.message_bodies().size(), 1u);
    EXPECT_EQ(s.row(id)["status"], "failed");
    EXPECT_EQ(s.row(id)["error"], outcome_not_recorded_text);
    // The message's row was rolled back with the outcome: still pending.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT status FROM whatsapp_outbound_messages"), "pending");

    // The row is no longer pending, so a second run passes over it and the member does not receive
    // the message twice.
    EXPECT_EQ(s.run()["processed"], 0);
    EXPECT_EQ(s.api.message_bodies().size(), 1u);
}

// A slow reply must not hold a run beyond its budget. The broadcast under way counts as failed,
// and the next one is not started and stays pending for a later run.
TEST(ScheduledBroadcasts, TheRunStopsAtItsTimeBudget)
{
    Scheduling s;
    m::add_member(s.app, s.group, "Ada", "5550000001", true);
    s.text_at("2026-03-02T08:00:00Z");
    s.text_at("2026-03-02T08:01:00Z");
    s.api.server.reply({ "POST", m::messages_path, 200, R"({"messages":[{"id":"slow"}]})", {}, 1500 });
    auto db = s.app.state().db;
    ScheduledRunLimits limits;
    limits.time_budget = std::chrono::milliseconds(400);
    // The real steady clock is needed here, since the injected clock stands still unless a test
    // advances it.
    auto started = std::chrono::steady_clock::now();
    auto result = run_due_scheduled_broadcasts(lock_for_each_step(db), s.clock.clock(), limits);
    ASSERT_TRUE(result.ok()) << result.error();
    // The bound lies between the 400 ms budget and the 1500 given to the slow reply, so a run that
    // waited for the whole reply would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
    EXPECT_EQ(result.value().processed, 1);
    EXPECT_EQ(result.value().failed, 1);
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_scheduled_broadcasts WHERE status = 'pending'"),
        "1");
}

TEST(ScheduledBroadcasts, TheStartUpPassRunsThemWithItsLockHeld)
{
    Scheduling s;
    m::add_member(s.app, s.group, "Ada", "5550000001", true);
    auto id = s.text_at("2026-03-02T08:00:00Z");
    // The test holds the lock itself and hands the runner the open connection, so the runner must
    // not try to take the lock again.
    auto db = s.app.state().db.lock().value();
    auto result = run_due_scheduled_broadcasts(lock_already_held(db.conn()), s.clock.clock());
    // Released before the row is read through a command, so that the read does not meet a lock
    // this test still holds.
    db.unlock();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value().sent, 1);
    EXPECT_EQ(s.row(id)["status"], "sent");
}
