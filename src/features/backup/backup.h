// Export of the whole database as one backup document, its import in one
// transaction, and the two backup commands of the desktop application.
#pragma once

#include "base/clock.h"
#include "base/temp_file.h"
#include "db/database.h"
#include "features/backup/backup_document.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv {

struct AppState;
struct Written;

// Every export reads all its tables in one read transaction (inside the
// caller's transaction when one is open), so a document holds the database
// as of one moment even while other programs write to the file: no row
// without the rows it points to. None takes the Database lock.

// Reads every table of the document, in document order, one row object per
// row. Fails with the engine's message for the first table that cannot be
// read.
Result<BackupPayload> export_database(db::Connection&);
// The same with the export time given, so a test can fix it.
Result<BackupPayload> export_database(db::Connection&, TimePoint exported_at);

// Writes the document straight from the statements, row by row, through
// `w` (compact or indented, the bytes of `serialize_backup_payload` and its
// pretty form for the same data), handing the text to `send` in pieces of
// about 1 MiB; the first error of `send` ends the export. Without `send`
// the whole document stays in `w`. The export time text is returned.
Result<std::string> write_backup_document(db::ReadConnection&, json::Writer& w, TimePoint exported_at,
    std::function<Result<Done>(std::string_view)> const& send);

struct BackupFileOptions {
    // Now when not given.
    std::optional<TimePoint> exported_at;
    json::Writer::Layout layout = json::Writer::Layout::compact;
    // The file reaches the disk before the call returns (a file about to be
    // renamed into place).
    bool flush_to_disk = false;
};
struct ExportedBackup {
    std::string exported_at;
    std::uint64_t bytes = 0;
};
// Writes the whole document into the file at `path` (created owner-only, or
// emptied), never holding more than one piece of it in memory. The file is
// complete when this returns; on a failure it is removed and the error names
// the path and the cause ("Failed to write <path>: No space left on device").
// On the locked connection or a reader; the caller sends, renames or pushes
// the file afterwards, having let go of the lock.
Result<ExportedBackup> export_backup_to_file(db::ReadConnection&, std::string const& path, BackupFileOptions const& options = {});

// Replaces the data of the document's tables in one transaction: all or
// nothing. A version that does not begin with "2" takes the old eight-table
// path. Foreign keys are checked at the commit, so the order of rows does not
// matter. Rows of the tables the import does not refill (the cashbook,
// capture sessions, lab completions and group events; on the old path also
// every table beyond the eight) are kept where the rows they point to still
// exist afterwards. The installation's own `sync_token` setting (or its
// absence) stays whatever the document's settings hold. A row's keys must
// be columns of its table ("table users has no column named rowid"). Fails
// with "Invalid row" for a table element that is no object, else with the
// engine's message. Takes no lock; it begins a transaction that will write
// (waiting for another program's writer as long as the busy time-out).
Result<Done> import_database(db::Connection&, BackupPayload payload);
// The orders in which the import of a full document empties and refills the
// tables: each emptied before the tables it points to, filled after them.
std::span<std::string_view const> full_import_delete_order();
std::span<std::string_view const> full_import_insert_order();
// The same from a document checked beforehand (`check_backup_file`, outside
// the lock), its rows read and bound one at a time.
Result<Done> import_checked_backup(db::Connection&, CheckedBackup const& checked);
// Checks the file and imports it. The check needs no lock: callers that can
// should run `check_backup_file` first and take the lock for
// `import_checked_backup` only.
Result<Done> import_backup_from_file(db::Connection&, std::string const& path);

// Inserts one table's rows inside the caller's transaction; empty objects
// are skipped.
Result<Done> import_table_rows(db::Connection&, std::string_view table, std::vector<json::Value> const& rows);

// The document exported into an owner-only temporary file in `directory`
// (the system's temporary folder when empty) from one read transaction beside
// the lock, so it holds every table as of one moment while other work goes
// on; the file is removed when the value is dropped. A failure midway removes
// the file and answers the export's error.
struct ExportedBackupFile {
    TempFile file;
    ExportedBackup exported;
};
Result<ExportedBackupFile> export_backup_file(Database const&, std::string const& directory = {});

// Imports a document as `import_backup` was given it: checked in its text
// (`import_checked_backup`) or read whole (`import_database`).
Result<Done> import_document(db::Connection&, ImportDocument document);

// A generous estimate of the bytes of the compact document, so that it can be
// written into one buffer without copying it as it grows: pages of the buffer
// that are never written cost nothing. Takes no lock.
Result<std::size_t> estimated_document_bytes(db::ReadConnection&);

// The commands. Both need a signed-in administrator ("Not
// authenticated", "Access denied"). The export writes the document into the
// reply from one read transaction beside the lock, so it holds every table
// as of one moment while other work goes on; the import holds the lock for
// the whole import.
Result<Written> export_backup(AppState&, json::Writer& reply);
Result<Done> import_backup(AppState&, ImportDocument document);

class CommandTable;
void register_backup_commands(CommandTable&);

} // namespace hv
