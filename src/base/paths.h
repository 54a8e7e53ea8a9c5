// Where the desktop application keeps its files.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace hv {

inline constexpr char const* app_identifier = "com.halvorn.app";

// The per-user application data directory: the roaming application data
// folder on Windows, the XDG data home ($XDG_DATA_HOME, else ~/.local/share)
// elsewhere, joined with the application identifier. Not created here.
Result<std::string> resolve_app_data_dir();

// The folders of a data directory beside its halvorn.db. `backups`: the
// backup files, and while one is written, its partial file, named
// `partial_backup_prefix` and more. `tmp`: the files on their way elsewhere
// (documents pushed, pulled or exported, request bodies), named "halvorn-"
// and more, which a program that ended abruptly leaves behind
// (base/temp_file.h).
std::string backups_folder(std::string const& data_dir);
std::string temp_folder(std::string const& data_dir);
inline constexpr char const* partial_backup_prefix = ".halvorn-backup-";

// Creates `path` and every missing parent; an existing directory is fine.
// Failures name the cause and the path ("Permission denied: /srv/data").
Result<Done> create_directories(std::string const& path);

// The same for a data directory, which holds every pupil's data and the
// backups: owner-only (0700), from the start when it is made here, and
// tightened when it exists with more; its parents are made as usual.
Result<Done> create_data_directory(std::string const& path);

// Writes `bytes` as the whole content of the file at `path`, created or
// truncated, readable and writable by the owner only (0600; an existing
// file is tightened to that). Failures name the cause and the path.
Result<Done> write_owner_only_file(std::string const& path, std::string_view bytes);

#ifndef _WIN32
// Writes all of `bytes` to the open descriptor `fd`, going on after an
// interrupted or partial write; false, with errno set, when a write fails.
bool write_all(int fd, std::string_view bytes);
#endif

} // namespace hv
