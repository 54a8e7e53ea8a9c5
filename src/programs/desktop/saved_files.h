// Files the page hands to the user (a gradebook, an attendance list, a whole
// backup): written into a folder of the user's, owner-only, and never over
// another file unless the user chose that file.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace hv::desktop {

// The page's name for a file, as one file name: the part after the last "/",
// control characters replaced by "_", trimmed of spaces; "download" when
// nothing is left or only "." or "..".
std::string plain_file_name(std::string_view wanted);

// The first name of "name.ext", "name (2).ext", "name (3).ext", ... that no
// entry of `folder` has (the number goes before the last extension).
std::string free_file_name(std::string const& folder, std::string const& name);

// Writes `bytes` as the file at `path`, readable and writable by its owner
// only (0600). The file appears under its name only once it is whole, so a
// failed write leaves nothing there. When `replace` is false an existing
// entry at `path` stays as it is and the save fails with "File exists:
// <path>"; when it is true the file takes its place. Other failures name the
// cause and the path ("Permission denied: /home/ana/grades.csv").
Result<Done> save_private_file(std::string const& path, std::string_view bytes, bool replace);

} // namespace hv::desktop
