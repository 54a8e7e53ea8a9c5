// Automatic backups: settings, files, the start-up check and the status.
#include "features/backup/auto_backup.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "app/setting_keys.h"
#include "base/clock.h"
#include "base/paths.h"
#include "base/temp_file.h"
#include "base/time_range.h"
#include "base/unicode.h"
#include "features/backup/backup.h"
#include "json/json.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace hv {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t default_max_keep = 7;
constexpr char const* file_prefix = "halvorn-backup-";

std::chrono::seconds interval_length(std::string const& interval)
{
    return interval == "weekly" ? std::chrono::seconds(604800) : std::chrono::seconds(86400);
}

bool backups_are_on(AutoBackupSettings const& settings) { return settings.enabled && settings.interval != "off"; }

// From when the next start-up backup is due: an interval after the last
// one, or now when the last one is dated ahead of the clock (the clock was
// wrong then, or is now), so that a wrong date never holds backups back.
// With none taken, an interval from now: the forecast the status shows,
// while the check itself takes one at once.
TimePoint next_due_time(std::optional<TimePoint> last, TimePoint now, std::string const& interval)
{
    if (last && *last > now)
        return now;
    return shift_time(last.value_or(now), interval_length(interval));
}

// A signed decimal integer and nothing else: an optional sign, then digits.
std::optional<std::int64_t> parse_whole_number(std::string_view text)
{
    auto digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // from_chars takes a '-' but no '+'.
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::int64_t clamp_max_keep(std::int64_t value) { return std::clamp<std::int64_t>(value, 1, 30); }

// The extension is the text after the last '.', and a name whose only '.'
// is its first character has none.
bool is_backup_file_name(std::string_view name)
{
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

std::optional<TimePoint> last_backup_time(db::Connection& conn)
{
    auto text = get_backup_setting(conn, auto_backup_last_at_key, "");
    if (text.empty())
        return std::nullopt;
    return parse_rfc3339(text);
}

// "halvorn-backup-<time>.json", and with `taken` names taken before it,
// "halvorn-backup-<time>-<taken + 1>.json".
std::string backup_file_name(std::string const& exported_at, int taken)
{
    auto stamp = exported_at;
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    if (taken > 0)
        stamp += "-" + std::to_string(taken + 1);
    return file_prefix + stamp + ".json";
}

// A backup file with the time it was written. The write order is the files'
// modification times, which every write makes later than any other backup
// file's (see `write_auto_backup`), so it holds whatever the clock said and
// whatever the names say; names only break ties (foreign files copied in at
// once).
struct BackupEntry {
    fs::directory_entry entry;
    std::string name;
    fs::file_time_type written;
};

fs::file_time_type written_time(fs::directory_entry const& entry)
{
    std::error_code ec;
    auto written = entry.last_write_time(ec);
    return ec ? fs::file_time_type::min() : written;
}

void sort_last_written_first(std::vector<BackupEntry>& entries)
{
    std::sort(entries.begin(), entries.end(), [](BackupEntry const& a, BackupEntry const& b) {
        if (a.written != b.written)
            return a.written > b.written;
        return a.name > b.name;
    });
}

// The backup files of the folder; an entry that fails during enumeration
// ends it (`strict`, with the error) or is passed over.
Result<std::vector<BackupEntry>> backup_entries(std::string const& folder, bool strict)
{
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return Error { ec.message(), ErrorKind::internal };
    std::vector<BackupEntry> found;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto name = it->path().filename().string();
        if (is_backup_file_name(name))
            found.push_back({ *it, std::move(name), written_time(*it) });
    }
    if (ec && strict)
        return Error { ec.message(), ErrorKind::internal };
    return found;
}

// The modification time a new backup file takes: its export time, or a
// second after the latest backup file when that is as late (written while
// the clock was ahead, or stood still), so that the new one is the last
// written by the files' own account.
fs::file_time_type next_write_time(std::string const& folder, TimePoint exported_at)
{
    auto written = std::chrono::file_clock::from_sys(exported_at);
    auto existing = backup_entries(folder, false);
    if (!existing.ok())
        return written;
    for (auto const& entry : existing.value()) {
        if (entry.written != fs::file_time_type::min() && entry.written >= written)
            written = entry.written + std::chrono::seconds(1);
    }
    return written;
}

// Moves the written file to the first free name for its time, never over
// another file; two writers on one folder each get their own.
Result<std::string> move_to_free_name(std::string const& partial, std::string const& folder,
    std::string const& exported_at)
{
    constexpr int most_names = 1000;
    for (int taken = 0; taken < most_names; ++taken) {
        auto name = backup_file_name(exported_at, taken);
        auto path = (fs::path(folder) / name).string();
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno != EEXIST)
            return Error { std::strerror(errno), ErrorKind::internal };
    }
    return Error { std::strerror(EEXIST), ErrorKind::internal };
}

