// Automatic backups: their settings, the backup files in the `backups`
// folder of the application data directory (written, pruned, listed and
// restored), the start-up check that takes one when it is due, and the
// status the settings page shows.
//
// A backup file is one backup document in its indented form, named
// "halvorn-backup-<exported_at with every ':' made '-'>.json", or, when a
// file has that name already (a clock that stood still), the first free of
// "...-2.json", "...-3.json" and so on: a backup never replaces another. It
// is written under a temporary name that no listing counts, flushed to the
// disk and renamed into place, so a writer that dies midway leaves the older
// files and no partial file among them; every file is owner-only. Entries
// whose name ends in ".json" (and is more than that) count as backup files,
// whoever put them there.
//
// Rotation and the listing go by the order the files were written in, never
// by their names or the times inside them, which a wrong clock gets wrong:
// a new file's modification time is its export time, or a second after the
// latest backup file's when that is as late.
#pragma once

#include "app/app_handle.h"
#include "app/app_state.h"
#include "base/clock.h"
#include "base/result.h"
#include "features/backup/records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv::json {
class Writer;
}
namespace hv::db {
class Connection;
}

namespace hv {

// Settings keys of automatic backups.
inline constexpr char const* auto_backup_enabled_key = "auto_backup_enabled";
inline constexpr char const* auto_backup_interval_key = "auto_backup_interval";
inline constexpr char const* auto_backup_max_keep_key = "auto_backup_max_keep";
inline constexpr char const* auto_backup_last_at_key = "auto_backup_last_at";

// The caller holds the Database lock for these. The stored value when it is
// SQL text (untrimmed, blank included), else a copy of `fallback`: no row,
// another SQL type, a database error.
std::string get_backup_setting(db::Connection&, std::string const& key, std::string const& fallback);
Result<Done> upsert_backup_setting(db::Connection&, std::string const& key, std::string const& value);

// Never fails: `enabled` only for exactly "true"; `interval` as stored
// (default "daily"); `max_keep` a signed decimal integer clamped to 1..30,
// 7 for anything else.
AutoBackupSettings read_auto_backup_settings(db::Connection&);
// {"enabled":..,"interval":..,"max_keep":..}
void write_json(json::Writer&, AutoBackupSettings const&);

struct AutoBackupFile {
    // The entry's own name; empty when it is not valid UTF-8.
    std::string filename;
    // The document's own time; in a listing, the file name when the file is
    // no readable backup document.
    std::string exported_at;
    std::uint64_t size_bytes = 0;
};
void write_json(json::Writer&, AutoBackupFile const&);

// Exports the database stamped `exported_at` into a new backup file
// (creating the folder with its parents) and stores its time as
// `auto_backup_last_at`; prunes nothing. The caller holds the Database lock.
// Errors are the system's or the export's text; a file already in place
// stays when storing the time fails.
Result<AutoBackupFile> write_auto_backup(std::string const& data_dir, db::Connection&, TimePoint exported_at);
// Deletes every backup file beyond the `keep` written last; deletions that
// fail are skipped. A missing folder is nothing to prune. `just_written`, the
// file a write made just before, is never deleted, and takes one of the
// `keep` places.
Result<Done> prune_auto_backups(std::string const& data_dir, std::size_t keep, std::string const& just_written = {});
// Every backup file, the last written first (equal times by name,
// greatest first); a missing folder lists nothing. Reads no database.
Result<std::vector<AutoBackupFile>> list_backup_files(std::string const& data_dir);

// The start-up check: when enabled, the interval is not "off" and the last
// backup is at least a day ("weekly": a week) before `now` (or none, or
// unreadable, or dated after `now`), writes a backup and prunes to
// `max_keep`. None when nothing was due. The caller holds the Database lock.
Result<std::optional<AutoBackupFile>> run_auto_backup_if_due(db::Connection&, std::string const& data_dir,
    TimePoint now);

struct AutoBackupStatus {
    AutoBackupSettings settings;
    // RFC 3339 in UTC; none when never taken or unreadable.
    std::optional<std::string> last_backup_at;
    // From the last time (or now) plus the interval, now when the last time
    // is ahead of the clock; none while backups are off.
    std::optional<std::string> next_due_at;
    std::int64_t backup_count = 0;
    std::string backup_dir;
};
void write_json(json::Writer&, AutoBackupStatus const&);

// The commands, for a signed-in administrator or teacher ("Not
// authenticated", "Access denied"), except the restore: it replaces every
// school's data, so it is an administrator's alone, like the import.
Result<AutoBackupStatus> get_auto_backup_status(AppState&, AppHandle const&);
// "Interval must be daily, weekly, or off" before anything is stored; the
// three values are stored together.
Result<Done> set_auto_backup_settings(AppState&, AutoBackupSettings const& input);
Result<std::vector<AutoBackupFile>> list_auto_backups(AppState&, AppHandle const&);
// Writes one now, whatever the settings say, and prunes.
Result<AutoBackupFile> run_auto_backup_now(AppState&, AppHandle const&);
// "Invalid backup filename" for a name holding "..", '/' or '\'; "Backup
// file not found" for any other name that the listing does not show as a
// regular file directly in the folder. The file is checked whole before
// the lock and imported under it; a refused one changes nothing.
Result<Done> restore_auto_backup(AppState&, AppHandle const&, std::string const& filename);

class CommandTable;
void register_auto_backup_commands(CommandTable&);

} // namespace hv
