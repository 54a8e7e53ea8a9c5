// Text and template broadcasts against a loopback stand-in of the Cloud API:
// the request bodies byte for byte, the log rows, partial failures, the cap
// on failure texts, and a slow service cut short by the time-out.
#include "features/messaging/broadcasts.h"

#include "features/messaging/cloud_api.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "messaging_fixture.h"
#include "fixtures/numbered.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace hv;
namespace fixtures = hv::fixtures;
namespace m = hv::messaging_test;

namespace {

// `update` replaces keys that `extra` shares with the defaults and adds the others. An empty
// object keeps the plain custom text, and a null custom_message overrides the default one.
Json text_input(std::string const& group, Json extra)
{
    Json input { { "kind", "custom" }, { "group_id", group }, { "custom_message", "Hi & bye" } };
    input.update(extra);
    return { { "input", input } };
}

// The fields stand in the order of the columns selected in `rows`, which fills them by position,
// so a change to one needs the same change in the other. Columns that may be NULL are optional.
struct Row {
    std::string status;
    std::string phone;
    std::string kind;
    std::optional<std::string> ref_id;
    std::string body;
    std::optional<std::string> wa_message_id;
    std::optional<std::string> error;
    std::string created_at;
    std::optional<std::string> sent_at;
    std::string batch;
};

// Returns the message log in order of the recipient's name, ignoring case, so log[0] is Ada's row
// whatever the order of writing. The inner join leaves out a row whose user no longer exists.
std::vector<Row> rows(fixtures::TestApp& app)
{
    auto db = app.state().db.lock().value();
    auto found = db->query("SELECT m.status, m.phone, m.kind, m.ref_id, m.body, m.wa_message_id, m.error, m.created_at,\n"
                           "m.sent_at, m.broadcast_batch_id FROM whatsapp_outbound_messages m\n"
                           "JOIN users u ON u.id = m.user_id ORDER BY u.name COLLATE NOCASE")
                     .value();
    std::vector<Row> list;
    for (auto const& r : found) {
        list.push_back({ r.text(0), r.text(1), r.text(2), r.opt_text(3), r.text(4), r.opt_text(5), r.opt_text(6),
            r.text(7), r.opt_text(8), r.text(9) });
    }
    return list;
}

struct Broadcasting {
    fixtures::TestApp app;
    m::CloudApi api;
    std::string group;

    Broadcasting()
    {
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
        api.configure(app);
        group = m::add_group(app, m::demo_course(app), "Class", "custom");
    }
};

} // namespace

TEST(TextBroadcast, OneMessagePerConsentingMemberWithAUsableNumber)
{
    Broadcasting b;
    auto ada = m::add_member(b.app, b.group, "Ada", "+1 (555) 000-0001", true);
    m::add_member(b.app, b.group, "Bea", "5550000002", false);       // opted out: silent
    m::add_member(b.app, b.group, "Cid", "5550000003", std::nullopt); // no consent row: silent
    m::add_member(b.app, b.group, "Dee", std::nullopt, true);         // no phone: silent
    auto eve = m::add_member(b.app, b.group, "Eve", "", true);        // an unusable phone: a text
    m::add_member(b.app, b.group, "Fay", "555 000 0006", true);

    auto reply = b.app.call_text("send_whatsapp_broadcast", text_input(b.group, Json::object()));
    ASSERT_TRUE(reply.ok()) << reply.error();
    // Ada and Fay are sent to; Bea, Cid, Dee and Eve are skipped. Only Eve adds a text, because
    // her phone is present but unusable, and even that does not count as failed.
    EXPECT_EQ(reply.value(),
        R"({"sent":2,"failed":0,"skipped":4,"errors":["Invalid phone for user )" + eve + R"("]})");

    auto bodies = b.api.message_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // Numbers are reduced to digits, and ten-digit ones get a leading 1: "+1 (555) 000-0001"
    // becomes 15550000001 and "555 000 0006" becomes 15550000006. The keys are in alphabetical
    // order and the ampersand goes out unescaped.
    EXPECT_EQ(bodies[0],
        R"({"messaging_product":"whatsapp","text":{"body":"Hi & bye"},"to":"15550000001","type":"text"})");
    EXPECT_EQ(bodies[1],
        R"({"messaging_product":"whatsapp","text":{"body":"Hi & bye"},"to":"15550000006","type":"text"})");
    auto request = b.api.server.requests().front();
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(m::access_token));
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    auto log = rows(b.app);
    ASSERT_EQ(log.size(), 2u);
    for (auto const& row : log) {
        EXPECT_EQ(row.status, "sent");
        EXPECT_EQ(row.kind, "custom");
        EXPECT_EQ(row.ref_id, b.group); // a custom text refers to its group
        EXPECT_EQ(row.body, "Hi & bye");
        EXPECT_TRUE(row.wa_message_id.has_value());
        // All rows of one broadcast share a batch id, which is what ties them together in the log.
        EXPECT_EQ(row.batch, log.front().batch);
    }
    EXPECT_EQ(log[0].phone, "15550000001");
    EXPECT_EQ(fixtures::query_text(b.app, "SELECT user_id FROM whatsapp_outbound_messages WHERE phone = '15550000001'"), ada);

    // A second broadcast of the same text has a batch of its own.
    ASSERT_TRUE(b.app.call("send_whatsapp_broadcast", text_input(b.group, Json::object())).ok());
    EXPECT_EQ(fixtures::query_text(b.app, "SELECT CAST(COUNT(DISTINCT broadcast_batch_id) AS TEXT) FROM whatsapp_outbound_messages"), "2");
}