Result<Done> sync_folder(std::string const& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Error { std::strerror(errno), ErrorKind::internal };
    bool synced = ::fsync(fd) == 0;
    auto cause = errno;
    ::close(fd);
    if (!synced)
        return Error { std::strerror(cause), ErrorKind::internal };
    return Done {};
}

} // namespace

std::string get_backup_setting(db::Connection& conn, std::string const& key, std::string const& fallback)
{
    // Another storage class (an integer or a BLOB put there by an import)
    // reads as no value.
    auto row = conn.query_row("SELECT value FROM settings WHERE key = ?1 AND typeof(value) = 'text'", { key });
    if (!row.ok() || !row.value())
        return fallback;
    auto const* text = std::get_if<std::string>(&row.value()->values.at(0));
    if (!text || !is_valid_utf8(*text))
        return fallback;
    return *text;
}

Result<Done> upsert_backup_setting(db::Connection& conn, std::string const& key, std::string const& value)
{
    HV_CHECK(conn.execute("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        { key, value }));
    return Done {};
}

AutoBackupSettings read_auto_backup_settings(db::Connection& conn)
{
    AutoBackupSettings settings;
    settings.enabled = get_backup_setting(conn, auto_backup_enabled_key, "false") == "true";
    settings.interval = get_backup_setting(conn, auto_backup_interval_key, "daily");
    auto keep = parse_whole_number(get_backup_setting(conn, auto_backup_max_keep_key, "7"));
    settings.max_keep = clamp_max_keep(keep.value_or(default_max_keep));
    return settings;
}

void write_json(json::Writer& w, AutoBackupSettings const& s)
{
    w.begin_object();
    json::field(w, "enabled", s.enabled);
    json::field(w, "interval", s.interval);
    json::field(w, "max_keep", s.max_keep);
    w.end_object();
}

void write_json(json::Writer& w, AutoBackupFile const& f)
{
    w.begin_object();
    json::field(w, "filename", f.filename);
    json::field(w, "exported_at", f.exported_at);
    json::field(w, "size_bytes", f.size_bytes);
    w.end_object();
}

void write_json(json::Writer& w, AutoBackupStatus const& s)
{
    w.begin_object();
    json::field(w, "settings", s.settings);
    json::field(w, "last_backup_at", s.last_backup_at);
    json::field(w, "next_due_at", s.next_due_at);
    json::field(w, "backup_count", s.backup_count);
    json::field(w, "backup_dir", s.backup_dir);
    w.end_object();
}

Result<AutoBackupFile> write_auto_backup(std::string const& data_dir, db::Connection& conn, TimePoint exported_at)
{
    auto folder = backups_folder(data_dir);
    if (auto made = create_data_directory(folder); !made.ok())
        return std::move(made).take_error();
    HV_TRY(auto partial, TempFile::create(partial_backup_prefix, folder));
    HV_TRY(auto written, export_backup_to_file(conn, partial.path(),
        { .exported_at = exported_at, .layout = json::Writer::Layout::indented, .flush_to_disk = true }));
    std::error_code ec;
    fs::last_write_time(partial.path(), next_write_time(folder, exported_at), ec);
    if (ec)
        return Error { ec.message(), ErrorKind::internal };
    HV_TRY(auto name, move_to_free_name(partial.path(), folder, written.exported_at));
    partial.release();
    // The new name reaches the disk too; a failure here loses nothing.
    (void)sync_folder(folder);
    HV_CHECK(upsert_backup_setting(conn, auto_backup_last_at_key, written.exported_at));
    return AutoBackupFile { std::move(name), std::move(written.exported_at), written.bytes };
}

Result<Done> prune_auto_backups(std::string const& data_dir, std::size_t keep, std::string const& just_written)
{
    auto folder = backups_folder(data_dir);
    std::error_code ec;
    if (fs::status(folder, ec).type() == fs::file_type::not_found || ec)
        return Done {};
    HV_TRY(auto entries, backup_entries(folder, false));
    sort_last_written_first(entries);
    // The file just written stays, and takes one of the places, whatever its
    // time says.
    if (!just_written.empty()) {
        auto it = std::find_if(entries.begin(), entries.end(), [&](BackupEntry const& e) { return e.name == just_written; });
        if (it != entries.end()) {
            std::rotate(entries.begin(), it, std::next(it));
            keep = std::max<std::size_t>(keep, 1);
        }
    }
    for (std::size_t i = keep; i < entries.size(); ++i) {
        std::error_code ignored;
        fs::remove(entries[i].entry.path(), ignored);
    }
    return Done {};
}

Result<std::vector<AutoBackupFile>> list_backup_files(std::string const& data_dir)
{
    auto folder = backups_folder(data_dir);
    std::error_code ec;
    if (fs::status(folder, ec).type() == fs::file_type::not_found)
        return std::vector<AutoBackupFile> {};
    HV_TRY(auto entries, backup_entries(folder, true));
    sort_last_written_first(entries);
    std::vector<AutoBackupFile> files;
    files.reserve(entries.size());
    for (auto const& e : entries) {
        AutoBackupFile file;
        file.filename = is_valid_utf8(e.name) ? e.name : std::string();
        std::error_code size_error;
        auto size = e.entry.file_size(size_error);
        file.size_bytes = size_error ? 0 : std::uint64_t(size);
        // Checked in place, without building the document: only its time
        // is kept.
        auto checked = check_backup_file(e.entry.path().string());
        file.exported_at = checked.ok() ? std::move(checked.value().exported_at) : e.name;
        files.push_back(std::move(file));
    }
    return files;
}

Result<std::optional<AutoBackupFile>> run_auto_backup_if_due(db::Connection& conn, std::string const& data_dir,
    TimePoint now)
{
    auto settings = read_auto_backup_settings(conn);
    if (!backups_are_on(settings))
        return std::optional<AutoBackupFile> {};
    if (auto last = last_backup_time(conn); last && now < next_due_time(last, now, settings.interval))
        return std::optional<AutoBackupFile> {};
    HV_TRY(auto file, write_auto_backup(data_dir, conn, now));
    HV_CHECK(prune_auto_backups(data_dir, std::size_t(settings.max_keep), file.filename));
    return std::optional<AutoBackupFile>(std::move(file));
}

Result<AutoBackupStatus> get_auto_backup_status(AppState& app, AppHandle const& handle)
{
    HV_CHECK(require_setting_access(app, SettingUse::read,
        { auto_backup_enabled_key, auto_backup_interval_key, auto_backup_max_keep_key, auto_backup_last_at_key }));
    HV_TRY(auto data_dir, resolve_data_directory(handle));
    AutoBackupStatus status;
    {
        HV_TRY(auto db, app.db.lock());
        status.settings = read_auto_backup_settings(db.conn());
        auto last = last_backup_time(db.conn());
        if (last)
            status.last_backup_at = format_rfc3339(*last);
        if (backups_are_on(status.settings))
            status.next_due_at = format_rfc3339(next_due_time(last, app.clock(), status.settings.interval));
    }
    // The files are read without the lock: nothing of them is in the database.
    HV_TRY(auto files, list_backup_files(data_dir));
    status.backup_count = std::int64_t(files.size());
    status.backup_dir = replace_invalid_utf8(backups_folder(data_dir));
    return status;
}

Result<Done> set_auto_backup_settings(AppState& app, AutoBackupSettings const& input)
{
    HV_CHECK(require_setting_access(app, SettingUse::write,
        { auto_backup_enabled_key, auto_backup_interval_key, auto_backup_max_keep_key }));
    if (input.interval != "daily" && input.interval != "weekly" && input.interval != "off")
        return Error { "Interval must be daily, weekly, or off", ErrorKind::refused };
    HV_TRY(auto db, app.db.lock());
    return db::in_transaction(db.conn(), [&]() -> Result<Done> {
        HV_CHECK(upsert_backup_setting(db.conn(), auto_backup_enabled_key, input.enabled ? "true" : "false"));
        HV_CHECK(upsert_backup_setting(db.conn(), auto_backup_interval_key, input.interval));
        HV_CHECK(upsert_backup_setting(db.conn(), auto_backup_max_keep_key, std::to_string(clamp_max_keep(input.max_keep))));
        return Done {};
    });
}

// The files are whole copies of the database, so listing, writing and
// restoring them are an administrator's.
Result<std::vector<AutoBackupFile>> list_auto_backups(AppState& app, AppHandle const& handle)
{
    HV_CHECK(require_whole_database_access(app));
    HV_TRY(auto data_dir, resolve_data_directory(handle));
    return list_backup_files(data_dir);
}

Result<AutoBackupFile> run_auto_backup_now(AppState& app, AppHandle const& handle)
{
    HV_CHECK(require_whole_database_access(app));
    HV_TRY(auto data_dir, resolve_data_directory(handle));
    HV_TRY(auto db, app.db.lock());
    auto settings = read_auto_backup_settings(db.conn());
    HV_TRY(auto file, write_auto_backup(data_dir, db.conn(), app.clock()));
    HV_CHECK(prune_auto_backups(data_dir, std::size_t(settings.max_keep), file.filename));
    return file;
}

Result<Done> restore_auto_backup(AppState& app, AppHandle const& handle, std::string const& filename)
{
    HV_CHECK(require_whole_database_access(app));
    if (filename.find("..") != std::string::npos || filename.find_first_of("/\\") != std::string::npos)
        return Error { "Invalid backup filename", ErrorKind::refused };
    HV_TRY(auto data_dir, resolve_data_directory(handle));
    // Only what the listing shows: a backup file's name, never one the
    // listing could not have written (a ':' names another stream or drive
    // elsewhere), and a regular file, not a link that leads out of the
    // folder.
    Error not_found { "Backup file not found", ErrorKind::not_found };
    if (!is_backup_file_name(filename) || filename.find(':') != std::string::npos)
        return not_found;
    auto path = fs::path(backups_folder(data_dir)) / filename;
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::regular || ec)
        return not_found;
    HV_TRY(auto checked, check_backup_file(path.string()));
    HV_TRY(auto db, app.db.lock());
    return import_checked_backup(db.conn(), checked);
}

void register_auto_backup_commands(CommandTable& table)
{
    table.add("get_auto_backup_status", get_auto_backup_status);
    table.add("set_auto_backup_settings", set_auto_backup_settings, arg<AutoBackupSettings>("input"));
    table.add("list_auto_backups", list_auto_backups);
    table.add("run_auto_backup_now", run_auto_backup_now);
    table.add("restore_auto_backup", restore_auto_backup, arg<std::string>("filename"));
}

} // namespace hv
