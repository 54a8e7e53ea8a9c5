// The webhook's processing on a real database: delivery statuses, inbound
// messages and their senders, the four group events, one transaction per
// body and the redelivered body.
#include "features/webhook/messages.h"
#include "features/webhook/webhook.h"

#include "base/clock.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "webhook_fixture.h"

#include <gtest/gtest.h>

using namespace hv;
namespace w = hv::webhook_test;
using fixtures::exec;
using fixtures::query_text;

namespace {

// The one "now" of these tests. It is both the default processing time and the fallback for
// unreadable timestamps, so expected texts can use clock_at.text() instead of a real time.
fixtures::FakeClock const clock_at("2026-03-02T09:00:00+00:00");

// Applies one body at the given time. The database lock is a local, so it is released on return
// and the tests can query the result afterwards.
Result<WebhookOutcome> post(fixtures::TestApp& app, std::string const& body, TimePoint at = clock_at.now())
{
    auto db = app.state().db.lock().value();
    return process_whatsapp_webhook(db.conn(), body, at);
}

// The fatal assertion leaves only this helper and not the calling test, which runs on after a
// failure. Tests that need the outcome itself call post instead.
void expect_applied(fixtures::TestApp& app, std::string const& body)
{
    auto outcome = post(app, body);
    ASSERT_TRUE(outcome.ok()) << outcome.error();
}

// A table name can't be a bound parameter, so it is joined into the SQL; the callers pass fixed
// names.
std::string count(fixtures::TestApp& app, std::string const& table)
{
    return query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM " + table);
}

// Reports in arrival order, each answered one second later than the one before.
void report(fixtures::TestApp& app, std::string const& wa_id, std::vector<std::string> const& statuses)
{
    // Static, so it keeps rising across calls and tests and the first report has the time
    // 1700000001. Without it, two equal reports such as "failed", "failed" would form the same
    // body, and the second would be taken for a redelivery and skipped.
    static int second = 0;
    for (auto const& s : statuses)
        expect_applied(app, w::statuses_body({ w::status(wa_id, s, std::to_string(1700000000 + ++second)) }));
}

} // namespace

TEST(WebhookTime, ReportTimes)
{
    auto now = clock_at.now();
    struct Case {
        // No value stands for a report that came without a timestamp.
        std::optional<std::string> timestamp;
        std::string expected;
    };
    // A sign before the digits is accepted, so "-86400" is one day before 1970. Missing, empty,
    // non-numeric or space-led texts fall back to the processing time, as do numbers too large for
    // 64 bits. The last bounds fit a clock of 64-bit nanoseconds: 9223372036 seconds are
    // 9223372036000000000 ns, just under the maximum of 9223372036854775807, and -9223372037
    // seconds lie below the minimum.
    Case const cases[] = {
        { "0", "1970-01-01T00:00:00+00:00" },
        { "86400", "1970-01-02T00:00:00+00:00" },
        { "+1700000000", "2023-11-14T22:13:20+00:00" },
        { "-86400", "1969-12-31T00:00:00+00:00" },
        { std::nullopt, clock_at.text() },
        { "", clock_at.text() },
        { "+", clock_at.text() },
        { "17e8", clock_at.text() },
        { " 1", clock_at.text() },
        { "99999999999999999999", clock_at.text() },
        { "9999999999999", clock_at.text() }, // beyond the clock's years
        // The first and last whole seconds the clock holds.
        { "-9223372036", "1677-09-21T00:12:44+00:00" },
        { "9223372036", "2262-04-11T23:47:16+00:00" },
        { "-9223372037", clock_at.text() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.timestamp.value_or("(none)"));
        EXPECT_EQ(webhook_time_text(c.timestamp, now), c.expected);
    }
}

