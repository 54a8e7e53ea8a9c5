// The messaging webhook's processing: one posted body read, checked against
// its signature, and applied in one transaction (native-group events,
// delivery statuses, inbound messages), and the verification handshake.
//
//     HV_TRY(auto db, database.lock());
//     HV_TRY(auto secret, read_webhook_app_secret(db.conn()));
//     db.unlock(); // the body's HMAC is worked out without the lock
//     if (!webhook_signature_accepted(secret, body, request.header("x-hub-signature-256")))
//         return 401;
//     HV_TRY(auto again, database.lock());
//     HV_TRY(auto outcome, process_whatsapp_webhook(again.conn(), body, now()));
//     again.unlock();
//     for (auto const& group : outcome.roster_refreshes) ... // requests, with the lock released
//
// A body applied once is remembered by its digest: the service's redelivery
// of the same body answers success and stores nothing again.
#pragma once

#include "base/clock.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace hv::db {
class Connection;
class ReadConnection;
}

namespace hv {

class RecordFields;
struct WebhookValue;

// Settings keys. The app secret is a secret (never shown); while it is set,
// every posted body must carry its signature.
inline constexpr char const* webhook_verify_token_key = "whatsapp_webhook_verify_token";
inline constexpr char const* webhook_app_secret_key = "whatsapp_app_secret";

struct WebhookOutcome {
    // The body was applied before: nothing was done this time.
    bool redelivered = false;
    // Native groups whose participants changed and that are linked here:
    // their cached rosters are to be refreshed once the lock is released.
    std::vector<std::string> roster_refreshes;
};

// The whole body, read (a body that does not read is refused before any
// table is touched, with the reader's message) and applied in one
// transaction: the first failing write rolls the whole body back and is
// the error. Entries and changes in order; per change its group handler (by
// its exact field name), then its statuses, then its messages.
Result<WebhookOutcome> process_whatsapp_webhook(db::Connection&, std::string_view body, TimePoint now);

// The four group handlers, each over the change's value.
Result<Done> handle_group_lifecycle_update(db::Connection&, WebhookValue const&, TimePoint now);
Result<Done> handle_group_participants_update(db::Connection&, WebhookValue const&, TimePoint now,
    std::vector<std::string>& roster_refreshes);
Result<Done> handle_group_settings_update(db::Connection&, WebhookValue const&, TimePoint now);
Result<Done> handle_group_status_update(db::Connection&, WebhookValue const&, TimePoint now);

// The contact group linked to a native group: the first link row's; none
// when there is none.
Result<std::optional<std::string>> group_id_by_external_id(db::Connection&, std::string const& external_group_id);

// The stored app secret; none while it is absent, empty or only white space.
// A failed read is an error, never "no secret".
Result<std::optional<std::string>> read_webhook_app_secret(db::ReadConnection&);

// Whether a posted body may be applied: always while no app secret is set;
// otherwise only with the header "sha256=" and the 64 hexadecimal digits of
// the body's HMAC-SHA256 under the secret (either case), compared in
// constant time. Needs no database: call it without the lock.
bool webhook_signature_accepted(std::optional<std::string> const& app_secret, std::string_view body,
    std::optional<std::string_view> signature_header);
bool signature_matches(std::string_view secret, std::string_view body, std::string_view signature_header);

// The query of the verification handshake.
struct WebhookVerifyQuery {
    std::optional<std::string> mode;         // "hub.mode"
    std::optional<std::string> verify_token; // "hub.verify_token"
    std::optional<std::string> challenge;    // "hub.challenge"
};
RecordFields const& record_fields(std::type_identity<WebhookVerifyQuery>);

// The stored verify token is present, not empty and the presented one's
// bytes exactly (compared in constant time; nothing trimmed).
bool webhook_verify_token_matches(db::ReadConnection&, std::string_view presented);

} // namespace hv
