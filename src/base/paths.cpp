// The application data directory.
#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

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
        return Error { ec.message() + ": " + path };
    if (!std::filesystem::is_directory(path, ec))
        return Error { "not a directory: " + path };
    return Done {};
}

Result<Done> create_data_directory(std::string const& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return Done {};
    auto target = fs::path(path).lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    if (target.has_parent_path())
        HV_CHECK(create_directories(target.parent_path().string()));
#ifdef _WIN32
    fs::create_directory(target, ec);
    if (ec)
        return Error { ec.message() + ": " + path };
#else
    // Made owner-only from the start rather than tightened afterwards, so
    // nobody else can open it even for a moment.
    if (::mkdir(target.c_str(), 0700) != 0) {
        if (errno != EEXIST)
            return Error { std::string(std::strerror(errno)) + ": " + path };
    } else {
        ::chmod(target.c_str(), 0700);
    }
#endif
    if (!fs::is_directory(target, ec))
        return Error { "not a directory: " + path };
    return Done {};
}

} // namespace hv