TEST(WebhookStatuses, ReportsSetStatusAndTheirOwnTimeColumn)
{
    fixtures::TestApp app;
    auto group = w::linked_group(app, "G1");
    auto read_first = w::add_outbound(app, group, "wamid.A");
    // Sent in the reverse of the usual order. The status follows the latest arrival without any
    // ranking, so it ends as "delivered", while each report also fills its own time column.
    report(app, "wamid.A", { "read", "delivered" });
    // The parentheses are needed because || binds tighter than IS NOT NULL in SQLite. The digits
    // stand for read, delivered and sent, so 110 means that only sent_at is still empty.
    EXPECT_EQ(query_text(app, "SELECT status || '|' || (read_at IS NOT NULL) || (delivered_at IS NOT NULL) || (sent_at IS NOT NULL)\n"
                              "FROM whatsapp_outbound_messages WHERE id = ?1", { read_first }),
        "delivered|110");
    auto read_at = query_text(app, "SELECT read_at FROM whatsapp_outbound_messages WHERE id = ?1", { read_first });
    // A late "sent" sets the status back but must leave the recorded read time as it was.
    report(app, "wamid.A", { "sent" });
    EXPECT_EQ(query_text(app, "SELECT status || '|' || read_at FROM whatsapp_outbound_messages WHERE id = ?1", { read_first }),
        "sent|" + read_at);

    w::add_outbound(app, group, "wamid.F");
    exec(app, "UPDATE whatsapp_outbound_messages SET status = 'sent' WHERE wa_message_id = 'wamid.F'");
    // The repeated failure is applied again and adds its own event. The status "deleted" is not
    // applied: the row stays failed and no event is stored for it.
    report(app, "wamid.F", { "failed", "failed", "deleted" });
    EXPECT_EQ(query_text(app, "SELECT status || '|' || error FROM whatsapp_outbound_messages WHERE wa_message_id = 'wamid.F'"),
        "failed|Delivery failed");
    // No sent message has this id, so neither report may leave an event; the list below shows
    // none.
    report(app, "wamid.unknown", { "sent", "failed" });

    // One event per applied report, with the message's row and group.
    EXPECT_EQ(query_text(app, "SELECT group_concat(wa_message_id || ':' || status, ',') FROM (SELECT * FROM\n"
                              "whatsapp_message_status_events ORDER BY event_at)"),
        "wamid.A:read,wamid.A:delivered,wamid.A:sent,wamid.F:failed,wamid.F:failed");
    // Three events of wamid.A and two of wamid.F make 5, each linked to its message and to the
    // group.
    EXPECT_EQ(query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_message_status_events WHERE group_id = ?1 AND outbound_id IS NOT NULL",
                  { group }),
        "5");
    // The read event and the message's read_at must hold the same time, the one given in the
    // report.
    EXPECT_EQ(query_text(app, "SELECT event_at FROM whatsapp_message_status_events WHERE status = 'read'"), read_at);
}

TEST(WebhookSenders, TheSendersNumberIsInternational)
{
    fixtures::TestApp app;
    // Clears the phones of the demo users, so that the lookups below depend on the numbers set
    // here.
    exec(app, "UPDATE users SET phone = NULL");
    auto national = fixtures::add_user(app, "National", "parent");
    // Stored without a country code, this number gets the default 1 and becomes 15551234567.
    // Twin's number below, stored with +1, gives the same digits, so one sender matches both
    // users.
    exec(app, "UPDATE users SET phone = '(555) 123-4567' WHERE id = ?1", { national });
    auto twin = fixtures::add_user(app, "Twin", "student");
    exec(app, "UPDATE users SET phone = '+1 555 123 4567' WHERE id = ?1", { twin });
    auto abroad = fixtures::add_user(app, "Abroad", "parent");
    exec(app, "UPDATE users SET phone = '+44 7946 000000' WHERE id = ?1", { abroad });
    // This lock is held to the end of the test, so the users are all written before it is taken.
    auto db = app.state().db.lock().value();
    // Joins the names in the order of the result, so the comparison also pins National before
    // Twin.
    auto names = [&](std::string const& from) {
        std::string out;
        for (auto const& u : find_sender_users(db.conn(), from))
            out += (out.empty() ? "" : ",") + u.name;
        return out;
    };
    // Under the default country code 1.
    EXPECT_EQ(names("15551234567"), "National,Twin");
    EXPECT_EQ(names("+1 (555) 123-4567"), "National,Twin");
    EXPECT_EQ(names("447946000000"), "Abroad"); // never "1447946000000"
    EXPECT_EQ(names("5551234567"), "");         // ten digits without a country code are no one's
    EXPECT_EQ(names("12345"), "");
    // A sender's digits are taken as already international and come back unchanged. The default
    // country code is applied to stored numbers only.
    EXPECT_EQ(sender_number("447946000000"), "447946000000");
}

