// Business settings and the connection test against the Cloud API stand-in.
#include "features/messaging/business.h"

#include "features/messaging/cloud_api.h"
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

// Hands back the Result unopened, so a caller can look at the reply as well as at the text of a
// refusal.
Result<Json> save(fixtures::TestApp& app, Json input)
{
    return app.call("save_whatsapp_business_settings", { { "input", input } });
}

// Reads the row straight from the table, past the commands, because those mask the secrets; only
// this way can a test see what was really written.
std::string stored(fixtures::TestApp& app, std::string const& key)
{
    return fixtures::query_text(app, "SELECT value FROM settings WHERE key = ?1", { key });
}

constexpr char const* test_path = "/v21.0/1098765";

} // namespace

TEST(BusinessSettings, SaveKeepsTokensAndNeverShowsThem)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    // Read before the first save, while there is nothing but defaults: the version is already
    // filled in although the settings count as not configured.
    auto fresh = app.call("get_whatsapp_business_settings").value();
    EXPECT_EQ(fresh["configured"], false);
    EXPECT_EQ(fresh["api_version"], "v21.0");
    EXPECT_EQ(fresh["phone_number_id"], "");
    EXPECT_EQ(fresh["access_token_set"], false);

    fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('public_base_url', 'https://school.example//')");
    // Compared as text because parsing into Json sorts the keys, and then the order of the reply
    // could not be checked. The blanks around the values must go before storing: " 1098765 "
    // becomes "1098765".
    auto saved = app.call_text("save_whatsapp_business_settings",
        { { "input", { { "phone_number_id", " 1098765 " }, { "api_version", " v22.0 " },
                         { "access_token", " EAAG-secret " }, { "webhook_verify_token", "verify-me" },
                         { "app_secret", " app-s3cret " } } } });
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(),
        R"({"configured":true,"api_version":"v22.0","phone_number_id":"1098765","access_token_set":true,)"
        R"("webhook_verify_token_set":true,"app_secret_set":true,)"
        R"("webhook_url":"https://school.example/api/whatsapp/webhook"})");
    EXPECT_EQ(saved.value().find("EAAG"), std::string::npos);
    EXPECT_EQ(stored(app, "whatsapp_access_token"), "EAAG-secret");
    EXPECT_EQ(stored(app, "whatsapp_app_secret"), "app-s3cret");
    // The reply is JSON text, so a secret that was shown would stand in quotes. The expected value
    // needs those quotes too, as the bare word would differ in either case.
    EXPECT_NE(app.call_text("get_setting", { { "key", "whatsapp_app_secret" } }).value(), "\"app-s3cret\"");
    // The generic settings command masks it too.
    EXPECT_NE(app.call_text("get_setting", { { "key", "whatsapp_access_token" } }).value(), "\"EAAG-secret\"");

    // Left out, null or blank: the stored token stays; a blank version is the default.
    Json const keeping[] = {
        { { "phone_number_id", "1098765" } },
        { { "phone_number_id", "1098765" }, { "access_token", nullptr }, { "api_version", nullptr } },
        { { "phone_number_id", "1098765" }, { "access_token", "   " }, { "api_version", "  " } },
    };
    // The inputs run one after the other on the same database, so the token has to survive all
    // three. The version does not work that way: v22.0 was stored above, and leaving it out goes
    // back to v21.0 instead of keeping it.
    for (auto const& input : keeping) {
        auto kept = save(app, input);
        ASSERT_TRUE(kept.ok()) << kept.error();
        EXPECT_EQ(kept.value()["access_token_set"], true);
        EXPECT_EQ(kept.value()["api_version"], "v21.0");
    }
    EXPECT_EQ(stored(app, "whatsapp_access_token"), "EAAG-secret");

    // The token is sent in the Authorization header, where a line break would begin a further
    // header. The break sits in the middle of the value, so trimming the ends does not remove it
    // and the save has to be refused.
    EXPECT_EQ(save(app, { { "phone_number_id", "1" }, { "access_token", "abc\r\nX-Evil: 1" } }).error(),
        "Access token must be one line");
    EXPECT_EQ(save(app, { { "phone_number_id", "1" }, { "app_secret", "abc\ndef" } }).error(),
        "App secret must be one line");
    EXPECT_EQ(stored(app, "whatsapp_phone_number_id"), "1098765"); // nothing of that save was written

    // A blank id is accepted, not refused, and turns the configuration off even though the access
    // token is still stored.
    auto blank_id = save(app, { { "phone_number_id", "   " } });
    EXPECT_EQ(blank_id.value()["configured"], false);
    EXPECT_EQ(app.call("test_whatsapp_business_connection").error(), "WhatsApp Business API is not configured");

    // A teacher may read the settings but neither save nor test them. The id is blank by now, so
    // "Access denied" in place of "not configured" shows that the role is checked first.
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    EXPECT_TRUE(app.call("get_whatsapp_business_settings").ok());
    EXPECT_EQ(save(app, { { "phone_number_id", "1" } }).error(), "Access denied");
    EXPECT_EQ(app.call("test_whatsapp_business_connection").error(), "Access denied");
}

