// Inbound messages after the webhook stored them: the routing settings, the
// routing into the forum of the routing course (by command and through the
// core the webhook calls), ignoring, and the list, on copies of the seeded
// database.
#include "features/compliance/inbound.h"

#include "compliance_fixture.h"
#include "db/database.h"
#include "fixtures/numbered.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace hv;
namespace c = hv::compliance_test;

namespace {

// The base is built before the members, so the app already has its clock and its administrator
// when the course is added. The commands return their results unchecked, since many tests expect a
// refusal.
struct Routing : c::Admin {
    std::string course = fixtures::add_course(app, "Maths");

    Result<Json> save(Json input) { return app.call("set_whatsapp_inbound_routing_settings", { { "input", input } }); }
    Result<Json> route(std::string const& id) { return app.call("route_whatsapp_inbound_message", { { "inboundId", id } }); }
    Result<Json> ignore(std::string const& id) { return app.call("ignore_whatsapp_inbound_message", { { "inboundId", id } }); }
    // Reads the column directly, so a status can be checked even after a refused command, which
    // returns no message.
    std::string status(std::string const& id)
    {
        return fixtures::query_text(app, "SELECT status FROM whatsapp_inbound_messages WHERE id = ?1", { id });
    }
    // Counts over all courses and returns text, so a topic created in the wrong course would be
    // noticed as well.
    std::string topics() { return fixtures::count_rows(app, "forum_topics WHERE title = 'WhatsApp Replies'"); }
};

} // namespace

// Two of the three messages are pending and one is routed, hence the count of 2. With nothing
// stored, the course is an empty text while topic and title are null.
TEST(InboundRoutingSettings, ReadWithTheirDefaults)
{
    Routing r;
    c::add_inbound(r.app, {});
    c::add_inbound(r.app, { .status = "routed" });
    c::add_inbound(r.app, {});
    auto text = r.app.call_text("get_whatsapp_inbound_routing_settings");
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(text.value(), R"({"enabled":false,"course_id":"","topic_id":null,"topic_title":null,"pending_count":2})");

    // Routing is on for the exact text "true" and nothing else: neither blanks nor letter case are
    // forgiven.
    for (auto const* off : { "TRUE", " true", "true ", "yes", "1", "" }) {
        SCOPED_TRACE(off);
        c::store_setting(r.app, "whatsapp_inbound_enabled", off);
        EXPECT_EQ(r.app.call("get_whatsapp_inbound_routing_settings").value()["enabled"], false);
    }
    c::store_setting(r.app, "whatsapp_inbound_enabled", "true");
    c::store_setting(r.app, "whatsapp_inbound_course_id", " as stored ");
    c::store_setting(r.app, "whatsapp_inbound_topic_id", "no-such-topic");
    // Reading neither trims nor checks what is stored. A topic id that matches no topic is still
    // returned, and just its title is null.
    auto read = r.app.call("get_whatsapp_inbound_routing_settings").value();
    EXPECT_EQ(read["enabled"], true);
    EXPECT_EQ(read["course_id"], " as stored ");
    EXPECT_EQ(read["topic_id"], "no-such-topic");
    EXPECT_TRUE(read["topic_title"].is_null());
    // An empty stored topic id reads like an absent one.
    c::store_setting(r.app, "whatsapp_inbound_topic_id", "");
    EXPECT_TRUE(r.app.call("get_whatsapp_inbound_routing_settings").value()["topic_id"].is_null());
}