TEST(WebhookInbound, StoresTextMessagesOnceAsReceived)
{
    fixtures::TestApp app;
    exec(app, "UPDATE users SET phone = NULL");
    auto parent = fixtures::add_user(app, "Grace", "parent");
    exec(app, "UPDATE users SET phone = '555-123-4567' WHERE id = ?1", { parent });
    // Only two of the four are stored: the image has no text and the last message is blank. The
    // second sender matches no user but is kept, without a name.
    expect_applied(app, w::messages_body({
        w::text_message("15551234567", "wamid.IN1", "  Thank you!  ", "1700000000"),
        w::text_message("15559999999", "wamid.IN2", "Who is this?"),
        R"({"from":"15551234567","id":"wamid.IMG","timestamp":"1700000000","type":"image","image":{"id":"m1"}})",
        w::text_message("15551234567", "wamid.BLANK", "   "),
    }));
    // The text differs, so this is a new body and not a redelivered one. The message id alone must
    // stop a second row, and the first text stays.
    expect_applied(app, w::messages_body({ w::text_message("15551234567", "wamid.IN1", "again") }));
    // The stored text keeps its outer spaces. The time is that of the message, not of processing:
    // 1700000000 is 2023-11-14T22:13:20. The status stays pending because this test sets up no
    // forum routing.
    EXPECT_EQ(query_text(app, "SELECT group_concat(wa_message_id || '|' || from_phone || '|' || ifnull(from_user_name, '-') || '|'\n"
                              " || body || '|' || status || '|' || received_at, ';') FROM (SELECT * FROM\n"
                              " whatsapp_inbound_messages ORDER BY wa_message_id)"),
        "wamid.IN1|15551234567|Grace|  Thank you!  |pending|2023-11-14T22:13:20+00:00;"
        "wamid.IN2|15559999999|-|Who is this?|pending|2023-11-14T22:13:20+00:00");
}

