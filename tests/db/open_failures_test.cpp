// Opening the database where it cannot be written: a full disk and a
// read-only data directory fail with the path and the cause, and leave no
// file behind that the next start would take for a database.
#include "fixtures/temp_db.h"

#include "base/paths.h"
#include "db/database.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace hv;
namespace fs = std::filesystem;

namespace {

// While it lives, every write past `bytes` fails as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited { bytes, m_old.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_old {};
    void (*m_old_handler)(int) = nullptr;
};

bool any_database_file(std::string const& path)
{
    for (auto const* suffix : { "", "-wal", "-shm", "-journal" }) {
        if (fs::exists(path + suffix))
            return true;
    }
    return false;
}

// The exit status of `body` run in a child process that holds no right to
// write where the file modes forbid it (root's is dropped for nobody's).
int unprivileged(std::function<bool()> const& body)
{
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(OpenDatabase, AFullDiskNamesTheFileAndLeavesNothingBehind)
{
    fixtures::TempDir dir;
    auto path = dir.file("halvorn.db");
    Result<std::unique_ptr<db::Connection>> opened = Error { "not run", ErrorKind::refused };
    {
        FileSizeLimit full(1024);
        opened = open_database(path);
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().ends_with(": " + path)) << opened.error();
    EXPECT_GT(opened.error().size(), path.size() + 2) << "the cause comes first";
    EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing of the new file, under any name";

    // With room again the same path opens.
    EXPECT_TRUE(open_database(path).ok());
}

TEST(OpenDatabase, AFileThatIsNoDatabaseIsNamedAndKept)
{
    fixtures::TempDir dir;
    auto path = dir.file("halvorn.db");
    std::string const text = "not a database at all, but somebody's file";
    std::ofstream(path) << text;
    auto opened = open_database(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "file is not a database: " + path);
    EXPECT_EQ(fs::file_size(path), text.size());
}

TEST(OpenDatabase, AReadOnlyDataDirectoryNamesTheFileAndTheCause)
{
    fixtures::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    auto data = dir.file("data");
    fs::create_directory(data);
    fs::permissions(data, fs::perms(0555));
    auto path = data + "/halvorn.db";
    auto status = unprivileged([&] {
        auto opened = open_database(path);
        if (opened.ok() || opened.error() != "unable to open database file (Permission denied): " + path) {
            std::fprintf(stderr, "open: %s\n", opened.ok() ? "opened" : opened.error().c_str());
            return false;
        }
        auto made = create_data_directory(data + "/backups");
        if (made.ok() || made.error() != "Permission denied: " + data + "/backups") {
            std::fprintf(stderr, "mkdir: %s\n", made.ok() ? "made" : made.error().c_str());
            return false;
        }
        return true;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(any_database_file(path));
}
