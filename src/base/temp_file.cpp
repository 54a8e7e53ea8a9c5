// Owner-only temporary files.
#include "base/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace hv {

Result<TempFile> TempFile::create(std::string_view prefix, std::string const& directory)
{
    std::string dir = directory;
    if (dir.empty()) {
        std::error_code ignored;
        dir = std::filesystem::temp_directory_path(ignored).string();
        if (dir.empty())
            dir = "/tmp";
    }
    std::string pattern = dir + "/" + std::string(prefix) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp makes the file 0600 and open; only its name is kept.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return Error { "Failed to create a temporary file in " + dir + ": " + std::strerror(errno) };
    ::fchmod(fd, 0600);
    ::close(fd);
    return TempFile(std::string(name.data()));
}

TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

TempFile::~TempFile()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

Result<std::string> read_file(std::string const& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Error { "Failed to open " + path + ": " + std::strerror(errno) };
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
            return Error { "Failed to read " + path + ": " + cause };
        }
        if (got == 0)
            break;
        text.append(piece, std::size_t(got));
    }
    ::close(fd);
    return text;
}

} // namespace hv
