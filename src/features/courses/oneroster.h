// Creation of user accounts from a OneRoster users CSV.
#pragma once

#include "app/app_state.h"
#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct OneRosterImportResult {
    std::uint64_t imported = 0;
    // Non-blank data rows that created no account.
    std::uint64_t skipped = 0;
    // One message per refused row, in row order: "Line 3: missing email",
    // "Line 4: only an administrator can import administrator accounts", or
    // the line and the database's text of a failed insert. An e-mail that an
    // account already has is skipped without a message.
    std::vector<std::string> errors;
};
void write_json(json::Writer&, OneRosterImportResult const&);

// The settings key of the password every imported account gets; unset or
// blank means `oneroster_fallback_password`.
inline constexpr char const* oneroster_password_key = "oneroster_default_password";
inline constexpr char const* oneroster_fallback_password = "plodvanix40";

// For administrators and teachers ("Not authenticated", "Access denied");
// only an administrator's import creates administrator accounts. Adds
// accounts only: no school membership, and existing accounts stay as they
// are. Each account is stored as soon as its row is done; a failing row does
// not stop the rest. "Empty CSV" for an empty text; a failing password hash
// ends the import with its text, keeping the accounts stored before.
Result<OneRosterImportResult> import_oneroster_csv(AppState&, std::string const& csv);

class CommandTable;
void register_oneroster_commands(CommandTable&);

} // namespace hv
