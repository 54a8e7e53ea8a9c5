// Where the desktop application keeps its files.
#pragma once

#include "base/result.h"

#include <string>

namespace hv {

inline constexpr char const* app_identifier = "com.halvorn.app";

// The per-user application data directory: the roaming application data
// folder on Windows, the XDG data home ($XDG_DATA_HOME, else ~/.local/share)
// elsewhere, joined with the application identifier. Not created here.
Result<std::string> resolve_app_data_dir();

// Creates `path` and every missing parent; an existing directory is fine.
Result<Done> create_directories(std::string const& path);

} // namespace hv
