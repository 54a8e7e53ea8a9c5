// Temporary files and what programs that ended abruptly leave of them: each
// file is held by the process that writes it, so a start beside a running
// program removes the files of one that was killed and keeps the running
// one's, whoever made them (each writer here is a process of its own).
#include "base/temp_file.h"

#include "base/paths.h"
#include "fixtures/temp_db.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace hv;
namespace fs = std::filesystem;

namespace {

// A process of its own that makes one temporary file per (folder, prefix),
// writes into it, and then waits, holding them, until it is killed.
class Writer {
public:
    struct File {
        std::string folder;
        std::string prefix;
    };

    explicit Writer(std::vector<File> const& files)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::close(ready[0]);
            std::vector<TempFile> held;
            std::string names;
            for (auto const& f : files) {
                auto made = TempFile::create(f.prefix, f.folder);
                if (!made.ok())
                    ::_exit(1);
                std::ofstream(made->path()) << "a whole school, password hashes and all";
                names += fs::path(made->path()).filename().string() + "\n";
                held.push_back(std::move(made).value());
            }
            (void)!::write(ready[1], names.data(), names.size());
            ::close(ready[1]);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(ready[0], buf, sizeof buf)) > 0)
            m_names.append(buf, std::size_t(n));
        ::close(ready[0]);
    }
    ~Writer() { kill(); }

    // Ends it as a crash would: nothing of it runs after the signal.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    std::set<std::string> names() const
    {
        std::set<std::string> out;
        std::size_t start = 0;
        for (auto end = m_names.find('\n'); end != std::string::npos; end = m_names.find('\n', start = end + 1))
            out.insert(m_names.substr(start, end - start));
        return out;
    }

private:
    pid_t m_pid = -1;
    std::string m_names;
};

std::set<std::string> names_in(std::string const& folder)
{
    std::set<std::string> out;
    for (auto const& entry : fs::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

} // namespace

TEST(TempFiles, AStartRemovesWhatAKilledWriterLeftAndKeepsALiveOnes)
{
    fixtures::TempDir data;
    auto const temp = temp_folder(data.path());
    auto const backups = backups_folder(data.path());
    ASSERT_EQ(prepare_temp_folder(data.path()).value(), temp);
    fs::create_directories(backups);
    // A pushed body, an export on its way and a partial backup.
    std::vector<Writer::File> const files = {
        { temp, "halvorn-body-" },
        { temp, "halvorn-export-" },
        { backups, partial_backup_prefix },
    };
    // What no crash leaves, and which stays: a finished backup, a file of
    // somebody else's, and a link of our name to a file elsewhere.
    std::ofstream(backups + "/halvorn-backup-2026-03-02T09-00-00+00-00.json") << "{}";
    std::ofstream(temp + "/notes.txt") << "mine";
    std::ofstream(data.file("elsewhere")) << "kept";
    fs::create_symlink(data.file("elsewhere"), temp + "/halvorn-link");
    auto const foreign_temp = names_in(temp);
    auto const foreign_backups = names_in(backups);

    Writer killed(files);
    Writer running(files);
    ASSERT_EQ(killed.names().size(), 3u);
    killed.kill();

    auto prepared = prepare_temp_folder(data.path());
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    auto expected_temp = foreign_temp;
    auto expected_backups = foreign_backups;
    for (auto const& name : running.names())
        (name.starts_with(partial_backup_prefix) ? expected_backups : expected_temp).insert(name);
    EXPECT_EQ(names_in(temp), expected_temp);
    EXPECT_EQ(names_in(backups), expected_backups);
    EXPECT_TRUE(fs::exists(data.file("elsewhere")));

    // Once it ends, however it ends, its files go at the next start too.
    running.kill();
    ASSERT_TRUE(prepare_temp_folder(data.path()).ok());
    EXPECT_EQ(names_in(temp), foreign_temp);
    EXPECT_EQ(names_in(backups), foreign_backups);
}

// This process's own files are as safe from a removal as another's, and a
// file goes with the value that holds it.
TEST(TempFiles, AFileHeldHereStaysUntilItsOwnerDropsIt)
{
    fixtures::TempDir folder;
    std::string path;
    {
        auto file = TempFile::create("halvorn-body-", folder.path());
        ASSERT_TRUE(file.ok()) << file.error();
        path = file->path();
        EXPECT_EQ(remove_abandoned_files(folder.path(), "halvorn-"), 0u);
        EXPECT_TRUE(fs::exists(path));
        auto moved = std::move(file).value();
        EXPECT_EQ(remove_abandoned_files(folder.path(), "halvorn-"), 0u);
        EXPECT_EQ(moved.path(), path);
    }
    EXPECT_FALSE(fs::exists(path));

    // A file renamed into place and let go of is nobody's temporary file.
    auto partial = TempFile::create(partial_backup_prefix, folder.path());
    ASSERT_TRUE(partial.ok());
    auto const done = folder.file("halvorn-backup-done.json");
    ASSERT_EQ(::rename(partial->path().c_str(), done.c_str()), 0);
    partial->release();
    EXPECT_EQ(remove_abandoned_files(folder.path(), partial_backup_prefix), 0u);
    EXPECT_TRUE(fs::exists(done));

    EXPECT_EQ(remove_abandoned_files(folder.file("missing"), ""), 0u);
}
