// The general settings commands follow the table of settings keys: each key
// is read and written by the roles of its row, secrets never leave, and the
// table itself reaches the settings page.
#include "features/settings/settings.h"

#include "app/setting_keys.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace hv;

namespace {

// The null entry is the signed-out caller; become() and opens_to() both take it in that sense.
char const* const every_role_or_nobody[] = { nullptr, "admin", "teacher", "student", "parent" };

// Spells out the meaning of each role set by hand, so that the matrix is checked against something
// other than the application's own role check. A null role is refused before the switch, because
// even "everyone" means everyone who is signed in.
bool opens_to(SettingRoles roles, char const* role)
{
    if (!role)
        return false;
    std::string_view r = role;
    switch (roles) {
    case SettingRoles::everyone:
        return true;
    case SettingRoles::staff:
        return r == "admin" || r == "teacher";
    case SettingRoles::admin:
        return r == "admin";
    }
    return false;
}

// Both branches replace the session left by the previous role. Without the sign-out, a null role
// would go on acting as whoever came before.
void become(fixtures::TestApp& app, char const* role)
{
    if (role)
        fixtures::act_as(app, fixtures::demo_user(app, role));
    else
        fixtures::sign_out(app);
}

// Reads the table directly, so it sees the real value where get_setting would give the mask. The
// inner select yields NULL when there is no row, and COALESCE turns that into "-".
std::string stored(fixtures::TestApp& app, std::string const& key)
{
    return fixtures::query_text(app, "SELECT COALESCE((SELECT value FROM settings WHERE key = ?1), '-')", { key });
}

// Plain SQL goes round the role checks and the mask handling of set_setting, so a value can be
// planted whoever is signed in.
void store(fixtures::TestApp& app, std::string const& key, std::string const& value)
{
    fixtures::exec(app, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", { key, value });
}

} // namespace

// The access matrix: every row of the table, for nobody and each role, through
// the three general commands. A refused write stores nothing.
TEST(SettingKeys, EveryRowAnswersEachRoleAsItSays)
{
    fixtures::TestApp app;
    for (auto const& rule : setting_key_rules()) {
        // A family stands for a key of it that the table does not name.
        auto key = std::string(rule.key) + (rule.family ? "later_key" : "");
        for (auto const* role : every_role_or_nobody) {
            SCOPED_TRACE(key + " as " + (role ? role : "nobody"));
            // Planted again for each role, since a role that may write leaves "Written-value-2"
            // behind and the next role's checks expect the first value.
            store(app, key, "Stored-value-1");
            become(app, role);
            // Being signed out is reported before the row's own refusal text, so that message is
            // the same for every key.
            auto refusal = role ? std::string(rule.denied) : "Not authenticated";

            auto read = app.call("get_setting", { { "key", key } });
            if (opens_to(rule.read, role)) {
                ASSERT_TRUE(read.ok()) << read.error();
                EXPECT_EQ(read.value(), rule.secret ? secret_mask : "Stored-value-1");
            } else {
                ASSERT_FALSE(read.ok());
                EXPECT_EQ(read.error(), refusal);
            }

            auto listed = app.call("list_settings");
            // Listing is refused only to a signed-out caller. A signed-in role without read access
            // gets a successful answer with the row left out, which is why presence is compared
            // with opens_to() below.
            ASSERT_EQ(listed.ok(), role != nullptr);
            if (listed.ok()) {
                auto row = std::find_if(listed.value().begin(), listed.value().end(),
                    [&](auto const& s) { return s["key"] == key; });
                EXPECT_EQ(row != listed.value().end(), opens_to(rule.read, role));
                if (row != listed.value().end()) {
                    EXPECT_EQ((*row)["value"], rule.secret ? secret_mask : "Stored-value-1");
                }
            }

            // Visible ASCII of more than six bytes: also a sync token.
            auto written = app.call("set_setting", { { "key", key }, { "value", "Written-value-2" } });
            // Write access is judged apart from read access: a teacher may read smtp_password, as
            // the mask, yet is refused here.
            if (opens_to(rule.write, role)) {
                ASSERT_TRUE(written.ok()) << written.error();
                EXPECT_EQ(stored(app, key), "Written-value-2");
            } else {
                ASSERT_FALSE(written.ok());
                EXPECT_EQ(written.error(), refusal);
                EXPECT_EQ(stored(app, key), "Stored-value-1");
            }
        }
    }
}

// What the table must say, whatever else changes in it: the keys that a
// teacher once stored through the general command although their own
// commands refuse a teacher, and the keys a teacher keeps.
TEST(SettingKeys, ATeacherStoresNoAdministratorsKey)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    for (auto const* key : { "smtp_host", "smtp_password", "whatsapp_app_secret", "whatsapp_access_token",
             "whatsapp_webhook_verify_token", "whatsapp_country_code", "whatsapp_inbound_course_id", "public_base_url",
             "public_hub_path", "galene_teacher_password", "plugnmeet_base_url", "external_video_url",
             "auto_backup_max_keep", "auto_backup_enabled", "cloud_backup_url", "cloud_backup_token", "push_enabled",
             "apns_private_key", "digest_email_enabled", "oneroster_default_password", "sync_token" }) {
        SCOPED_TRACE(key);
        // Compared with whatever was there before, a seeded value or the "-" of a missing row, so
        // the check doesn't depend on the seed data.
        auto before = stored(app, key);
        EXPECT_EQ(app.call("set_setting", { { "key", key }, { "value", "teacher-value" } }).error(), "Access denied");
        EXPECT_EQ(stored(app, key), before);
    }
    // These rows carry their own refusal text, so a general "Access denied" would fail here.
    for (auto const* key : { "cashbook_invoice_ninja_url", "cashbook_invoice_ninja_token" })
        EXPECT_EQ(app.call("set_setting", { { "key", key }, { "value", "x" } }).error(), "Org admin access required");
    // The second key matches no named row and falls to the empty family, which lets teachers
    // write.
    for (auto const* key : { "tessivo_base_url", "a_key_no_feature_owns" })
        EXPECT_TRUE(app.call("set_setting", { { "key", key }, { "value", "https://labs.test" } }).ok()) << key;
    // Nor reads the whole database's keys.
    for (auto const* key : { "sync_token", "cloud_backup_url", "auto_backup_enabled", "cashbook_currency" })
        EXPECT_FALSE(app.call("get_setting", { { "key", key } }).ok()) << key;
}