TEST(TextBroadcast, PartialFailuresAreRecordedPerRow)
{
    Broadcasting b;
    m::add_member(b.app, b.group, "Ada", "5550000001", true);
    m::add_member(b.app, b.group, "Bea", "5550000002", true);
    m::add_member(b.app, b.group, "Cid", "5550000003", true);
    // The three members meet three outcomes: Ada is accepted, Bea is refused with status 400, and
    // Cid gets a 200 reply that holds no message id. The last must count as a failure despite its
    // status, and no failure may stop the sends after it.
    b.api.refuse("15550000002");
    test::StandInReply empty { "POST", m::messages_path, 200, R"({"messages":[]})" };
    // Limits the prepared reply to requests addressed to Cid, so that Ada and Bea keep their own
    // outcomes.
    empty.when_body_contains = "\"to\":\"15550000003\"";
    b.api.server.reply(empty);

    // The extra fields turn the default custom text into a task, whose text is built from the
    // seeded assignment. The default custom_message is still in the input, but the logged body
    // starts with the course title instead.
    auto result = b.app.call("send_whatsapp_broadcast", text_input(b.group, { { "kind", "task" }, { "assignment_id",
        fixtures::query_text(b.app, "SELECT id FROM assignments WHERE title = 'Lab Report 1'") } }));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value()["sent"], 1);
    EXPECT_EQ(result.value()["failed"], 2);
    auto refusal = std::string("WhatsApp API error (400): ")
        + R"({"error":{"message":"(#131030) Recipient phone number not in allowed list","type":"OAuthException","code":131030}})";
    // The texts follow the order of sending, and each quotes the service's reply in full. The same
    // texts are stored in the error column of their rows.
    EXPECT_EQ(result.value()["errors"], (Json { refusal, R"(Unexpected API response: {"messages":[]})" }));

    auto log = rows(b.app);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].status, "sent");
    EXPECT_EQ(log[0].kind, "task"); // stored as requested
    EXPECT_TRUE(log[0].sent_at.has_value());
    EXPECT_EQ(log[1].status, "failed");
    EXPECT_EQ(log[1].error, refusal);
    EXPECT_FALSE(log[1].wa_message_id.has_value());
    EXPECT_EQ(log[2].error, R"(Unexpected API response: {"messages":[]})");
    EXPECT_TRUE(log[0].body.starts_with("\xF0\x9F\x93\x9A Introduction to Science\n"));
}

TEST(TextBroadcast, RefusedBeforeAnythingIsWritten)
{
    Broadcasting b;
    m::add_member(b.app, b.group, "Ada", "5550000001", true);
    struct Case {
        char const* why;
        char const* setup;
        Json input;
        char const* message;
    };
    // The cases share one app and their setups add up, so their order matters. By the last case
    // the token is already deleted, and the blank number id is still the one reported, so it is
    // checked before the token. It is also checked before the recipients, as the group does not
    // exist.
    Case const cases[] = {
        { "an unknown kind without a message", "", text_input(b.group, { { "kind", "poll" }, { "custom_message", nullptr } }),
            "Unknown share kind or missing custom_message" },
        { "a live class without a running hub", "", text_input(b.group, { { "kind", "hub" } }),
            "No live class hub session" },
        { "a token with a line break", "UPDATE settings SET value = 'abc\ndef' WHERE key = 'whatsapp_access_token'",
            text_input(b.group, Json::object()), "WhatsApp access token must be one line" },
        { "no token", "DELETE FROM settings WHERE key = 'whatsapp_access_token'", text_input(b.group, Json::object()),
            "WhatsApp access token is missing" },
        { "a blank number id, even for an empty group",
            "UPDATE settings SET value = '   ' WHERE key = 'whatsapp_phone_number_id'",
            text_input("no-such-group", Json::object()), "WhatsApp Business API is not configured" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // An empty setup string means that the case runs on the settings as they stand.
        if (*c.setup)
            fixtures::exec(b.app, c.setup);
        auto result = b.app.call("send_whatsapp_broadcast", c.input);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.message);
    }
    // Ada could have received a message in every case that names her group, so an empty log and no
    // requests show that the refusal came before the first recipient.
    EXPECT_TRUE(rows(b.app).empty());
    EXPECT_TRUE(b.api.server.requests().empty());
}