TEST(InboundRoutingSettings, SaveChecksTheCourseAndKeepsTheTopicUnlessGiven)
{
    Routing r;
    auto east = fixtures::query_text(r.app, "SELECT id FROM schools WHERE code = 'EAST'");
    auto far_course = fixtures::add_course(r.app, "Far", east);
    struct Refused {
        char const* why;
        Json input;
        char const* message;
    };
    // A course is required when routing is switched on, and one that is given must exist in the
    // caller's school even when routing is off, as the second case shows.
    Refused const refused[] = {
        { "on without a course", { { "enabled", true }, { "course_id", "  " } }, "Select a course for inbound routing" },
        { "an unknown course", { { "enabled", false }, { "course_id", "nope" } }, "Course not found" },
        { "a course of another school", { { "enabled", true }, { "course_id", far_course } }, "Course not found" },
    };
    for (auto const& k : refused) {
        SCOPED_TRACE(k.why);
        auto reply = r.save(k.input);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), k.message);
        // Neither key exists yet, so a refusal that came after a first write would be seen here.
        EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_enabled"), "<absent>");
        EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_course_id"), "<absent>");
    }
    // A missing course and a text in place of the boolean are refused while the record is read.
    EXPECT_FALSE(r.save({ { "enabled", true } }).ok());
    EXPECT_FALSE(r.save({ { "enabled", "true" }, { "course_id", r.course } }).ok());

    // Switched off, routing may be saved with a blank course, which is stored as an empty text.
    auto saved = r.save({ { "enabled", false }, { "course_id", " " } });
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_enabled"), "false");
    EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_course_id"), "");

    // Course and topic are trimmed, tabs included. The topic "t-1" does not exist and is accepted
    // all the same: saving checks the course, and the topic is checked when a message is routed.
    saved = r.save({ { "enabled", true }, { "course_id", " " + r.course + "\t" }, { "topic_id", " t-1 " } });
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value()["enabled"], true);
    EXPECT_EQ(saved.value()["course_id"], r.course);
    EXPECT_EQ(saved.value()["topic_id"], "t-1");
    EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_course_id"), r.course);

    for (Json const& kept : { Json({ { "enabled", true }, { "course_id", r.course } }),
             Json({ { "enabled", true }, { "course_id", r.course }, { "topic_id", nullptr } }),
             Json({ { "enabled", true }, { "course_id", r.course }, { "topic_id", "  " } }) }) {
        SCOPED_TRACE(kept.dump());
        // A topic that is missing, null or blank leaves the stored one alone, so none of these
        // three forms clears it.
        ASSERT_TRUE(r.save(kept).ok());
        EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_topic_id"), "t-1");
    }
}