TEST(SettingKeys, SecretsAreOnesColumnAndNeverLeave)
{
    // The keys as the features that own them store them.
    for (auto const* key : { "smtp_password", "whatsapp_access_token", "whatsapp_webhook_verify_token",
             "whatsapp_app_secret", "apns_private_key", "fcm_service_account_json", "cloud_backup_token",
             "cashbook_invoice_ninja_token", "galene_teacher_password", "oneroster_default_password", "sync_token" }) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(is_secret_setting_key(key));
    }
    // The empty string is a valid question too: it resolves to the empty family, which is not
    // secret.
    for (auto const* key : { "smtp_host", "cashbook_invoice_ninja_url", "public_base_url", "" }) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(is_secret_setting_key(key));
    }

    fixtures::TestApp app;
    store(app, "cashbook_invoice_ninja_token", "live-token-1");
    app.sign_in("admin");
    EXPECT_EQ(app.call("get_setting", { { "key", "cashbook_invoice_ninja_token" } }).value(), secret_mask);
    auto listed = app.call("list_settings").value();
    // Searching the whole dumped answer also catches the token if it turns up under another key or
    // field.
    EXPECT_EQ(listed.dump().find("live-token-1"), std::string::npos) << listed.dump();
    // The mask sent back by a form, or a blank field, keeps the secret.
    for (auto const* value : { secret_mask, "  " }) {
        ASSERT_TRUE(app.call("set_setting", { { "key", "cashbook_invoice_ninja_token" }, { "value", value } }).ok());
        EXPECT_EQ(stored(app, "cashbook_invoice_ninja_token"), "live-token-1");
    }
}

TEST(SettingKeys, AKeyTakesItsOwnRowElseItsLongestFamily)
{
    struct Case {
        char const* key;
        char const* row;
        bool family;
    };
    // "whatsapp_template_assignment_name" begins with both "whatsapp_" and
    // "whatsapp_template_assignment_", and the longer one wins. Matching is case-sensitive, so
    // "Smtp_host" misses "smtp_" and lands on the empty family, a prefix of every key.
    Case const cases[] = {
        { "smtp_host", "smtp_host", false },
        { "smtp_signature", "smtp_", true },
        { "whatsapp_inbound_enabled", "whatsapp_inbound_", true },
        { "whatsapp_template_assignment_name", "whatsapp_template_assignment_", true },
        { "whatsapp_something_new", "whatsapp_", true },
        { "Smtp_host", "", true },
        { "", "", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        auto const& rule = setting_key_rule(c.key);
        EXPECT_EQ(rule.key, c.row);
        EXPECT_EQ(rule.family, c.family);
    }
}

TEST(SettingKeys, TheTableReachesEverySignedInRole)
{
    fixtures::TestApp app;
    // Must run before act_as, while nobody is signed in yet.
    EXPECT_EQ(app.call("list_setting_keys").error(), "Not authenticated");
    fixtures::act_as(app, fixtures::demo_user(app, "parent"));
    auto rows = app.call("list_setting_keys");
    ASSERT_TRUE(rows.ok()) << rows.error();
    // A parent gets all the rows, including those for keys a parent can't read, because they carry
    // only the rules and no stored values.
    ASSERT_EQ(rows.value().size(), setting_key_rules().size());
    auto const& smtp = *std::find_if(rows.value().begin(), rows.value().end(),
        [](auto const& row) { return row["key"] == "smtp_password"; });
    // Role sets arrive as lists of role names: staff becomes admin and teacher, admin becomes a
    // list of one.
    EXPECT_EQ(smtp, nlohmann::json::parse(R"({"key":"smtp_password","family":false,"read":["admin","teacher"],
        "write":["admin"],"secret":true})"));
    // Pins the catch-all family to the end of the table, open to staff for both reading and
    // writing.
    EXPECT_EQ(rows.value().back(), nlohmann::json::parse(R"({"key":"","family":true,"read":["admin","teacher"],
        "write":["admin","teacher"],"secret":false})"));
    // The first row shows the "everyone" set written out as all four role names.
    EXPECT_EQ(rows.value()[0]["read"], nlohmann::json::parse(R"(["admin","teacher","student","parent"])"));
}
