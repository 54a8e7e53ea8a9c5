// Files saved for the user: one plain name, a new name beside existing files,
// owner-only content, and nothing replaced that the user did not choose.
#include "programs/desktop/saved_files.h"

#include "base/temp_file.h"
#include "fixtures/temp_db.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace hv;
using namespace hv::desktop;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file when
// this returns and the next call can read them. The file's mode follows the umask, which is why a
// test that depends on a mode sets it afterwards.
void write_plain(std::string const& path, std::string const& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Gives only the nine permission bits, without the file type. A file that cannot be examined gives
// 0, so a missing file never passes for an owner-only one.
unsigned mode_of(std::string const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

std::vector<std::string> entries(std::string const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order; sorting lets a whole folder be compared with one
    // expected list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(SavedFiles, APageNameBecomesOnePlainFileName)
{
    struct Case {
        char const* wanted;
        char const* name;
    };
    // Only the part after the last slash counts, so "../../etc/passwd" gives "passwd" and
    // "folder/" leaves nothing. Blanks at the ends go, each control character becomes an
    // underscore, and a name with nothing usable left becomes "download".
    Case const cases[] = {
        { "Maths-grades.csv", "Maths-grades.csv" },
        { "../../etc/passwd", "passwd" },
        { "/home/ana/notes.txt", "notes.txt" },
        { "  report.json  ", "report.json" },
        { "a\tb\nc\x7f.txt", "a_b_c_.txt" },
        { "..", "download" },
        { "folder/", "download" },
        { "   ", "download" },
        { "", "download" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.wanted);
        EXPECT_EQ(plain_file_name(c.wanted), c.name);
    }
}

TEST(SavedFiles, ANewNameStandsBesideTheFilesThatExist)
{
    struct Case {
        char const* why;
        // A trailing slash marks an entry to be made as a folder; the others become files.
        std::vector<char const*> existing;
        char const* wanted;
        char const* chosen;
    };
    Case const cases[] = {
        { "a free name stays", {}, "grades.csv", "grades.csv" },
        { "the second export of the day", { "grades.csv" }, "grades.csv", "grades (2).csv" },
        { "and the third", { "grades.csv", "grades (2).csv" }, "grades.csv", "grades (3).csv" },
        { "a gap is used", { "grades.csv", "grades (3).csv" }, "grades.csv", "grades (2).csv" },
        { "the number goes before the last extension", { "backup.2026.json" }, "backup.2026.json",
            "backup.2026 (2).json" },
        { "no extension", { "notes" }, "notes", "notes (2)" },
        { "a hidden name has no extension", { ".profile" }, ".profile", ".profile (2)" },
        { "a folder of that name counts", { "grades.csv/" }, "grades.csv", "grades (2).csv" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts in an empty folder of its own, or the files of one case would shift the
        // number expected in the next.
        fixtures::TempDir dir;
        for (std::string name : c.existing) {
            if (name.ends_with('/'))
                fs::create_directory(dir.file(name));
            else
                write_plain(dir.file(name), "old");
        }
        // The answer is a bare name, not a path: the folder is only looked at to see which names
        // are taken.
        EXPECT_EQ(free_file_name(dir.path(), c.wanted), c.chosen);
    }
}

TEST(SavedFiles, WritesOwnerOnlyAndReplacesOnlyWhenToldTo)
{
    struct Case {
        char const* why;
        char const* existing; // none when null
        // The mode the existing file is given, and the mode it must still have after a refused
        // save; 0 where no file exists beforehand.
        unsigned existing_mode;
        bool replace;
        bool saved;
        char const* content_after;
    };
    Case const cases[] = {
        { "a new file", nullptr, 0, false, true, "new" },
        { "an existing file stays without the user's choice", "old", 0644, false, false, "old" },
        { "the user chose to replace a file readable by all", "old", 0644, true, true, "new" },
        { "a new file where replacing was allowed", nullptr, 0, true, true, "new" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir dir;
        auto path = dir.file("grades.csv");
        if (c.existing) {
            // The mode is set in a step of its own after writing, since the umask would otherwise
            // decide what the file starts with.
            write_plain(path, c.existing);
            ::chmod(path.c_str(), c.existing_mode);
        }
        auto saved = save_private_file(path, "new", c.replace);
        EXPECT_EQ(saved.ok(), c.saved);
        if (!c.saved) {
            EXPECT_EQ(saved.error(), "File exists: " + path);
        }
        auto content = read_file(path);
        ASSERT_TRUE(content.ok());
        EXPECT_EQ(content.value(), c.content_after);
        // A replaced file must not keep its old mode: 0644 before the save has to be 0600 after
        // it, while a refused save leaves 0644 as it was.
        EXPECT_EQ(mode_of(path), c.saved ? 0600u : c.existing_mode);
        // Nothing half-written or temporary is left beside it.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string> { "grades.csv" });
    }
}

TEST(SavedFiles, AFailedSaveSaysWhyAndLeavesNothing)
{
    fixtures::TempDir dir;
    write_plain(dir.file("plain"), "a file, not a folder");
    struct Case {
        char const* why;
        std::string path;
        char const* cause;
    };
    Case const cases[] = {
        { "no such folder", dir.file("no-such-folder/grades.csv"), "No such file or directory" },
        { "a file where the folder should be", dir.file("plain/grades.csv"), "Not a directory" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Allowing replacement must not change the outcome or the message, because the fault lies
        // in the folder and not in an existing file.
        for (bool replace : { false, true }) {
            auto saved = save_private_file(c.path, "x", replace);
            ASSERT_FALSE(saved.ok());
            EXPECT_EQ(saved.error(), std::string(c.cause) + ": " + c.path);
        }
    }
    // The folder still holds only the file made above, so a failed save neither creates the
    // missing folder nor leaves a temporary file.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string> { "plain" });
}

TEST(SavedFiles, AFolderTheUserMayNotWriteSaysSo)
{
    // Root passes the permission check whatever the folder's mode says, so the save would succeed
    // and the test would prove nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "the owner of every folder cannot be refused";
    fixtures::TempDir dir;
    auto closed = dir.file("closed");
    fs::create_directory(closed);
    ::chmod(closed.c_str(), 0500);
    // Mode 0500 lets the owner list and enter the folder but create nothing in it. The mode goes
    // back to 0700 before the first ASSERT, which may leave the test early.
    auto refused = save_private_file(closed + "/grades.csv", "x", false);
    ::chmod(closed.c_str(), 0700);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Permission denied: " + closed + "/grades.csv");
    EXPECT_TRUE(entries(closed).empty());
}