TEST(InboundRouting, RepliesLandInOneTopicOfTheRoutingCourse)
{
    Routing r;
    ASSERT_TRUE(r.save({ { "enabled", false }, { "course_id", r.course } }).ok());
    // The blanks around this text must reach the post unchanged. The second message has no name at
    // all, which is not the same as the empty name used further down.
    auto first = c::add_inbound(r.app, { .body = "  Is homework due Friday?  ", .user_name = "Ada Parent" });
    auto second = c::add_inbound(r.app, { .body = "Thanks", .user_name = std::nullopt });

    // Routing by hand works while automatic routing is off.
    auto routed = r.route(first);
    ASSERT_TRUE(routed.ok()) << routed.error();
    EXPECT_EQ(routed.value()["id"], first);
    EXPECT_EQ(routed.value()["status"], "routed");
    // The first routing creates the topic and stores its id in the settings, where the next
    // routing finds it.
    auto topic = routed.value()["routed_topic_id"].get<std::string>();
    auto post = routed.value()["routed_post_id"].get<std::string>();
    EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_topic_id"), topic);

    // The forum commands show it as an ordinary topic with its posts.
    auto topics = r.app.call("list_forum_topics", { { "courseId", r.course } });
    ASSERT_TRUE(topics.ok()) << topics.error();
    ASSERT_EQ(topics.value().size(), 1u);
    EXPECT_EQ(topics.value()[0]["id"], topic);
    EXPECT_EQ(topics.value()[0]["title"], "WhatsApp Replies");
    EXPECT_EQ(topics.value()[0]["author_name"], "Halvorn");
    EXPECT_EQ(topics.value()[0]["post_count"], 1);

    // This message goes into the same topic through the stored id, so the topic count below stays
    // at 1.
    ASSERT_TRUE(r.route(second).ok());
    auto posts = r.app.call("list_forum_posts", { { "topicId", topic } }).value();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["id"], post);
    EXPECT_EQ(posts[0]["author_name"], "Ada Parent");
    // The post starts with a heading that names the sender, then an empty line, then the message
    // untrimmed. Without a name, "WhatsApp user" stands in, both as author and in the heading.
    EXPECT_EQ(posts[0]["body"], "\xF0\x9F\x93\xB1 WhatsApp from Ada Parent:\n\n  Is homework due Friday?  ");
    EXPECT_EQ(posts[1]["author_name"], "WhatsApp user");
    EXPECT_EQ(posts[1]["body"], "\xF0\x9F\x93\xB1 WhatsApp from WhatsApp user:\n\nThanks");
    EXPECT_EQ(r.topics(), "1");
    auto settings = r.app.call("get_whatsapp_inbound_routing_settings").value();
    EXPECT_EQ(settings["topic_title"], "WhatsApp Replies");
    // Both messages were routed, so none is left pending.
    EXPECT_EQ(settings["pending_count"], 0);

    // Another routing course gets a topic of its own, whose id is stored.
    auto science = fixtures::add_course(r.app, "Science");
    // No topic is given, so the setting still holds the topic of Maths. Routing has to notice that
    // it belongs to another course and create one in Science.
    ASSERT_TRUE(r.save({ { "enabled", true }, { "course_id", science } }).ok());
    auto third = c::add_inbound(r.app, { .body = "Hi", .user_name = "" });
    auto moved = r.route(third);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_NE(moved.value()["routed_topic_id"], topic);
    EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_topic_id"), moved.value()["routed_topic_id"]);
    auto science_posts = r.app.call("list_forum_posts", { { "topicId", moved.value()["routed_topic_id"] } }).value();
    ASSERT_EQ(science_posts.size(), 1u);
    EXPECT_EQ(science_posts[0]["author_name"], ""); // an empty name stays empty
    EXPECT_EQ(science_posts[0]["body"], "\xF0\x9F\x93\xB1 WhatsApp from :\n\nHi");

    // A saved topic of another course is not posted into.
    ASSERT_TRUE(r.save({ { "enabled", true }, { "course_id", science }, { "topic_id", topic } }).ok());
    // The setting names the Maths topic again, so routing makes a new one, although Science
    // already has a topic with this title: reuse goes by the stored id, not by title.
    auto fourth = c::add_inbound(r.app, {});
    auto elsewhere = r.route(fourth);
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_NE(elsewhere.value()["routed_topic_id"], topic);
    // One topic in Maths and two in Science.
    EXPECT_EQ(r.topics(), "3");
}

TEST(InboundRouting, StatusesThatCannotBeRoutedOrIgnored)
{
    Routing r;
    auto pending = c::add_inbound(r.app, {});
    auto unsubscribe = c::add_inbound(r.app, { .body = "STOP", .status = "unsubscribe" });
    auto ignored = c::add_inbound(r.app, { .status = "ignored" });
    auto routed = c::add_inbound(r.app, { .status = "routed" });

    // The course is looked at before anything is written, so the message stays pending and can
    // still be ignored at the end of the test.
    auto unconfigured = r.route(pending);
    ASSERT_FALSE(unconfigured.ok());
    EXPECT_EQ(unconfigured.error(), "Inbound routing course is not configured");
    // A blank course counts as none. The padded id stored next does work, as the routing further
    // down shows, so routing trims the setting itself.
    c::store_setting(r.app, "whatsapp_inbound_course_id", "   ");
    EXPECT_EQ(r.route(pending).error(), "Inbound routing course is not configured");
    c::store_setting(r.app, "whatsapp_inbound_course_id", " " + r.course + " ");

    struct Case {
        std::string id;
        char const* route_error; // none: routes
        char const* ignore_error; // none: ignored
    };
    // Routing tells the three situations apart, while ignoring gives one answer for all of them,
    // since it accepts pending messages alone.
    Case const cases[] = {
        { "no-such-message", "Inbound message not found", "Message not found or already processed" },
        { ignored, "Message was ignored", "Message not found or already processed" },
        { routed, "Message already routed", "Message not found or already processed" },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.id);
        EXPECT_EQ(r.route(k.id).error(), k.route_error);
        EXPECT_EQ(r.ignore(k.id).error(), k.ignore_error);
    }
    // A refused command leaves the status as it was.
    EXPECT_EQ(r.status(ignored), "ignored");
    EXPECT_EQ(r.status(routed), "routed");

    // An opt-out text cannot be ignored, but may be routed by hand.
    EXPECT_EQ(r.ignore(unsubscribe).error(), "Message not found or already processed");
    ASSERT_TRUE(r.route(unsubscribe).ok());
    // Routing by hand turned the status from "unsubscribe" to "routed", so a second attempt is
    // refused like that of any routed message.
    EXPECT_EQ(r.route(unsubscribe).error(), "Message already routed");

    auto done = r.ignore(pending);
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_TRUE(done.value().is_null());
    EXPECT_EQ(r.status(pending), "ignored");
    EXPECT_EQ(r.route(pending).error(), "Message was ignored");
    // The opt-out text was the single message routed in this test, so there is one topic.
    EXPECT_EQ(r.topics(), "1");
}

