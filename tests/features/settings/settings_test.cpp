// The general settings commands: secrets never leave through them, and keys
// that have a command of their own keep that command's rules here.
#include "features/settings/settings.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hv;

TEST(SettingsSecrets, EveryStoredSecretKeyIsOnTheList)
{
    // The keys as the features that own them store them.
    for (auto const* key : { "smtp_password", "whatsapp_access_token", "whatsapp_webhook_verify_token",
             "apns_private_key", "fcm_service_account_json", "cloud_backup_token", "cashbook_invoice_ninja_token",
             "galene_teacher_password", "oneroster_default_password", "sync_token" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(is_secret_setting_key(key));
    }
    for (auto const* key : { "smtp_host", "cashbook_invoice_ninja_url", "public_base_url", "" }) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(is_secret_setting_key(key));
    }

    fixtures::TestApp app;
    fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('cashbook_invoice_ninja_token', 'live-token-1')");
    app.sign_in("admin");
    EXPECT_EQ(app.call("get_setting", { { "key", "cashbook_invoice_ninja_token" } }).value(), secret_mask);
    auto listed = app.call("list_settings").value();
    EXPECT_EQ(listed.dump().find("live-token-1"), std::string::npos) << listed.dump();
}

TEST(SettingsKeysWithTheirOwnCommand, KeepThatCommandsRules)
{
    fixtures::TestApp app;
    struct Case {
        char const* role;
        char const* key;
        char const* value;
        char const* error; // "" when stored
    };
    Case const cases[] = {
        // The sync token: an administrator's, and only a token a header carries.
        { "teacher", "sync_token", "teacher-token", "Access denied" },
        { "admin", "sync_token", "x", "Sync token must be at least 6 characters" },
        { "admin", "sync_token", "has space", "Sync token must be visible ASCII characters" },
        { "admin", "sync_token", "Good-token-1", "" },
        // The cash book's server and token are its administrators' alone: a
        // teacher's address would receive the token at the next test.
        { "teacher", "cashbook_invoice_ninja_url", "https://elsewhere.test", "Org admin access required" },
        { "teacher", "cashbook_invoice_ninja_token", "tok", "Org admin access required" },
        { "admin", "cashbook_invoice_ninja_url", "https://invoices.test", "" },
        // So are the cloud backup's: the push sends the whole database there.
        { "teacher", "cloud_backup_url", "https://elsewhere.test", "Access denied" },
        { "teacher", "cloud_backup_token", "teacher-token", "Access denied" },
        { "admin", "cloud_backup_url", "https://backups.test", "" },
        // Keys without a command of their own stay open to the settings page.
        { "teacher", "public_base_url", "https://school.test", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + c.key + "=" + c.value);
        app.sign_in(c.role);
        auto reply = app.call("set_setting", { { "key", c.key }, { "value", c.value } });
        auto stored = fixtures::query_text(app, "SELECT COALESCE((SELECT value FROM settings WHERE key = ?1), '-')",
            { std::string(c.key) });
        if (*c.error) {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error(), c.error);
            EXPECT_NE(stored, c.value);
            continue;
        }
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(stored, c.value);
    }
}
