// The application data directory.
#include "base/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <shlobj.h>
#endif

namespace hv {

Result<std::string> resolve_app_data_dir()
{
#ifdef _WIN32
    PWSTR wide = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &wide) != S_OK)
        return Error { "roaming application data folder unknown" };
    std::filesystem::path base(wide);
    CoTaskMemFree(wide);
    return (base / app_identifier).string();
#else
    std::filesystem::path base;
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (char const* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return Error { "neither XDG_DATA_HOME nor HOME is set" };
    }
    return (base / app_identifier).string();
#endif
}

Result<Done> create_directories(std::string const& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return Error { ec.message() };
    if (!std::filesystem::is_directory(path, ec))
        return Error { "not a directory: " + path };
    return Done {};
}

} // namespace hv
