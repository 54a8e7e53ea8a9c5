// Owner-only temporary files held by their writers, and the removal of
// abandoned ones.
#include "base/temp_file.h"

#include "base/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace hv {

namespace {

// Whether `path` still names the file `fd` has open: a remover may have
// unlinked it before its writer held it, or a writer that ended may have
// left the name to a new file.
bool still_named(int fd, std::string const& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

} // namespace

Result<TempFile> TempFile::create(std::string_view prefix, std::string const& directory)
{
    std::string dir = directory;
    if (dir.empty()) {
        std::error_code ignored;
        dir = std::filesystem::temp_directory_path(ignored).string();
        if (dir.empty())
            dir = "/tmp";
    }
    std::string const pattern = dir + "/" + std::string(prefix) + "XXXXXX";
    auto failed = [&dir](int cause) {
        return Error { "Failed to create a temporary file in " + dir + ": " + std::strerror(cause), ErrorKind::internal };
    };
    // Only a remover that takes the new file for abandoned in the instant
    // before it is held makes a second try needed.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkstemp makes the file 0600 and open.
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return failed(errno);
        ::fchmod(fd, 0600);
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) { }
        if (locked != 0) {
            auto cause = errno;
            ::unlink(name.data());
            ::close(fd);
            return failed(cause);
        }
        std::string path(name.data());
        if (still_named(fd, path))
            return TempFile(std::move(path), fd);
        ::close(fd);
    }
    return failed(EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_held(std::exchange(other.m_held, -1))
{
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        drop();
        m_path = std::exchange(other.m_path, {});
        m_held = std::exchange(other.m_held, -1);
    }
    return *this;
}

TempFile::~TempFile() { drop(); }

void TempFile::release()
{
    m_path.clear();
    if (m_held >= 0)
        ::close(std::exchange(m_held, -1));
}

// Unlinked while still held, so that no remover can meet the name free.
void TempFile::drop()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    release();
}

std::size_t remove_abandoned_files(std::string const& folder, std::string_view prefix)
{
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec)
        return 0;
    std::size_t removed = 0;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        auto path = it->path().string();
        // Never through a link, and never waiting: a held file is a live
        // program's.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (regular && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path) && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

Result<std::string> prepare_temp_folder(std::string const& data_dir)
{
    auto folder = temp_folder(data_dir);
    (void)remove_abandoned_files(folder, "halvorn-");
    (void)remove_abandoned_files(backups_folder(data_dir), partial_backup_prefix);
    HV_CHECK(create_data_directory(folder));
    return folder;
}

Result<std::string> read_file(std::string const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error { "Failed to open " + path + ": " + std::strerror(errno), ErrorKind::internal };
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0)
        text.reserve(std::size_t(info.st_size));
    char piece[1 << 16];
    while (true) {
        auto got = ::read(fd, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            auto cause = std::strerror(errno);
            ::close(fd);
            return Error { "Failed to read " + path + ": " + cause, ErrorKind::internal };
        }
        if (got == 0)
            break;
        text.append(piece, std::size_t(got));
    }
    ::close(fd);
    return text;
}

} // namespace hv

namespace hv {

Result<Done> write_whole(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            auto cause = errno;
            bool later = cause == ENOSPC || cause == EDQUOT;
            return Error { std::strerror(cause), later ? ErrorKind::unavailable : ErrorKind::internal };
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return Done {};
}

} // namespace hv