TEST(InboundRouting, AFailedRoutingLeavesNothingBehind)
{
    Routing r;
    // Stored directly, because the save command would refuse a course that does not exist.
    // Creating the topic then breaks the foreign key on the course.
    c::store_setting(r.app, "whatsapp_inbound_course_id", "a-course-that-is-gone");
    auto message = c::add_inbound(r.app, {});
    auto reply = r.route(message);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(r.status(message), "pending");
    EXPECT_EQ(r.topics(), "0");
    EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_topic_id"), "<absent>");

    // A post that cannot be written takes its new topic back with it.
    c::store_setting(r.app, "whatsapp_inbound_course_id", r.course);
    // The post needs the id of its topic, so the topic has been inserted by the time this trigger
    // aborts the post.
    fixtures::exec(r.app, "CREATE TEMP TRIGGER refuse_post BEFORE INSERT ON forum_posts\n"
                          "BEGIN SELECT RAISE(ABORT, 'forum is closed'); END");
    EXPECT_EQ(r.route(message).error(), "forum is closed");
    EXPECT_EQ(r.status(message), "pending");
    EXPECT_EQ(r.topics(), "0");
    // The topic's id must not stay in the settings either, or they would name a topic that was
    // rolled back.
    EXPECT_EQ(c::setting(r.app, "whatsapp_inbound_topic_id"), "<absent>");
}

// Automatic routing is never switched on here: the core routes whatever it is given, so the
// decision lies with its caller.
TEST(InboundRouting, TheCoreJoinsTheWebhooksTransaction)
{
    Routing r;
    c::store_setting(r.app, "whatsapp_inbound_course_id", r.course);
    auto kept = c::add_inbound(r.app, {});
    auto dropped = c::add_inbound(r.app, {});
    // The lock is held for the rest of the test, so the checks below use this connection and not
    // the fixture's helpers.
    auto db = r.app.state().db.lock();
    auto& conn = db.value().conn();
    {
        auto tx = db::Transaction::begin(conn);
        ASSERT_TRUE(tx.ok()) << tx.error();
        auto routed = route_inbound_to_forum(conn, kept);
        ASSERT_TRUE(routed.ok()) << routed.error();
        // A failed call in the middle must leave the caller's transaction usable: the message
        // routed before it is still committed.
        EXPECT_EQ(route_inbound_to_forum(conn, "no-such-message").error(), "Inbound message not found");
        ASSERT_TRUE(tx.value().commit().ok());
    }
    {
        auto tx = db::Transaction::begin(conn);
        ASSERT_TRUE(route_inbound_to_forum(conn, dropped).ok());
    } // rolled back with the caller's transaction
    // Does the same as the fixture's status helper, but on the connection already locked here.
    auto status = [&](std::string const& id) {
        return conn.query_row("SELECT status FROM whatsapp_inbound_messages WHERE id = ?1", { id }).value()->text(0);
    };
    EXPECT_EQ(status(kept), "routed");
    EXPECT_EQ(status(dropped), "pending");
    // Both calls wrote a post, but the second was rolled back, so one remains.
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM forum_posts p JOIN forum_topics t ON t.id = p.topic_id\n"
                             "WHERE t.course_id = ?1",
                  { r.course })
                  .value()
                  ->integer(0),
        1);
    // The flag was never stored and reads as off. The topic was created in the committed
    // transaction, so its title is found, and the dropped message is the one still pending.
    auto settings = load_inbound_routing_settings(conn);
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.course_id, r.course);
    EXPECT_EQ(settings.topic_title, "WhatsApp Replies");
    EXPECT_EQ(settings.pending_count, 1);
}