TEST(TextBroadcast, NoRecipientsAndOtherSchools)
{
    Broadcasting b;
    m::add_member(b.app, b.group, "Ada", "5550000001", false);
    // An unknown group is not an error: it simply has no members, so nobody is even skipped. The
    // opted-out member in the next call does count as skipped.
    EXPECT_EQ(b.app.call_text("send_whatsapp_broadcast", text_input("no-such-group", Json::object())).value(),
        R"({"sent":0,"failed":0,"skipped":0,"errors":[]})");
    EXPECT_EQ(b.app.call_text("send_whatsapp_broadcast", text_input(b.group, Json::object())).value(),
        R"({"sent":0,"failed":0,"skipped":1,"errors":[]})");

    // Another school's group has no recipients for this caller.
    m::add_member(b.app, b.group, "Bea", "5550000002", true);
    fixtures::act_as(b.app, fixtures::demo_user(b.app, "admin")); // works in East Campus
    // Bea has consented and has a usable number, so the teacher would reach her. For this caller
    // the members are not found at all, which is why skipped is 0 here and not 1 or 2.
    EXPECT_EQ(b.app.call_text("send_whatsapp_broadcast", text_input(b.group, Json::object())).value(),
        R"({"sent":0,"failed":0,"skipped":0,"errors":[]})");
    EXPECT_TRUE(b.api.server.requests().empty());

    fixtures::act_as(b.app, fixtures::demo_user(b.app, "student"));
    EXPECT_EQ(b.app.call("send_whatsapp_broadcast", text_input(b.group, Json::object())).error(), "Access denied");
    // The assignment does not exist, but access is checked first, so the pupil gets the same
    // refusal as for a text.
    EXPECT_EQ(b.app.call("send_whatsapp_template_broadcast",
                       { { "input", { { "group_id", b.group }, { "assignment_id", "a" } } } })
                  .error(),
        "Access denied");
}

TEST(TextBroadcast, ASlowServiceIsCutShortByTheTimeOut)
{
    Broadcasting b;
    m::add_member(b.app, b.group, "Ada", "5550000001", true);
    auto endpoint = cloud_api_endpoint();
    endpoint.total_timeout = std::chrono::milliseconds(300);
    set_cloud_api_endpoint(endpoint);
    b.api.server.reply({ "POST", m::messages_path, 200, R"({"messages":[{"id":"late"}]})", {}, 3000 });

    auto started = std::chrono::steady_clock::now();
    auto result = b.app.call("send_whatsapp_broadcast", text_input(b.group, Json::object()));
    // A time-out belongs to one recipient, so the command itself succeeds and reports it through
    // the failed count and the error texts.
    ASSERT_TRUE(result.ok()) << result.error();
    // Waiting for the whole reply would take at least three seconds, so a shorter time shows that
    // the send was cut off. The steady clock is not moved by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(result.value()["failed"], 1);
    std::string error = result.value()["errors"][0];
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    EXPECT_EQ(rows(b.app)[0].status, "failed");
}

