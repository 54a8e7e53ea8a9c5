// The application data directory and the folders of a data directory.
#include "base/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <shlobj.h>
#endif

namespace hv {

// Works out where the application's data lives, and makes directories and files there that only
// their owner can open. The path functions only compute text and touch no disk.
// create_data_directory makes the parents through create_directories with ordinary permissions and
// keeps the private mode for the last directory alone. Failures come back as Error values with the
// path in the text, except from write_all, which returns false and leaves the reason in errno for
// its caller.
Result<std::string> resolve_app_data_dir()
{
#ifdef _WIN32
    PWSTR wide = nullptr;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &wide) != S_OK)
        return Error { "roaming application data folder unknown", ErrorKind::internal };
    std::filesystem::path base(wide);
    CoTaskMemFree(wide);
    return (base / app_identifier).string();
#else
    std::filesystem::path base;
    // A relative or empty XDG_DATA_HOME is passed over and HOME decides: /home/a gives
    // /home/a/.local/share.
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (char const* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return Error { "neither XDG_DATA_HOME nor HOME is set", ErrorKind::internal };
    }
    return (base / app_identifier).string();
#endif
}

std::string backups_folder(std::string const& data_dir) { return (std::filesystem::path(data_dir) / "backups").string(); }

std::string temp_folder(std::string const& data_dir) { return (std::filesystem::path(data_dir) / "tmp").string(); }

Result<Done> create_directories(std::string const& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec)
        return Error { ec.message() + ": " + path, ErrorKind::internal };
    if (!std::filesystem::is_directory(path, ec))
        return Error { "not a directory: " + path, ErrorKind::internal };
    return Done {};
}

Result<Done> create_data_directory(std::string const& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
#ifndef _WIN32
        // One made by hand or by an older version may be open to everyone:
        // tightened at every start. A directory of another owner keeps its
        // mode, and works as before.
        struct stat info {};
        // Keeps the owner's and the special bits and drops the rest: 02755 becomes 02700.
        if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
            (void)::chmod(path.c_str(), info.st_mode & 07700);
#endif
        return Done {};
    }
    // With a trailing slash, "/srv/data/" has "/srv/data" as its parent, which the next step would
    // create with ordinary permissions; dropping the empty last name prevents that.
    auto target = fs::path(path).lexically_normal();
    if (!target.has_filename())
        target = target.parent_path();
    if (target.has_parent_path())
        HV_CHECK(create_directories(target.parent_path().string()));
#ifdef _WIN32
    fs::create_directory(target, ec);
    if (ec)
        return Error { ec.message() + ": " + path, ErrorKind::internal };
#else
    // Made owner-only from the start rather than tightened afterwards, so
    // nobody else can open it even for a moment.
    if (::mkdir(target.c_str(), 0700) != 0) {
        // Something may have appeared at the path since the first look; the check at the end
        // decides whether it is a directory.
        if (errno != EEXIST)
            return Error { std::string(std::strerror(errno)) + ": " + path, ErrorKind::internal };
    } else {
        ::chmod(target.c_str(), 0700);
    }
#endif
    if (!fs::is_directory(target, ec))
        return Error { "not a directory: " + path, ErrorKind::internal };
    return Done {};
}

#ifndef _WIN32
bool write_all(int fd, std::string_view bytes)
{
    // One write may take only part: of 10 bytes it takes 4, and the next round offers the 6 from
    // offset 4.
    for (std::size_t done = 0; done < bytes.size();) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
#endif

Result<Done> write_owner_only_file(std::string const& path, std::string_view bytes)
{
#ifdef _WIN32
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
        return Error { "cannot write: " + path, ErrorKind::internal };
    return Done {};
#else
    auto failed = [&path](int fd) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        return Error { std::string(std::strerror(err)) + ": " + path, ErrorKind::internal };
    };
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed(fd);
    // The mode given to open counts only for a new file; an existing one at 0644 is narrowed here,
    // before any byte is written.
    if (::fchmod(fd, 0600) != 0)
        return failed(fd);
    if (!write_all(fd, bytes))
        return failed(fd);
    // Some file systems report a failed write only at close. The descriptor is not closed a second
    // time, hence -1.
    if (::close(fd) != 0)
        return failed(-1);
    return Done {};
#endif
}

} // namespace hv
