// The personal-data export of one user: the document's keys and orders,
// what belongs in it and what does not, and who may export whom.
#include "features/compliance/export.h"

#include "base/uuid.h"
#include "compliance_fixture.h"
#include "features/messaging/messaging_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using namespace hv;
namespace c = hv::compliance_test;
namespace m = hv::messaging_test;

namespace {

// The ordered JSON type keeps keys as they were parsed, so this returns them in the order of the
// exported text.
std::vector<std::string> keys_of(Ordered const& object)
{
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

// Parses the command's raw text, because a sorted JSON value would lose the key order under test.
// A failed export is recorded and gives null, so the calling test goes on; an ASSERT cannot be
// used in a function that returns a value.
Ordered exported(fixtures::TestApp& app, std::string const& user)
{
    auto text = app.call_text("export_whatsapp_gdpr", { { "userId", user } });
    EXPECT_TRUE(text.ok()) << text.error();
    return text.ok() ? Ordered::parse(text.value()) : Ordered();
}

// The creation time is bound twice and serves as the sending time too. Error, delivery and reading
// times are not set, so the export has nulls to show.
void add_outbound(fixtures::TestApp& app, std::string const& id, std::string const& group, std::string const& user,
    std::string const& created_at)
{
    fixtures::exec(app, "INSERT INTO whatsapp_outbound_messages (id, group_id, user_id, kind, ref_id, phone, body,\n"
                        "status, wa_message_id, created_at, sent_at)\n"
                        "VALUES (?1, ?2, ?3, 'announcement', NULL, '15550000001', 'Trip on Friday', 'sent', ?4, ?5, ?5)",
        { id, group, user, "wamid." + id, created_at });
}

} // namespace

// Courses, groups and messages are all created out of their expected order, so a document in
// insertion order would fail.
TEST(PersonalDataExport, AUserWithMessagesInTheDocumentsOrder)
{
    c::Admin a;
    auto maths = fixtures::add_course(a.app, "Maths");
    auto art = fixtures::add_course(a.app, "Art");
    auto beta = m::add_group(a.app, maths, "Beta", "custom");
    // Ada is created as a member of Beta. The loop below adds her to the other two groups with
    // plain inserts, since she exists by then.
    auto ada = m::add_member(a.app, beta, "Ada", "+1 555 000 0001", std::nullopt);
    for (auto const& [course, name] : { std::pair { maths, "Alpha" }, std::pair { art, "Zeta" } }) {
        auto group = m::add_group(a.app, course, name, "custom");
        fixtures::exec(a.app, "INSERT INTO whatsapp_group_members (id, group_id, user_id) VALUES (?1, ?2, ?3)",
            { new_uuid(), group, ada });
    }
    // The two consent times are an hour apart: the log must show both, while the consent entry
    // shows just the later one.
    auto const opted_in_at = a.clock.text();
    ASSERT_TRUE(a.app.call("set_whatsapp_consent", { { "userId", ada }, { "optedIn", true } }).ok());
    a.clock.advance(std::chrono::hours(1));
    auto const opted_out_at = a.clock.text();
    ASSERT_TRUE(a.app.call("set_whatsapp_consent", { { "userId", ada }, { "optedIn", false } }).ok());
    // The later message goes in first, so the order in the document must come from the creation
    // time. The inbound pair below does the same with its receiving time.
    add_outbound(a.app, "out-2", beta, ada, "2026-02-02T00:00:00+00:00");
    add_outbound(a.app, "out-1", beta, ada, "2026-02-01T00:00:00+00:00");
    auto later = c::add_inbound(a.app, { .body = "STOP", .user_id = ada, .user_name = "Ada", .status = "unsubscribe",
        .received_at = "2026-02-05T00:00:00+00:00" });
    auto earlier = c::add_inbound(a.app, { .body = "Hello", .user_id = ada, .user_name = "Ada",
        .received_at = "2026-02-04T00:00:00+00:00" });
    // From the same number but never matched to her: not hers in the record.
    c::add_inbound(a.app, { .body = "Unmatched", .from_phone = "15550000001" });

    // Another hour passes, so that the export's own time cannot be mistaken for that of the
    // opt-out.
    a.clock.advance(std::chrono::hours(1));
    auto doc = exported(a.app, ada);
    EXPECT_EQ(keys_of(doc), (std::vector<std::string> { "exported_at", "user_id", "user_name", "email", "phone",
                                "consent", "consent_log", "groups", "outbound_messages", "inbound_messages" }));
    EXPECT_EQ(doc["exported_at"], a.clock.text());
    EXPECT_EQ(doc["user_id"], ada);
    EXPECT_EQ(doc["user_name"], "Ada");
    // rfind with position 0 is a test for a prefix; what follows "Ada." in the address is left
    // open.
    EXPECT_EQ(doc["email"].get<std::string>().rfind("Ada.", 0), 0u);
    // The phone is given as it was entered, with blanks and plus sign, while the outbound messages
    // show the digits stored with them.
    EXPECT_EQ(doc["phone"], "+1 555 000 0001");

    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(doc["consent"].dump(),
        R"({"opted_in":false,"opted_in_at":")" + opted_out_at + R"(","source":"admin"})");
    ASSERT_EQ(doc["consent_log"].size(), 2u);
    EXPECT_EQ(keys_of(doc["consent_log"][0]),
        (std::vector<std::string> { "id", "user_id", "opted_in", "source", "note", "created_at" }));
    // The log runs oldest first here, the reverse of the list command: the opt-in comes before the
    // opt-out.
    EXPECT_EQ(doc["consent_log"][0]["opted_in"], true);
    EXPECT_EQ(doc["consent_log"][0]["created_at"], opted_in_at);
    EXPECT_EQ(doc["consent_log"][1]["opted_in"], false);

    // By course title, then by group name.
    EXPECT_EQ(doc["groups"], Ordered({ "Zeta (Art)", "Alpha (Maths)", "Beta (Maths)" }));

    ASSERT_EQ(doc["outbound_messages"].size(), 2u);
    // The name is not part of the inserted message row and has to come from the user. Empty
    // columns appear as null and are not left out.
    EXPECT_EQ(doc["outbound_messages"][0].dump(),
        R"({"id":"out-1","group_id":")" + beta + R"(","user_id":")" + ada
            + R"(","user_name":"Ada","kind":"announcement","ref_id":null,"phone":"15550000001",)"
              R"("body":"Trip on Friday","status":"sent","wa_message_id":"wamid.out-1","error":null,)"
              R"("created_at":"2026-02-01T00:00:00+00:00","sent_at":"2026-02-01T00:00:00+00:00",)"
              R"("delivered_at":null,"read_at":null})");
    EXPECT_EQ(doc["outbound_messages"][1]["id"], "out-2");

    // Two of the three stored messages belong to her. The third shares the phone number of her
    // outbound messages but has no user id, and the number alone does not count.
    ASSERT_EQ(doc["inbound_messages"].size(), 2u);
    EXPECT_EQ(doc["inbound_messages"][0].dump(),
        R"({"id":")" + earlier + R"(","wa_message_id":"wamid.)" + earlier + R"(","from_phone":"15551230000",)"
            + R"("from_user_id":")" + ada + R"(","from_user_name":"Ada","body":"Hello","status":"pending",)"
              R"("routed_topic_id":null,"routed_post_id":null,"received_at":"2026-02-04T00:00:00+00:00"})");
    EXPECT_EQ(doc["inbound_messages"][1]["id"], later);

    // Only reads: the same document again, apart from its time.
    a.clock.advance(std::chrono::minutes(5));
    auto again = exported(a.app, ada);
    EXPECT_EQ(again["exported_at"], a.clock.text());
    // The times differ by the five minutes just passed, so the old one is put in before the rest
    // is compared. An export that logged itself would fail here.
    again["exported_at"] = doc["exported_at"];
    EXPECT_EQ(again, doc);
}

