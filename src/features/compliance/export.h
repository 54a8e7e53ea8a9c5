// The personal-data export: everything kept about one user's WhatsApp
// messaging in one document, which the users page offers as a file.
#pragma once

#include "base/clock.h"
#include "base/result.h"
#include "features/compliance/records.h"

#include <string>

namespace hv::db {
class Connection;
}

namespace hv {

struct Caller;

// The caller holds the Database lock, so the document is one consistent
// view. "User not found" unless the user is a member of the caller's
// school; `exported_at` is read from `clock` once the document is complete.
// Only reads.
Result<WhatsAppGdprExport> export_whatsapp_gdpr(db::Connection&, Caller const&, std::string const& user_id,
    Clock const& clock);

class CommandTable;
void register_whatsapp_export_commands(CommandTable&);

} // namespace hv