TEST(WebhookInbound, UnsubscribeKeywords)
{
    // The keywords are separated by commas, so one of them may contain a space, as "OPT OUT" does.
    std::string const keywords = "STOP,UNSUBSCRIBE,CANCEL,OPT OUT";
    struct Case {
        char const* body;
        bool opt_out;
    };
    // After trimming, and whatever the letter case, the text must equal a keyword or begin with
    // one followed by whitespace. So "Stop please" counts, while "STOP!" and "stopping" don't,
    // because another character follows the keyword directly, and "please stop" doesn't begin with
    // it.
    Case const cases[] = {
        { "stop", true }, { "Stop please", true }, { "   Stop please", true }, { "opt out now", true },
        { "Unsubscribe\n", true }, { "STOP!", false }, { "stopping", false }, { "please stop", false },
        { "stop  twice", true }, { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(is_unsubscribe_message(c.body, keywords), c.opt_out);
    }
    // The comparison has to treat ß as SS, which a letter-by-letter change of case would miss.
    // Blank entries between the commas are ignored.
    EXPECT_TRUE(is_unsubscribe_message("straße", " , STRASSE ,"));
    // A list of blanks holds no keyword and so matches nothing; a blank entry must not work as a
    // keyword.
    EXPECT_FALSE(is_unsubscribe_message("stop", " , ,"));
}

TEST(WebhookGroups, ParticipantsEventsAndTheRosterToRefresh)
{
    fixtures::TestApp app;
    auto group = w::linked_group(app, "120363000000000001@g.us");
    // The first change gives four rows: two added, one removed and one for the entry's own wa_id.
    // The participant {} names no one and is dropped. Of the second change's three entries, the
    // one without a group_id leaves no row, while the one for an unlinked group is kept with a
    // null group.
    auto outcome = post(app, w::body({
        w::change("group_participants_update", R"({"groups":[{"group_id":"120363000000000001@g.us","type":"group_participants_add",
            "reason":"invited","wa_id":"15550000009","join_request_id":"JR1",
            "added_participants":[{"wa_id":"15550000001"},{"input":"+1 555 000 0002"},{}],
            "removed_participants":[{"wa_id":"","input":"15550000003"}]}]})"),
        w::change("group_participants_update", R"({"groups":[{"group_id":"120363000000000001@g.us","type":"join_request_revoked",
            "wa_id":"15550000004"},{"group_id":"unlinked","wa_id":"15550000005","type":"join_request_created"},{"wa_id":"15550000006"}]})"),
    }));
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    // Two changes name the linked group, yet it is listed once, and the unlinked group is not
    // listed at all.
    EXPECT_EQ(outcome->roster_refreshes, std::vector<std::string> { "120363000000000001@g.us" });
    // Comparing with ?1 gives 1 for the linked group and null for a row without one, which ifnull
    // makes visible. The removed participant's wa_id is empty because an empty text counts as
    // given, so its input is not used instead. Only the entry's own row carries the join request
    // id.
    EXPECT_EQ(query_text(app, "SELECT group_concat(ifnull(group_id = ?1, 'null') || '|' || event_type || '|' || direction || '|' || wa_id\n"
                              " || '|' || ifnull(reason, '-') || '|' || ifnull(join_request_id, '-'), ';')\n"
                              "FROM (SELECT * FROM whatsapp_group_participant_events ORDER BY rowid)",
                  { group }),
        "1|group_participants_add|added|15550000001|invited|-;"
        "1|group_participants_add|added|+1 555 000 0002|invited|-;"
        "1|group_participants_add|removed||invited|-;"
        "1|group_participants_add|updated|15550000009|invited|JR1;"
        "1|join_request_revoked|removed|15550000004|-|-;"
        "null|join_request_created|request|15550000005|-|-");
}