// Single values are null and lists are empty arrays. A list missing from the document would read
// as null here, which is not equal to an empty array.
TEST(PersonalDataExport, AUserWithoutMessagingHasEmptyLists)
{
    c::Admin a;
    auto bob = fixtures::add_user(a.app, "Bob", "parent");
    auto doc = exported(a.app, bob);
    EXPECT_TRUE(doc["phone"].is_null());
    EXPECT_TRUE(doc["consent"].is_null());
    for (auto const* list : { "consent_log", "groups", "outbound_messages", "inbound_messages" }) {
        SCOPED_TRACE(list);
        EXPECT_EQ(doc[list], Ordered::array());
    }
}

// An unknown id, a user of another school and a valid id with a blank before it get the same
// answer, so ids are not trimmed and the outsider's existence is not revealed.
TEST(PersonalDataExport, OnlyUsersOfTheCallersSchool)
{
    c::Admin a;
    auto east = fixtures::query_text(a.app, "SELECT id FROM schools WHERE code = 'EAST'");
    auto far = fixtures::add_user(a.app, "Far", "student", east);
    auto near = fixtures::add_user(a.app, "Near", "student");
    for (auto const& user : { std::string("no-such-user"), far, " " + near }) {
        SCOPED_TRACE(user);
        auto reply = a.app.call("export_whatsapp_gdpr", { { "userId", user } });
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "User not found");
    }
    // A teacher exports the users of their own school.
    auto teacher = fixtures::demo_user(a.app, "teacher");
    // Changing the acting user is not enough for this check: the active school is set by hand
    // below, to the one Near belongs to.
    fixtures::act_as(a.app, teacher);
    *a.app.state().active_school_id.lock().value() = fixtures::main_school(a.app);
    EXPECT_EQ(exported(a.app, near)["user_name"], "Near");
    EXPECT_FALSE(a.app.call("export_whatsapp_gdpr", { { "userId", far } }).ok());
}
