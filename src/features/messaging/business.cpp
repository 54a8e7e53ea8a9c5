// Business settings and the connection test.
#include "features/messaging/business.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "base/text.h"
#include "db/database.h"
#include "features/backup/sync_token.h"
#include "features/messaging/cloud_api.h"
#include "features/settings/public_urls.h"
#include "features/settings/settings.h"
#include "json/json.h"
#include "net/http_client.h"
#include "net/local_address.h"

namespace hv {

// Reads, saves and tries out the messaging account's settings, which live as separate keys in the
// settings store. Secrets go in through saving but come out as mere flags saying whether one is
// stored. Saving checks all the input first and then writes it in one transaction, and the command
// answers with the settings as read back. The connection test works from a loaded configuration
// alone, so its request needs no database.
void write_json(json::Writer& w, WhatsAppBusinessSettings const& s)
{
    w.begin_object();
    json::field(w, "configured", s.configured);
    json::field(w, "api_version", s.api_version);
    json::field(w, "phone_number_id", s.phone_number_id);
    json::field(w, "access_token_set", s.access_token_set);
    json::field(w, "webhook_verify_token_set", s.webhook_verify_token_set);
    json::field(w, "app_secret_set", s.app_secret_set);
    json::field(w, "webhook_url", s.webhook_url);
    w.end_object();
}

// The outcome and its message come from the nested `result`, but are written at the same level as
// the two account names.
void write_json(json::Writer& w, WhatsAppConnectionTest const& t)
{
    w.begin_object();
    json::field(w, "ok", t.result.ok);
    json::field(w, "display_phone_number", t.display_phone_number);
    json::field(w, "verified_name", t.verified_name);
    json::field(w, "message", t.result.message);
    w.end_object();
}

// A key stored with an empty value counts as not set, just like a missing one.
static bool stored_non_empty(db::Connection& conn, std::string const& key)
{
    auto value = read_stored_setting(conn, key);
    return value && !value->empty();
}

WhatsAppBusinessSettings load_business_settings(db::Connection& conn)
{
    WhatsAppBusinessSettings s;
    // Asks the same loader that the broadcasts use, so this flag is true exactly when that loader
    // would accept the stored settings.
    s.configured = load_whatsapp_api_config(conn).ok();
    // The default replaces a missing value only; a stored empty one would come back empty.
    // `save_business_settings` avoids that by never storing a blank version.
    s.api_version = read_stored_setting(conn, "whatsapp_api_version").value_or("v21.0");
    s.phone_number_id = read_stored_setting(conn, "whatsapp_phone_number_id").value_or("");
    s.access_token_set = stored_non_empty(conn, "whatsapp_access_token");
    s.webhook_verify_token_set = stored_non_empty(conn, "whatsapp_webhook_verify_token");
    s.app_secret_set = stored_non_empty(conn, "whatsapp_app_secret");
    s.webhook_url = public_webhook_url(conn, net::lan_http_url(net::local_ipv4_text(), sync_port));
    return s;
}

// The trimmed token to store, none to keep the stored one; a line break
// inside it would split the request header it goes into.
static Result<std::optional<std::string>> token_to_store(std::optional<std::string> const& given, char const* refusal)
{
    // Blank counts as not given, so a form that cannot show the stored token may send the field
    // back empty without erasing it. It follows that a token can be replaced this way but not
    // cleared.
    if (!given || trim(*given).empty())
        return std::optional<std::string> {};
    auto token = std::string(trim(*given));
    if (token.find_first_of("\r\n") != std::string::npos)
        return Error { refusal, ErrorKind::refused };
    return std::optional<std::string>(std::move(token));
}

// All three tokens are checked before the transaction opens, so a bad one leaves every setting as
// it was, including the valid ones sent with it.
Result<Done> save_business_settings(db::Connection& conn, SaveWhatsAppBusinessSettingsInput const& input)
{
    HV_TRY(auto access_token, token_to_store(input.access_token, "Access token must be one line"));
    HV_TRY(auto verify_token, token_to_store(input.webhook_verify_token, "Webhook verify token must be one line"));
    HV_TRY(auto app_secret, token_to_store(input.app_secret, "App secret must be one line"));
    // Unlike a token, a missing or blank version does not keep the stored one: it is set back to
    // the default.
    auto version = input.api_version ? std::string(trim(*input.api_version)) : std::string();
    if (version.empty())
        version = "v21.0";
    return db::in_transaction(conn, [&]() -> Result<Done> {
        HV_CHECK(upsert_setting(conn, "whatsapp_api_version", version));
        // Written on every save, so a blank id overwrites the stored one.
        HV_CHECK(upsert_setting(conn, "whatsapp_phone_number_id", std::string(trim(input.phone_number_id))));
        if (access_token)
            HV_CHECK(upsert_setting(conn, "whatsapp_access_token", *access_token));
        if (verify_token)
            HV_CHECK(upsert_setting(conn, "whatsapp_webhook_verify_token", *verify_token));
        if (app_secret)
            HV_CHECK(upsert_setting(conn, "whatsapp_app_secret", *app_secret));
        return Done {};
    });
}

// Separates two kinds of failure: a request that gets no usable reply is returned as an error,
// while a refusal by the service is a normal result whose message holds the status and the reply
// body.
Result<WhatsAppConnectionTest> test_business_connection(WhatsAppApiConfig const& config)
{
    auto endpoint = cloud_api_endpoint();
    auto url = cloud_api_url(endpoint, config, config.phone_number_id, "?fields=display_phone_number,verified_name");
    HV_TRY(auto reply, cloud_api_request(endpoint, config, "GET", url, std::nullopt));
    WhatsAppConnectionTest test;
    if (reply.status >= 400) {
        test.result.message = "Connection failed (" + std::to_string(reply.status) + "): " + reply.body;
        return test;
    }
    // A reply that is not JSON ends in an error, even with a good status.
    HV_TRY(auto parsed, json::parse(reply.body));
    // Tolerates a reply that is no object, or a member that is missing or not a string: the name
    // is then none, and the test still counts as passed.
    auto text_member = [&](char const* name) -> std::optional<std::string> {
        if (!parsed.is_object())
            return std::nullopt;
        auto it = parsed.find(name);
        if (it == parsed.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    test.result.ok = true;
    test.result.message = "Connected to WhatsApp Business API";
    test.display_phone_number = text_member("display_phone_number");
    test.verified_name = text_member("verified_name");
    return test;
}

// The desktop faces, as the settings table says: the messaging pages
// (teachers too) read the settings; saving them, and testing the token with
// them, are an administrator's. The test's request goes out with the
// Database lock released.

static constexpr std::string_view business_keys[] = { "whatsapp_api_version",
    "whatsapp_phone_number_id", "whatsapp_access_token", "whatsapp_webhook_verify_token", "whatsapp_app_secret" };

static Result<WhatsAppBusinessSettings> get_settings_command(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::read, business_keys));
    HV_TRY(auto db, app.db.lock());
    return load_business_settings(db.conn());
}

static Result<WhatsAppBusinessSettings> save_settings_command(AppState& app,
    SaveWhatsAppBusinessSettingsInput const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, business_keys));
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(save_business_settings(db.conn(), input));
    // Read back under the same lock, so the answer shows the trimmed values, the default version
    // and any tokens that were kept.
    return load_business_settings(db.conn());
}

static Result<WhatsAppConnectionTest> test_connection_command(AppState& app)
{
    HV_CHECK(require_setting_access(app, SettingUse::write, business_keys));
    // Declared outside the block so that it outlives the lock, which is released at the closing
    // brace, before the slow request. Incomplete settings return from inside the block and no
    // request is made.
    WhatsAppApiConfig config;
    {
        HV_TRY(auto db, app.db.lock());
        HV_TRY(config, load_whatsapp_api_config(db.conn()));
    }
    return test_business_connection(config);
}

void register_whatsapp_business_commands(CommandTable& t)
{
    t.add("get_whatsapp_business_settings", get_settings_command);
    t.add("save_whatsapp_business_settings", save_settings_command, arg<SaveWhatsAppBusinessSettingsInput>("input"));
    t.add("test_whatsapp_business_connection", test_connection_command);
}

} // namespace hv
