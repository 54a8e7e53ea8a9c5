// Owner-only files under names of their own in the user's folders.
#include "programs/desktop/saved_files.h"

#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace hv::desktop {

namespace fs = std::filesystem;

// Picks a usable name for a file and writes its content owner-only. A wanted name is first reduced
// to a single path component, then numbered until the folder has no such entry. Saving writes and
// syncs the content before the target name is given to it, through an unnamed file where the file
// system supports one and through a temporary name otherwise. Errors carry the system's reason and
// the target path, even when the temporary file caused them.
std::string plain_file_name(std::string_view wanted)
{
    if (auto slash = wanted.find_last_of('/'); slash != std::string_view::npos)
        wanted.remove_prefix(slash + 1);
    std::string name;
    // The cast keeps the bytes of UTF-8 letters: as signed chars they would be negative and count
    // as below 0x20.
    for (char c : wanted)
        name += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '_' : c;
    auto first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return "download";
    // Inner spaces stay: " a b " has its first letter at 1 and its last at 3, so 3 characters are
    // kept.
    name = name.substr(first, name.find_last_not_of(' ') - first + 1);
    if (name == "." || name == "..")
        return "download";
    return name;
}

std::string free_file_name(std::string const& folder, std::string const& name)
{
    // A leading dot names a hidden file, not an extension.
    auto dot = name.rfind('.');
    // With no extension the number goes at the end: ".profile" becomes ".profile (2)", while
    // "a.tar.gz" becomes "a.tar (2).gz".
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    auto stem = name.substr(0, dot);
    auto extension = name.substr(dot);
    std::string candidate = name;
    for (int n = 2;; ++n) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as a
        // taken name.
        if (!fs::exists(fs::symlink_status(fs::path(folder) / candidate, ec)))
            return candidate;
        candidate = stem + " (" + std::to_string(n) + ")" + extension;
    }
}

namespace {

// The default argument reads errno at the point of each call, so call this before anything else
// can change it.
Error failure(std::string const& path, int err = errno) { return Error { std::string(std::strerror(err)) + ": " + path, ErrorKind::internal }; }

// The whole content, on the disk before the file takes its name.
Result<Done> write_content(int fd, std::string_view bytes, std::string const& path)
{
    if (!write_all(fd, bytes) || ::fsync(fd) != 0)
        return failure(path);
    return Done {};
}

// Gives the whole, still unnamed file its name.
Result<Done> name_unnamed(int fd, std::string const& path, bool replace)
{
    auto self = "/proc/self/fd/" + std::to_string(fd);
    if (replace && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        return failure(path);
    // The /proc entry is a link to the open file; without AT_SYMLINK_FOLLOW the call would try to
    // link that entry itself. linkat never replaces a name, which is why a replacing save unlinks
    // first.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return failure(path);
    return Done {};
}

// Where the folder's file system has no unnamed files: a hidden temporary
// name beside the target, renamed (or linked, which never replaces) onto it.
Result<Done> save_through_temporary(std::string const& folder, std::string const& path, std::string_view bytes,
    bool replace)
{
    // It must be in the target's folder, as neither rename nor link works across file systems.
    // mkostemp overwrites the X's in this string with the name it made.
    auto temporary = (fs::path(folder) / ".halvorn-save-XXXXXX").string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // made 0600
    if (fd < 0)
        return failure(path);
    auto written = write_content(fd, bytes, path);
    bool closed = ::close(fd) == 0;
    Result<Done> named = Done {};
    if (!written.ok())
        named = std::move(written).take_error();
    else if (!closed)
        named = failure(path);
    else if (replace ? ::rename(temporary.c_str(), path.c_str()) != 0 : ::link(temporary.c_str(), path.c_str()) != 0)
        named = failure(path);
    ::unlink(temporary.c_str());
    // The unlink above serves each outcome: it removes a failed file or the second name after a
    // link, and finds nothing after a rename.
    return named;
}

} // namespace

Result<Done> save_private_file(std::string const& path, std::string_view bytes, bool replace)
{
    auto parent = fs::path(path).parent_path();
    // A bare file name has no parent path and is saved in the working directory.
    std::string const folder = parent.empty() ? std::string(".") : parent.string();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // These codes lead to the temporary file instead; others, such as a missing folder or a
        // denied permission, are reported at once.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return failure(path);
        return save_through_temporary(folder, path, bytes, replace);
    }
    auto saved = write_content(fd, bytes, path);
    if (saved.ok())
        saved = name_unnamed(fd, path, replace);
    // A close error is reported only when nothing failed earlier, so the first cause is kept.
    if (::close(fd) != 0 && saved.ok())
        return failure(path);
    return saved;
}

} // namespace hv::desktop
