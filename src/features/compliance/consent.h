// Consent to WhatsApp messages: each user's one consent row with its
// append-only log, and the settings of the inbound opt-out keywords. The
// broadcasts and invites send only to users whose row says opted in.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "features/compliance/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::db {
class Connection;
}

namespace hv {

struct Caller;

// The keywords in force while none are stored.
inline constexpr char const* default_unsubscribe_keywords = "STOP,UNSUBSCRIBE,CANCEL,OPT OUT";

// The caller holds the Database lock for all of these.
//
// Rewrites the user's consent row (opted in or out at `at`, by `source`) and
// appends the change to the log, both or neither; also inside a transaction
// the caller has open. Every call writes both, whether or not the consent
// changes. An unknown user fails as the database does ("FOREIGN KEY
// constraint failed"). Sources: "admin" (the consent command) and
// "inbound_unsubscribe" (an opt-out keyword texted in, the trimmed text as
// the note).
Result<Done> record_whatsapp_consent(db::Connection&, std::string const& user_id, bool opted_in,
    std::string const& source, std::optional<std::string> const& note, TimePoint at = now());

// Never fails: an unreadable setting counts as absent. Automatic opt-out is
// on unless `whatsapp_auto_unsubscribe` holds anything but "true"; blank or
// absent keywords give the default list, others are returned as stored.
WhatsAppComplianceSettings load_compliance_settings(db::Connection&);

// The log of the caller's school's users, newest first; of one user when
// `user_id` is given and not empty (another school's user lists nothing).
// 100 rows without a limit, else 1 to 500.
Result<std::vector<WhatsAppConsentLogEntry>> list_consent_log(db::Connection&, Caller const&,
    std::optional<std::string> const& user_id, std::optional<std::int64_t> limit);

// The user's consent row; none without one, and when it cannot be read.
Result<std::optional<WhatsAppConsent>> find_consent(db::Connection&, std::string const& user_id);
// The user's whole log, oldest first.
Result<std::vector<WhatsAppConsentLogEntry>> consent_log_of_user(db::Connection&, std::string const& user_id);

class CommandTable;
void register_whatsapp_consent_commands(CommandTable&);

} // namespace hv