TEST(InboundMessages, ListedNewestFirstWithinTheirBounds)
{
    Routing r;
    // 205 messages are five more than the largest list. Message i arrives i minutes after
    // midnight, so the highest number is the newest.
    for (int i = 0; i < 205; ++i) {
        // The finished time has 25 characters and its terminator, which fits well within the
        // buffer.
        char at[48];
        std::snprintf(at, sizeof at, "2026-03-01T%02d:%02d:00+00:00", i / 60, i % 60);
        // Odd numbers are pending and even ones ignored: 102 pending, from m1 to m203, and 103
        // ignored.
        c::add_inbound(r.app, { .body = fixtures::numbered("m", i), .status = i % 2 ? "pending" : "ignored", .received_at = at });
    }
    struct Case {
        char const* why;
        Json args;
        std::size_t rows;
        char const* first_body;
    };
    // The default is 50 and the limit is held between 1 and 200. All 102 pending messages fit
    // below the cap, so that case shows the filter and not the limit. An empty status means no
    // filter, and letter case counts.
    Case const cases[] = {
        { "no limit", Json::object(), 50, "m204" },
        { "null arguments", { { "status", nullptr }, { "limit", nullptr } }, 50, "m204" },
        { "limit 0", { { "limit", 0 } }, 1, "m204" },
        { "a negative limit", { { "limit", -5 } }, 1, "m204" },
        { "above the cap", { { "limit", 1000 } }, 200, "m204" },
        { "one status", { { "status", "pending" }, { "limit", 1000 } }, 102, "m203" },
        { "an empty status lists all", { { "status", "" }, { "limit", 3 } }, 3, "m204" },
        { "another letter case matches nothing", { { "status", "Pending" } }, 0, nullptr },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.why);
        auto listed = r.app.call("list_whatsapp_inbound_messages", k.args);
        ASSERT_TRUE(listed.ok()) << listed.error();
        ASSERT_EQ(listed.value().size(), k.rows);
        // Cases without rows have no first message to compare.
        if (k.first_body) {
            EXPECT_EQ(listed.value()[0]["body"], k.first_body);
        }
    }
    // A fraction and a number written as text are both refused, not converted.
    EXPECT_FALSE(r.app.call("list_whatsapp_inbound_messages", { { "limit", 2.5 } }).ok());
    EXPECT_FALSE(r.app.call("list_whatsapp_inbound_messages", { { "limit", "5" } }).ok());

    auto one = r.app.call_text("list_whatsapp_inbound_messages", { { "limit", 1 } }).value();
    // The loop did not keep the generated ids, so this one is found by its unique body.
    auto id = fixtures::query_text(r.app, "SELECT id FROM whatsapp_inbound_messages WHERE body = 'm204'");
    // The raw text fixes the order of the keys. Message 204 is even and therefore ignored, and 204
    // minutes are 3 hours and 24 minutes, hence 03:24.
    EXPECT_EQ(one, "[{\"id\":\"" + id + "\",\"wa_message_id\":\"wamid." + id
            + "\",\"from_phone\":\"15551230000\",\"from_user_id\":null,\"from_user_name\":null,\"body\":\"m204\","
              "\"status\":\"ignored\",\"routed_topic_id\":null,\"routed_post_id\":null,"
              "\"received_at\":\"2026-03-01T03:24:00+00:00\"}]");
}