TEST(BusinessSettings, ConnectionTestOutcomes)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    m::CloudApi api;
    api.configure(app);
    struct Case {
        char const* why;
        int status;
        char const* body;
        char const* reply; // the command's answer, or its error when it starts with "!"
    };
    // An HTTP refusal such as 401 is still a successful command, with "ok":false and the reply's
    // body in the message. The command itself fails only in the last row, where the body cannot be
    // parsed. A name of the wrong type, here 7, becomes null and does not spoil the rest.
    Case const cases[] = {
        { "connected", 200, R"({"display_phone_number":"+1 555 0100","verified_name":"Main Campus","id":"1098765"})",
            R"({"ok":true,"display_phone_number":"+1 555 0100","verified_name":"Main Campus","message":"Connected to WhatsApp Business API"})" },
        { "a name that is not text", 200, R"({"display_phone_number":"+1 555 0100","verified_name":7})",
            R"({"ok":true,"display_phone_number":"+1 555 0100","verified_name":null,"message":"Connected to WhatsApp Business API"})" },
        { "a refused token", 401, R"({"error":{"message":"Invalid OAuth access token.","code":190}})",
            R"({"ok":false,"display_phone_number":null,"verified_name":null,"message":"Connection failed (401): {\"error\":{\"message\":\"Invalid OAuth access token.\",\"code\":190}}"})" },
        { "a reply that is not JSON", 200, "<html>", "!" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Registered again under the same method and path for each case, so the newest reply has
        // to be the one served.
        api.server.reply({ "GET", test_path, c.status, c.body });
        auto reply = app.call_text("test_whatsapp_business_connection");
        // The parser's wording is not pinned down, only the failure. The loop must go on here
        // because a failed reply has no value to compare.
        if (*c.reply == '!') {
            EXPECT_FALSE(reply.ok());
            continue;
        }
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply.value(), c.reply);
    }
    // This request belongs to the last case, but the cases differ only in the reply, so it stands
    // for the others as well.
    auto request = api.server.requests().back();
    EXPECT_EQ(request.query, "fields=display_phone_number,verified_name");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(m::access_token));
    EXPECT_EQ(request.body, "");
}

TEST(BusinessSettings, ConnectionTestTimeOutAndNoServer)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    {
        m::CloudApi api;
        api.configure(app);
        // A copy of the endpoint in force, with just the time limit changed, so its other settings
        // stay as they were.
        auto endpoint = cloud_api_endpoint();
        endpoint.total_timeout = std::chrono::milliseconds(300);
        set_cloud_api_endpoint(endpoint);
        // The reply is held back for 3000 ms, ten times the limit of 300 ms, so the call can end
        // in time only by giving up on its own.
        api.server.reply({ "GET", test_path, 200, "{}", {}, 3000 });
        auto started = std::chrono::steady_clock::now();
        auto slow = app.call("test_whatsapp_business_connection");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        ASSERT_FALSE(slow.ok());
        EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();
    }
    CloudApiEndpoint closed;
    closed.base_url = "http://127.0.0.1:" + std::to_string(test::free_port());
    set_cloud_api_endpoint(closed);
    auto refused = app.call("test_whatsapp_business_connection");
    // The endpoint belongs to the process and not to the app. It is put back before the assertions
    // because a failed ASSERT leaves the test at once, and later tests would then inherit the
    // closed port.
    set_cloud_api_endpoint({});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with(closed.base_url + "/v21.0/1098765?fields=")) << refused.error();
}

TEST(CloudApiAddresses, SegmentsArePercentEncoded)
{
    CloudApiEndpoint endpoint;
    endpoint.base_url = "https://api.example";
    // An id with slashes and a question mark must stay one path segment: "/" becomes %2F and "?"
    // becomes %3F, while the dots stay. Left as it is, it would change the path and start a query.
    // The suffix "/messages" keeps its slash.
    WhatsAppApiConfig config { "v21.0", "12/../34?x", "t" };
    EXPECT_EQ(cloud_api_url(endpoint, config, config.phone_number_id, "/messages"),
        "https://api.example/v21.0/12%2F..%2F34%3Fx/messages");
}
