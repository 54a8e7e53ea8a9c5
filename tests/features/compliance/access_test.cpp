// Who may use the compliance commands: consent, its log, the opt-out
// settings' saving and everything about inbound messages are an
// administrator's; reading the opt-out settings and the personal-data export
// also a teacher's. Refused calls change nothing.
#include "compliance_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace hv;
namespace c = hv::compliance_test;

// Tries compliance commands as callers who may not use them, then reads the database back to see
// that nothing moved. The rows are seeded first, so the refused calls name a real pupil and a real
// pending message and the role is what stops them. A second test poisons the database lock and
// expects four reading commands to return an error reply.
TEST(ComplianceAccess, EachCommandRefusesTheRolesItIsNotFor)
{
    fixtures::TestApp app;
    auto pupil = fixtures::demo_user(app, "student");
    auto course = fixtures::add_course(app, "Maths");
    auto inbound = c::add_inbound(app, {});
    // With a target course stored, a routing call that slipped through would have somewhere to
    // post, so the check for no "WhatsApp Replies" topic means something.
    c::store_setting(app, "whatsapp_inbound_course_id", course);

    std::vector<Json> const admin_only = {
        { "set_whatsapp_consent", { { "userId", pupil }, { "optedIn", false } } },
        { "list_whatsapp_consent_log", Json::object() },
        { "save_whatsapp_compliance_settings",
            { { "input", { { "auto_unsubscribe", false }, { "unsubscribe_keywords", "" } } } } },
        { "get_whatsapp_inbound_routing_settings", Json::object() },
        { "set_whatsapp_inbound_routing_settings", { { "input", { { "enabled", false }, { "course_id", "" } } } } },
        { "list_whatsapp_inbound_messages", Json::object() },
        { "route_whatsapp_inbound_message", { { "inboundId", inbound } } },
        { "ignore_whatsapp_inbound_message", { { "inboundId", inbound } } },
    };
    // A null role stands for nobody signed in, which has its own message; the other three are
    // signed in but lack the right.
    fixtures::Refusal const not_admin[] = { { nullptr, "Not authenticated" }, { "teacher", "Access denied" },
        { "student", "Access denied" }, { "parent", "Access denied" } };
    fixtures::expect_refused(app, admin_only, not_admin);

    std::vector<Json> const staff = {
        { "get_whatsapp_compliance_settings", Json::object() },
        { "export_whatsapp_gdpr", { { "userId", pupil } } },
    };
    fixtures::expect_refused(app, staff, fixtures::staff_only);

    EXPECT_EQ(fixtures::count_rows(app, "whatsapp_consent_log"), "0");
    EXPECT_EQ(fixtures::query_text(app, "SELECT status FROM whatsapp_inbound_messages WHERE id = ?1", { inbound }),
        "pending");
    EXPECT_EQ(fixtures::count_rows(app, "forum_topics WHERE title = 'WhatsApp Replies'"), "0");
    // The marker tells a row that does not exist from one saved as false or empty, which is what a
    // save let through would leave.
    EXPECT_EQ(c::setting(app, "whatsapp_auto_unsubscribe"), "<absent>");
    EXPECT_EQ(c::setting(app, "whatsapp_inbound_enabled"), "<absent>");
}

TEST(ComplianceAccess, APoisonedDatabaseLockIsReported)
{
    c::Admin a;
    // Has to follow the fixture's set-up, which needs the database itself.
    fixtures::poison_database(a.app);
    for (auto const* name : { "get_whatsapp_compliance_settings", "get_whatsapp_inbound_routing_settings",
             "list_whatsapp_inbound_messages", "list_whatsapp_consent_log" }) {
        SCOPED_TRACE(name);
        auto reply = a.app.call(name);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
    }
}
