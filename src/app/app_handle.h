// The application handle that the shell hands to the commands that reach
// the application data directory (backups, the video room, the class hub).
#pragma once

#include "base/paths.h"
#include "base/result.h"

#include <string>

namespace hv {

struct AppHandle {
    // The application data directory, or the path resolver's message when
    // it cannot be found.
    Result<std::string> data_dir;
};

// The directory behind the handle; neither created nor probed here.
inline Result<std::string> resolve_data_directory(AppHandle const& app) { return app.data_dir; }

// The desktop application's handle: the per-user application data directory.
inline AppHandle desktop_app_handle() { return { resolve_app_data_dir() }; }

} // namespace hv
