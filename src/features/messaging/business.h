// The identity with which the system speaks to the Cloud API: the business
// number's object id, the API version, the access token, the webhook's
// verify token and the app secret that signs its bodies, and the test of the
// connection. The tokens and the secret are never returned, only whether
// each is stored.
#pragma once

#include "app/connection_test.h"
#include "base/result.h"
#include "features/messaging/records.h"

#include <optional>
#include <string>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

struct WhatsAppApiConfig;

struct WhatsAppBusinessSettings {
    bool configured = false; // a number id and an access token that requests can use
    std::string api_version;
    std::string phone_number_id;
    bool access_token_set = false;
    bool webhook_verify_token_set = false;
    // The app secret is stored, so the webhook takes only bodies signed
    // with it.
    bool app_secret_set = false;
    // The public base address (else this machine's sync server) followed by
    // "/api/whatsapp/webhook"; none without either.
    std::optional<std::string> webhook_url;
};
void write_json(json::Writer&, WhatsAppBusinessSettings const&);

struct WhatsAppConnectionTest {
    ConnectionTestResult result;
    std::optional<std::string> display_phone_number;
    std::optional<std::string> verified_name;
};
// "ok", "display_phone_number", "verified_name", "message" in that order.
void write_json(json::Writer&, WhatsAppConnectionTest const&);

// The caller holds the Database lock for these.
WhatsAppBusinessSettings load_business_settings(db::Connection&);
// Every value trimmed, in one transaction; the version "v21.0" when left
// out or blank; a token left out, null or blank keeps the stored one. A
// token holding a line break is refused: "Access token must be one line",
// "Webhook verify token must be one line", "App secret must be one line".
Result<Done> save_business_settings(db::Connection&, SaveWhatsAppBusinessSettingsInput const&);

// Without the lock: one GET of the business number's display number and
// verified name. A refusal (status 400 or more) is a result with `ok` false
// and "Connection failed (<status>): <reply>"; no reply, or a reply that is
// not JSON, is an error.
Result<WhatsAppConnectionTest> test_business_connection(WhatsAppApiConfig const&);

class CommandTable;
void register_whatsapp_business_commands(CommandTable&);

} // namespace hv