TEST(TemplateBroadcast, PersonalisedParametersByteForByte)
{
    Broadcasting b;
    fixtures::exec(b.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_template_assignment_name', 'reminder_due'),\n"
                          "('whatsapp_template_assignment_language', 'en_GB')");
    // The group belongs to the demo course and the assignment to this one, so the "Science" in the
    // messages must come from the assignment's course.
    auto course = fixtures::add_course(b.app, "Science");
    auto assignment = fixtures::add_assignment(b.app, course, "Lab Report 1", 10, "2026-01-01T00:00:00+00:00",
        std::string("2025-03-05T10:00:00Z"));
    m::add_member(b.app, b.group, "Pupil A", "5550000001", true);
    m::add_member(b.app, b.group, "Pupil B", "5550000002", true);

    auto reply = b.app.call_text("send_whatsapp_template_broadcast",
        { { "input", { { "group_id", b.group }, { "assignment_id", assignment } } } });
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), R"({"sent":2,"failed":0,"skipped":0,"errors":[]})");
    auto bodies = b.api.message_bodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The parameters go out in the order pupil, course, assignment, due date, with
    // 2025-03-05T10:00:00Z written as "Mar 05, 2025". The template's name and language come from
    // the two settings above.
    EXPECT_EQ(bodies[0],
        R"({"messaging_product":"whatsapp","template":{"components":[{"parameters":[)"
        R"({"text":"Pupil A","type":"text"},{"text":"Science","type":"text"},{"text":"Lab Report 1","type":"text"},)"
        R"({"text":"Mar 05, 2025","type":"text"}],"type":"body"}],"language":{"code":"en_GB"},"name":"reminder_due"},)"
        R"("to":"15550000001","type":"template"})");
    EXPECT_NE(bodies[1].find(R"({"text":"Pupil B","type":"text"},{"text":"Science")"), std::string::npos);

    auto log = rows(b.app);
    ASSERT_EQ(log.size(), 2u);
    // A template message has no finished text on this side, so the log keeps the template name and
    // its parameters joined by bars.
    EXPECT_EQ(log[0].body, "template:reminder_due | Pupil A | Science | Lab Report 1 | Mar 05, 2025");
    EXPECT_EQ(log[0].kind, "template_assignment");
    EXPECT_EQ(log[0].ref_id, assignment);
    EXPECT_EQ(log[0].status, "sent");
}

TEST(TemplateBroadcast, FailureTextsAreCappedAtFiveButPhoneTextsAreAllKept)
{
    Broadcasting b;
    fixtures::exec(b.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_template_assignment_name', 'reminder_due')");
    // Builds the request for the same group each time, so the two halves of the test differ only
    // in the assignment and in the members present.
    auto input = [&](std::string const& assignment) {
        return Json { { "input", { { "group_id", b.group }, { "assignment_id", assignment } } } };
    };

    // An unknown assignment fails each recipient with no row and no request.
    for (int i = 0; i < 7; ++i)
        m::add_member(b.app, b.group, "Pupil " + std::to_string(i), "555000000" + std::to_string(i), true);
    auto unknown = b.app.call("send_whatsapp_template_broadcast", input("no-such-assignment")).value();
    EXPECT_EQ(unknown["failed"], 7);
    // All seven failures are counted, but only five of their identical texts are kept.
    EXPECT_EQ(unknown["errors"], Json(std::vector<std::string>(5, "Assignment not found")));
    EXPECT_TRUE(rows(b.app).empty());
    EXPECT_TRUE(b.api.server.requests().empty());

    // Six unusable phones before a refused send: six texts, the send's not kept.
    fixtures::exec(b.app, "DELETE FROM whatsapp_group_members");
    // These names sort before "Z refused", so the six phone texts are already in the list when the
    // refused send fails.
    for (int i = 0; i < 6; ++i)
        m::add_member(b.app, b.group, fixtures::numbered("A", i), "123", true);
    m::add_member(b.app, b.group, "Z refused", "5550000009", true);
    b.api.refuse("15550000009", 401);
    auto lab = fixtures::query_text(b.app, "SELECT id FROM assignments WHERE title = 'Lab Report 1'");
    auto capped = b.app.call("send_whatsapp_template_broadcast", input(lab)).value();
    EXPECT_EQ(capped["skipped"], 6);
    EXPECT_EQ(capped["failed"], 1);
    // Phone texts are added without regard to the cap, yet they use up its room: with six in the
    // list, the limit of five is already passed and the send's text is dropped. The failure still
    // shows in the count and in its log row.
    ASSERT_EQ(capped["errors"].size(), 6u);
    EXPECT_TRUE(std::string(capped["errors"][5]).starts_with("Invalid phone for user "));
    // Skipped members leave no row, so the single row belongs to the refused send.
    EXPECT_EQ(rows(b.app).size(), 1u);
    EXPECT_EQ(rows(b.app)[0].status, "failed");
}

TEST(TemplateBroadcast, ConfigurationRefusalsInOrder)
{
    Broadcasting b;
    auto input = Json { { "input", { { "group_id", b.group }, { "assignment_id", "x" } } } };
    // The fixture sets up the number id and token but no template name, so this refusal comes
    // first. The assignment "x" does not exist either, but it is not reached.
    EXPECT_EQ(b.app.call("send_whatsapp_template_broadcast", input).error(),
        "Assignment reminder template is not configured");
    fixtures::exec(b.app, "DELETE FROM settings WHERE key = 'whatsapp_phone_number_id'");
    // The template name is still missing here, so the new message shows that the number id is
    // checked before the template.
    EXPECT_EQ(b.app.call("send_whatsapp_template_broadcast", input).error(), "WhatsApp Business API is not configured");
}
