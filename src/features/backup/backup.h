// Export of the whole database as one backup document, its import in one
// transaction, and the two backup commands of the desktop application.
#pragma once

#include "features/backup/backup_document.h"
#include "db/database.h"
#include "base/primitives.h"

#include <string_view>

namespace hv {

struct AppState;

// Reads every table of the document, in document order, one row object per
// row. Takes no lock: the caller holds the Database lock for the whole call.
// Fails with the engine's message for the first table that cannot be read.
Result<BackupPayload> export_database(db::Connection&);
// The same with the export time given, so a test can fix it.
Result<BackupPayload> export_database(db::Connection&, TimePoint exported_at);

// The rows of one table as JSON objects whose members are its columns.
Result<std::vector<json::Value>> export_table_rows(db::Connection&, std::string_view table);

// Replaces the data of the document's tables in one transaction: all or
// nothing. A version that does not begin with "2" takes the old eight-table
// path. Foreign keys are checked at the commit, so the order of rows does not
// matter. Rows of tables the document does not carry (cashbook, capture
// sessions, lab completions, group events) are kept where the rows they point
// to still exist afterwards. Fails with "Invalid row" for a table element
// that is no object, else with the engine's message. Takes no lock.
Result<Done> import_database(db::Connection&, BackupPayload payload);

// Inserts one table's rows inside the caller's transaction; empty objects
// are skipped.
Result<Done> import_table_rows(db::Connection&, std::string_view table, std::vector<json::Value> const& rows);

// The commands. Both need a signed-in administrator ("Not
// authenticated", "Access denied") and hold the Database lock for the whole
// export or import.
Result<BackupPayload> export_backup(AppState&);
Result<Done> import_backup(AppState&, BackupPayload payload);

class CommandTable;
void register_backup_commands(CommandTable&);

} // namespace hv