TEST(WebhookGroups, SettingsStatusAndLifecycle)
{
    fixtures::TestApp app;
    auto group = w::linked_group(app, "G1");
    // The first change mixes two accepted settings with a refused description. In the second, an
    // entry with a type is followed by one without, which must not undo the suspension.
    expect_applied(app, w::body({
        w::change("group_settings_update", R"({"groups":[{"group_id":"G1",
            "group_subject":{"text":"Year 7 Science","update_successful":true},
            "group_description":{"text":"Homework help","update_successful":false,"errors":[{"code":131000,"title":"Not allowed"},{"message":"later"}]},
            "profile_picture":{"mime_type":"image/jpeg","sha256":"e3b0c442","update_successful":true}}]})"),
        w::change("group_status_update", R"({"groups":[{"group_id":"G1","type":"group_suspend"},{"group_id":"G1"}]})"),
        w::change("Group_status_update", R"({"groups":[{"group_id":"G1","type":"group_suspend_cleared"}]})"),
    }));
    // The refused description is logged with its value and the title of its first error; the
    // second error is ignored. The picture is logged by its sha256. An entry without a type uses
    // the change's field name as both event type and value, hence the last row.
    EXPECT_EQ(query_text(app, "SELECT group_concat(event_type || '|' || setting_kind || '|' || ifnull(setting_value, '-') || '|'\n"
                              " || ifnull(update_successful, '-') || '|' || ifnull(error_summary, '-'), ';')\n"
                              "FROM (SELECT * FROM whatsapp_group_settings_events WHERE group_id = ?1 ORDER BY rowid)",
                  { group }),
        "group_settings_update|subject|Year 7 Science|1|-;"
        "group_settings_update|description|Homework help|0|Not allowed;"
        "group_settings_update|profile_picture|e3b0c442|1|-;"
        "group_suspend|status|group_suspend|-|-;"
        "group_status_update|status|group_status_update|-|-");
    // The field in other letter case ran no handler: still suspended.
    EXPECT_EQ(query_text(app, "SELECT external_name || '|' || ifnull(group_description, '-') || '|' || native_status || '|'\n"
                              " || settings_updated_at FROM whatsapp_group_links WHERE group_id = ?1", { group }),
        "Year 7 Science|-|suspended|" + clock_at.text());

    // An invite link from the entries, else from the value itself.
    expect_applied(app, w::body({ w::change("group_lifecycle_update",
        R"({"group_id":"G1","invite_link":"https://chat.whatsapp.com/ignored","groups":[{"group_id":"G1"}]})") }));
    EXPECT_EQ(query_text(app, "SELECT invite_link || '|' || native_status FROM whatsapp_group_links WHERE group_id = ?1", { group }),
        "|suspended");
    // Without a groups list the value itself is used. Its link is stored and the group goes from
    // suspended to active.
    expect_applied(app, w::body({ w::change("group_lifecycle_update",
        R"({"group_id":"G1","invite_link":"https://chat.whatsapp.com/AbC","event":"group_create"})") }));
    EXPECT_EQ(query_text(app, "SELECT invite_link || '|' || native_status || '|' || ifnull(creation_error, '-')\n"
                              "FROM whatsapp_group_links WHERE group_id = ?1", { group }),
        "https://chat.whatsapp.com/AbC|active|-");
}

TEST(WebhookBodies, OneTransactionAndNoSecondApplication)
{
    fixtures::TestApp app;
    w::linked_group(app, "G1");
    w::add_outbound(app, std::nullopt, "wamid.T");
    // Refuses the last of the three groups, so the delivery status and the rows of G1 and G2 are
    // already written when the body fails. Only a rollback of the whole body can remove them.
    exec(app, "CREATE TRIGGER refuse_g3 BEFORE INSERT ON whatsapp_group_settings_events WHEN NEW.external_group_id = 'G3'\n"
              "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    auto failing = w::body({
        w::change("messages", R"({"statuses":[)" + w::status("wamid.T", "delivered", "1700000000") + "]}"),
        w::change("group_status_update", R"({"groups":[{"group_id":"G1","type":"group_suspend"},{"group_id":"G2"},{"group_id":"G3"}]})"),
    });
    auto failed = post(app, failing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "refused by the test");
    // Nothing of the body stays, and it is not taken for applied.
    EXPECT_EQ(count(app, "whatsapp_group_settings_events"), "0");
    EXPECT_EQ(query_text(app, "SELECT status FROM whatsapp_outbound_messages WHERE wa_message_id = 'wamid.T'"), "pending");
    EXPECT_EQ(query_text(app, "SELECT native_status FROM whatsapp_group_links"), "pending");
    // The record of the body must be rolled back as well. If it stayed, sending the body again
    // after the failure would count as a redelivery and its content would be lost.
    EXPECT_EQ(count(app, "whatsapp_webhook_deliveries"), "0");

    exec(app, "DROP TRIGGER refuse_g3");
    // The same body is posted twice: the first time it is applied, the second time it succeeds but
    // is only reported as redelivered.
    for (int i = 0; i < 2; ++i) {
        auto applied = post(app, failing);
        ASSERT_TRUE(applied.ok()) << applied.error();
        EXPECT_EQ(applied->redelivered, i == 1);
    }
    // One event each for G1, G2 and G3. A second application would have made 6 here and 2 status
    // events below.
    EXPECT_EQ(count(app, "whatsapp_group_settings_events"), "3");
    EXPECT_EQ(count(app, "whatsapp_message_status_events"), "1");

    // A body unreadable as a whole touches nothing.
    auto unreadable = post(app, w::body({ w::change("messages", R"({"statuses":[{"id":"wamid.T"}]})") }));
    ASSERT_FALSE(unreadable.ok());
    EXPECT_NE(unreadable.error().find("missing field `status`"), std::string::npos);
    // Still 1, for the body applied above; a body that can't be read is not remembered.
    EXPECT_EQ(count(app, "whatsapp_webhook_deliveries"), "1");

    // A body is remembered for two weeks.
    auto later = post(app, failing, clock_at.now() + std::chrono::days(15));
    ASSERT_TRUE(later.ok());
    EXPECT_FALSE(later->redelivered);
}

TEST(WebhookInbound, OptOutsAndRoutingIntoTheForum)
{
    fixtures::TestApp app;
    exec(app, "UPDATE users SET phone = NULL");
    auto mother = fixtures::add_user(app, "Mother", "parent");
    auto father = fixtures::add_user(app, "Father", "parent");
    // Both parents share one number, so a single message has to act on each of them.
    exec(app, "UPDATE users SET phone = '(555) 123-4567' WHERE id IN (?1, ?2)", { mother, father });
    auto course = query_text(app, "SELECT id FROM courses WHERE code = 'SCI-101'");
    // Turns on routing and names the course that receives the replies. Automatic opt-out has no
    // setting yet, so the STOP below also shows that it is on by default.
    exec(app, "INSERT INTO settings (key, value) VALUES ('whatsapp_inbound_enabled', 'true'), ('whatsapp_inbound_course_id', ?1)",
        { course });

    expect_applied(app, w::messages_body({
        w::text_message("15551234567", "wamid.STOP", "  Stop please "),
        w::text_message("15559999999", "wamid.STRANGER", "STOP"),
        w::text_message("15551234567", "wamid.REPLY", "Homework done"),
    }));
    // Everyone with the number opted out, with the text as it came, trimmed.
    EXPECT_EQ(query_text(app, "SELECT group_concat(opted_in || source, ',') FROM whatsapp_consent WHERE user_id IN (?1, ?2)",
                  { mother, father }),
        "0inbound_unsubscribe,0inbound_unsubscribe");
    // The log has one row for each parent. Both hold the same note, so it doesn't matter which row
    // SQLite takes the note from beside the count.
    EXPECT_EQ(query_text(app, "SELECT COUNT(*) || note FROM whatsapp_consent_log WHERE user_id IN (?1, ?2)", { mother, father }),
        "2Stop please");
    // The stranger's STOP matches no user, so there is no one to opt out and it is routed like an
    // ordinary message.
    EXPECT_EQ(query_text(app, "SELECT group_concat(wa_message_id || ':' || status, ',') FROM (SELECT * FROM\n"
                              "whatsapp_inbound_messages ORDER BY wa_message_id)"),
        "wamid.REPLY:routed,wamid.STOP:unsubscribe,wamid.STRANGER:routed");
    // Both routed messages go into one topic, which gives 2 posts. The opt-out message is not
    // posted.
    EXPECT_EQ(query_text(app, "SELECT t.title || '|' || t.course_id || '|' || COUNT(p.id) FROM forum_topics t\n"
                              "JOIN forum_posts p ON p.topic_id = t.id WHERE t.title = 'WhatsApp Replies'"),
        "WhatsApp Replies|" + course + "|2");
    // The number belongs to both parents, but the post names one author, Mother, the first one
    // added.
    EXPECT_EQ(query_text(app, "SELECT p.author_name || '|' || p.body FROM forum_posts p JOIN whatsapp_inbound_messages m\n"
                              "ON m.routed_post_id = p.id WHERE m.wa_message_id = 'wamid.REPLY'"),
        "Mother|📱 WhatsApp from Mother:\n\nHomework done");

    // With automatic opt-out off, the keyword is a message like any other.
    exec(app, "INSERT INTO settings (key, value) VALUES ('whatsapp_auto_unsubscribe', 'false')");
    expect_applied(app, w::messages_body({ w::text_message("15551234567", "wamid.STOP2", "stop") }));
    EXPECT_EQ(query_text(app, "SELECT status FROM whatsapp_inbound_messages WHERE wa_message_id = 'wamid.STOP2'"), "routed");
    // The count stays at 2, so the keyword changed no one's consent this time.
    EXPECT_EQ(query_text(app, "SELECT CAST(COUNT(*) AS TEXT) FROM whatsapp_consent_log WHERE user_id IN (?1, ?2)", { mother, father }), "2");
}
