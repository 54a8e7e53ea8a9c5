// Automatic backups over a real data directory and database: the settings
// as stored, the files with their names, rotation, listing and restore, the
// start-up check under a clock the test sets, a writer killed midway, and
// the status.
#include "features/backup/auto_backup.h"

#include "app/startup.h"
#include "base/clock.h"
#include "base/temp_file.h"
#include "features/backup/backup.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

using namespace hv;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// An installation with its data directory, signed in as an administrator.
struct Installation {
    fixtures::TestApp app;
    // The settings, files and status are all checked against this time, so a test that needs
    // another moment sets or advances the clock first.
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };

    // Commands read the time from the application's state, so the fake clock has to be put there
    // before the first call. The start-up check below is handed the same clock's time directly.
    Installation()
    {
        app.sign_in("admin");
        app.state().clock = clock.clock();
    }
    // The data directory is the one holding the database file, so backups land beside the test's
    // own database.
    std::string data_dir() const { return fs::path(app.db_path()).parent_path().string(); }
    std::string folder() const { return backups_folder(data_dir()); }
    std::string path(std::string const& name) const { return (fs::path(folder()) / name).string(); }

    // The database lock is held until work returns, because the guard is a local. The plain auto
    // return type drops references, so a caller gets a value and not a view into the connection.
    template<class F>
    auto with_db(F&& work)
    {
        auto db = app.state().db.lock();
        return work(db.value().conn());
    }
    // The ASSERT leaves the lambda alone: a failed store marks the test as failed, but the caller
    // goes on with its next line.
    void set(std::string const& key, std::string const& value)
    {
        with_db([&](db::Connection& c) { ASSERT_TRUE(upsert_backup_setting(c, key, value).ok()); });
    }
    std::string setting(std::string const& key)
    {
        return with_db([&](db::Connection& c) { return get_backup_setting(c, key, "<none>"); });
    }
    // The whole data set, without its export time.
    std::string data()
    {
        return with_db([&](db::Connection& c) {
            auto doc = export_database(c).value();
            // Two exports of the same data would otherwise differ by the moment they were made,
            // and comparing the data before and after a restore would fail.
            doc.exported_at.clear();
            return serialize_backup_payload(doc);
        });
    }
    // Puts a file in the folder by hand, past the program's own writer. A fresh installation has
    // no folder, so it is created here; an existing file of that name is overwritten.
    void put_file(std::string const& name, std::string const& text)
    {
        fs::create_directories(folder());
        // The temporary stream closes at the end of this statement, so the whole text is in the
        // file when the call returns.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // Every entry counts here, hidden files and folders included, unlike in the program's listing.
    // The folder must exist, since the iterator throws when it cannot open it.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (auto const& entry : fs::directory_iterator(folder()))
            out.insert(entry.path().filename().string());
        return out;
    }
    // An error means the check failed; an empty optional means that nothing was due; otherwise it
    // holds the record of the file written.
    Result<std::optional<AutoBackupFile>> startup_check()
    {
        return with_db([&](db::Connection& c) { return run_auto_backup_if_due(c, data_dir(), clock.now()); });
    }
};

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name expected for a time when it is not taken yet: "2026-01-03T08:00:00+00:00" gives
// "halvorn-backup-2026-01-03T08-00-00+00-00.json". The colons of the offset are replaced as well.
std::string program_name(std::string const& exported_at)
{
    auto stamp = exported_at;
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return "halvorn-backup-" + stamp + ".json";
}

} // namespace

// The first read is of an installation with no backup settings stored, so it shows the defaults.
// The rest stores texts directly, past the command's own checks, to see what the reader makes of
// them.
TEST(AutoBackupSettings, ReadWithTheirDefaultsAndBounds)
{
    Installation site;
    auto settings = site.with_db([](db::Connection& c) { return read_auto_backup_settings(c); });
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.interval, "daily");
    EXPECT_EQ(settings.max_keep, 7);

    struct Case {
        std::string stored;
        std::int64_t max_keep;
    };
    // A text that reads as a whole number is brought into 1 to 30, and one that does not gives the
    // default of 7. So "100" becomes 30 and "-3" becomes 1, while a leading space or a decimal
    // point gives 7. The smallest 64-bit number still reads and becomes 1; twenty nines do not fit
    // and give 7.
    Case const keeps[] = {
        { "0", 1 }, { "-3", 1 }, { "100", 30 }, { "+12", 12 }, { "012", 12 }, { " 12", 7 }, { "12.0", 7 },
        { "abc", 7 }, { "", 7 }, { "+", 7 }, { "99999999999999999999", 7 }, { "-9223372036854775808", 1 },
    };
    for (auto const& c : keeps) {
        SCOPED_TRACE(c.stored);
        site.set(auto_backup_max_keep_key, c.stored);
        EXPECT_EQ(site.with_db([](db::Connection& conn) { return read_auto_backup_settings(conn); }).max_keep, c.max_keep);
    }
    // Only the exact text "true" turns backups on: other case, a number or a trailing space leaves
    // them off.
    for (auto const* text : { "TRUE", "1", "true ", "" }) {
        site.set(auto_backup_enabled_key, text);
        EXPECT_FALSE(site.with_db([](db::Connection& c) { return read_auto_backup_settings(c); }).enabled) << text;
    }
    site.set(auto_backup_enabled_key, "true");
    EXPECT_TRUE(site.with_db([](db::Connection& c) { return read_auto_backup_settings(c); }).enabled);

    // A value of another SQL type (after an import) gives the default; a
    // blank text is what is stored.
    site.with_db([](db::Connection& c) {
        // The blob holds the bytes of the text 12, so a reader that ignored the SQL type would
        // return "12" and not the fallback.
        ASSERT_TRUE(c.execute("UPDATE settings SET value = x'3132' WHERE key = ?1", { std::string(auto_backup_max_keep_key) }).ok());
    });
    EXPECT_EQ(site.setting(auto_backup_max_keep_key), "<none>");
    site.set(auto_backup_interval_key, " ");
    EXPECT_EQ(site.setting(auto_backup_interval_key), " ");
}

// Good input is stored first, then bad input with different values is sent. The last three checks
// would show a command that stored some fields before refusing the others.
TEST(AutoBackupSettings, TheCommandStoresAllThreeOrNothing)
{
    Installation site;
    auto store = [&](Json input) { return site.app.call("set_auto_backup_settings", { { "input", input } }); };
    struct Case {
        std::int64_t max_keep;
        char const* stored;
    };
    // The stored number is already within bounds: 0 and -2 become "1", 45 becomes "30". The case
    // of 7 must stay last, as the end of the test expects "7" to be still there. The unknown key
    // "other" is accepted and does no harm to the call.
    for (auto const& c : { Case { 0, "1" }, Case { -2, "1" }, Case { 45, "30" }, Case { 7, "7" } }) {
        SCOPED_TRACE(c.max_keep);
        auto reply = store({ { "enabled", true }, { "interval", "weekly" }, { "max_keep", c.max_keep }, { "other", 1 } });
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply.value(), nullptr);
        EXPECT_EQ(site.setting(auto_backup_max_keep_key), c.stored);
    }
    EXPECT_EQ(site.setting(auto_backup_enabled_key), "true");
    EXPECT_EQ(site.setting(auto_backup_interval_key), "weekly");

    // The interval must match exactly, so a capital letter or a leading space is refused. Each
    // input also carries false and 3, which must not reach the settings.
    for (auto const* interval : { "Daily", " daily", "monthly", "" }) {
        SCOPED_TRACE(interval);
        auto reply = store({ { "enabled", false }, { "interval", interval }, { "max_keep", 3 } });
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "Interval must be daily, weekly, or off");
    }
    // A string for the flag, a floating-point 7.0 for the count and a missing count are refused.
    // The interval "off" is valid in each, so the refusal comes from the other fields.
    for (auto const& input : { Json { { "enabled", "true" }, { "interval", "off" }, { "max_keep", 3 } },
             Json { { "enabled", false }, { "interval", "off" }, { "max_keep", 7.0 } },
             Json { { "enabled", false }, { "interval", "off" } } }) {
        SCOPED_TRACE(input.dump());
        EXPECT_FALSE(store(input).ok());
    }
    EXPECT_EQ(site.setting(auto_backup_enabled_key), "true");
    EXPECT_EQ(site.setting(auto_backup_interval_key), "weekly");
    EXPECT_EQ(site.setting(auto_backup_max_keep_key), "7");
}

TEST(AutoBackupFiles, AreNamedByTheirTimeOwnerOnlyAndHoldTheIndentedDocument)
{
    Installation site;
    // The milliseconds must come through in the file's name, in the record and in the stored time.
    site.clock.set("2025-03-04T09:15:27.123+00:00");
    // The data as they stand before the file's time is stored.
    auto expected = site.with_db(
        [&](db::Connection& c) { return serialize_backup_payload_pretty(export_database(c, site.clock.now()).value()); });
    auto written = site.app.call("run_auto_backup_now");
    ASSERT_TRUE(written.ok()) << written.error();
    auto const name = std::string("halvorn-backup-2025-03-04T09-15-27.123+00-00.json");
    EXPECT_EQ(written.value(), (Json { { "filename", name }, { "exported_at", "2025-03-04T09:15:27.123+00:00" },
                                   { "size_bytes", fs::file_size(site.path(name)) } }));
    EXPECT_EQ(site.setting(auto_backup_last_at_key), "2025-03-04T09:15:27.123+00:00");
    // The text matches an export made before the command ran, so the program exports first and
    // stores the last time afterwards. Storing it first would put the file's own time into the
    // settings it holds.
    EXPECT_EQ(read_text(site.path(name)), expected);
    // The mask keeps the permission bits and drops the file type, which st_mode holds too. 0600 is
    // read and write for the owner and nothing for anyone else.
    struct stat info {};
    ASSERT_EQ(::stat(site.path(name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing else is left beside it.
    EXPECT_EQ(site.names(), std::set<std::string> { name });
    // The reply is compared as text because nlohmann::json sorts the keys of its objects, so a
    // parsed reply could not show their order.
    auto listed = site.app.call_text("list_auto_backups");
    ASSERT_TRUE(listed.ok());
    // Keys in the record's order.
    EXPECT_EQ(listed.value(), R"([{"filename":")" + name + R"(","exported_at":"2025-03-04T09:15:27.123+00:00","size_bytes":)"
            + std::to_string(fs::file_size(site.path(name))) + "}]");
}

// Rotation runs as part of each backup command. Five daily backups with room for three leave those
// of days 3, 4 and 5, which are times[2] to times[4].
TEST(AutoBackupFiles, RotationKeepsTheNewestAndLeavesOtherEntries)
{
    Installation site;
    site.set(auto_backup_max_keep_key, "3");
    std::vector<std::string> times;
    for (int day = 1; day <= 5; ++day) {
        site.clock.set("2026-01-0" + std::to_string(day) + "T08:00:00+00:00");
        auto written = site.app.call("run_auto_backup_now");
        ASSERT_TRUE(written.ok()) << written.error();
        times.push_back(written.value()["exported_at"]);
    }
    EXPECT_EQ(site.names(), (std::set<std::string> { program_name(times[2]), program_name(times[3]), program_name(times[4]) }));

    // Foreign entries count when their name ends in ".json"; a writer's
    // temporary file, other extensions, x.JSON and ".json" never do. They
    // take their places by when they were written, whatever their names:
    // abc.json was copied in after zzz.json.
    for (auto const* foreign : { "zzz.json", "abc.json", "x.JSON", "notes.txt", ".json", ".halvorn-backup-Ab12Cd" })
        site.put_file(foreign, "{}");
    // Both files were written a moment apart, too close to tell their order reliably. Moving
    // zzz.json five seconds back makes abc.json the later one, against the order in which the
    // names were put.
    fs::last_write_time(site.path("zzz.json"), fs::last_write_time(site.path("abc.json")) - std::chrono::seconds(5));
    site.set(auto_backup_max_keep_key, "2");
    site.clock.set("2026-01-06T08:00:00+00:00");
    auto sixth = site.app.call("run_auto_backup_now");
    ASSERT_TRUE(sixth.ok()) << sixth.error();
    // With room for two, the new backup and abc.json, the last written before it, stay. The three
    // January backups and zzz.json go, and the four names that do not count are untouched.
    EXPECT_EQ(site.names(), (std::set<std::string> { "abc.json", program_name(sixth.value()["exported_at"]), "x.JSON",
                                "notes.txt", ".json", ".halvorn-backup-Ab12Cd" }));

    // Three files and room for seven: nothing goes.
    ASSERT_TRUE(prune_auto_backups(site.data_dir(), 7).ok());
    EXPECT_EQ(site.names().size(), 6u);
}

// Whatever name a wrong clock gives the new file, rotation keeps it, with
// the others written last.
TEST(AutoBackupFiles, RotationNeverDeletesTheFileJustWritten)
{
    struct Case {
        char const* why;
        char const* clock;
    };
    Case const cases[] = {
        { "the clock a year behind", "2025-03-02T09:00:00+00:00" },
        { "the clock a year ahead", "2027-03-02T09:00:00+00:00" },
        { "the clock right", "2026-03-09T09:00:00+00:00" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A new installation for each case, so that the files and the last time of one clock do
        // not reach the next.
        Installation site;
        site.set(auto_backup_max_keep_key, "3");
        std::vector<std::string> earlier;
        // Three backups fill the places, so the next write has to push one out.
        for (int day = 2; day <= 4; ++day) {
            site.clock.set("2026-03-0" + std::to_string(day) + "T09:00:00+00:00");
            earlier.push_back(site.app.call("run_auto_backup_now").value()["filename"]);
        }
        site.clock.set(c.clock);
        auto written = site.app.call("run_auto_backup_now");
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(written.value()["exported_at"], site.clock.text());
        auto const name = written.value()["filename"].get<std::string>();
        // The first of the earlier files goes, whichever date the new one bears. Sorting by name
        // would have put the 2025 file first and deleted it right after it was written.
        EXPECT_EQ(site.names(), (std::set<std::string> { name, earlier[1], earlier[2] }));

        // The start-up check with the clock put right takes one at once,
        // also when the last one is dated ahead of it, and keeps it with
        // the two written last before it.
        site.set(auto_backup_enabled_key, "true");
        // Each case is due at this time: the 2025 backup is more than a year back, and those of
        // 2027 and of 9 March 2026 lie ahead of 5 March.
        site.clock.set("2026-03-05T09:00:00+00:00");
        auto checked = site.startup_check();
        ASSERT_TRUE(checked.ok()) << checked.error();
        ASSERT_TRUE(checked.value());
        EXPECT_EQ(site.setting(auto_backup_last_at_key), site.clock.text());
        // The file with the wrong date now counts as the second last written, so earlier[1] is the
        // one that makes room.
        EXPECT_EQ(site.names(), (std::set<std::string> { checked.value()->filename, name, earlier[2] }));
    }
}

// A clock that is wrong for a while: rotation keeps the files written last
// and the listing shows them first, whatever their names and times say, and
// a name already taken is never written over.
TEST(AutoBackupFiles, WriteOrderHoldsWhateverTheClockSays)
{
    struct Case {
        char const* why;
        std::vector<std::string> clock; // at each write, in order
        // False for the clock standing still: no time has passed since the write before, so the
        // check would take nothing, and the fifth write goes through the command as well.
        bool last_at_start_up;          // the last write is the start-up check's
    };
    Case const cases[] = {
        { "a year ahead, then put right",
            { "2026-03-02T09:00:00+00:00", "2026-03-03T09:00:00+00:00", "2027-03-04T09:00:00+00:00",
                "2026-03-05T09:00:00+00:00", "2026-03-06T09:00:00+00:00" },
            true },
        { "a year behind",
            { "2026-03-02T09:00:00+00:00", "2026-03-03T09:00:00+00:00", "2025-03-04T09:00:00+00:00",
                "2025-03-05T09:00:00+00:00", "2025-03-06T09:00:00+00:00" },
            true },
        { "standing still", std::vector<std::string>(5, "2026-03-02T09:00:00+00:00"), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Installation site;
        site.set(auto_backup_max_keep_key, "3");
        site.set(auto_backup_enabled_key, "true");
        std::vector<Json> written;
        // The size seen before writes 1 to 4 is 1, 2, 3 and 3: it grows by one for each write
        // until the limit of three holds it. A write that replaced a file would leave the count
        // short.
        for (std::size_t i = 0; i < c.clock.size(); ++i) {
            // No write replaced a file: every one of them is still there
            // until rotation takes the oldest.
            if (i > 0)
                EXPECT_EQ(site.names().size(), std::min<std::size_t>(i, 3)) << i;
            site.clock.set(c.clock[i]);
            // The start-up check takes the last one, a day after the one
            // before by the clock.
            if (c.last_at_start_up && i + 1 == c.clock.size()) {
                // In both cases the clock is exactly 24 hours past the fourth write, which is
                // enough for the daily interval. The year-ahead case also shows that the wrong
                // third time no longer matters, as the fourth write stored a newer last time.
                auto checked = site.startup_check();
                ASSERT_TRUE(checked.ok()) << checked.error();
                ASSERT_TRUE(checked.value()) << "no backup taken";
                // The check returns a record and the command returns JSON. Both are kept in one
                // shape, so that the listing can be compared with them directly.
                written.push_back(Json { { "filename", checked.value()->filename },
                    { "exported_at", checked.value()->exported_at }, { "size_bytes", checked.value()->size_bytes } });
                continue;
            }
            auto file = site.app.call("run_auto_backup_now");
            ASSERT_TRUE(file.ok()) << file.error();
            written.push_back(file.value());
        }
        for (std::size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(written[i]["exported_at"], c.clock[i]) << i;
        // The last three of the five writes remain. In the first case that includes the 2027 file,
        // in the second the three of 2025, although two 2026 names would sort after them.
        EXPECT_EQ(site.names(), (std::set<std::string> { written[2]["filename"], written[3]["filename"],
                                    written[4]["filename"] }));
        auto listed = site.app.call("list_auto_backups");
        ASSERT_TRUE(listed.ok()) << listed.error();
        // The last write comes first, so with the clock a year ahead the 2027 file stands last of
        // the three and not at the top.
        EXPECT_EQ(listed.value(), (Json::array({ written[4], written[3], written[2] })));
        // Each file still holds the document its write made.
        for (std::size_t i = 2; i < written.size(); ++i) {
            auto text = read_text(site.path(written[i]["filename"]));
            // With the clock standing still the three files share one time and differ by name
            // alone; in the other cases a mix-up of documents would show here.
            EXPECT_EQ(Json::parse(text)["exported_at"], c.clock[i]);
        }
    }
}

// The hand-made file takes the plain name, so the first command goes on to "-2" and the second to
// "-3". The suffix stands after the time and before ".json", so the files still count and can be
// listed.
TEST(AutoBackupFiles, ANameTakenGetsASuffixAndReplacesNothing)
{
    Installation site;
    site.clock.set("2026-03-02T09:00:00+00:00");
    auto const name = program_name(site.clock.text());
    // A file of that name copied in by hand, and the first suffix taken too.
    site.put_file(name, "kept as it was");
    auto first = site.app.call("run_auto_backup_now");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value()["filename"], "halvorn-backup-2026-03-02T09-00-00+00-00-2.json");
    auto second = site.app.call("run_auto_backup_now");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value()["filename"], "halvorn-backup-2026-03-02T09-00-00+00-00-3.json");
    EXPECT_EQ(read_text(site.path(name)), "kept as it was");
    // The suffixed files restore as any other.
    EXPECT_TRUE(site.app.call("restore_auto_backup", { { "filename", second.value()["filename"] } }).ok());
    auto listed = site.app.call("list_auto_backups").value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], second.value());
    EXPECT_EQ(listed[1], first.value());
    // The name alone is compared here, since the text put in by hand is not a backup document and
    // has no export time to check.
    EXPECT_EQ(listed[2]["filename"], name);
}

// The first part calls listing, pruning and restore before a folder exists: the first two succeed
// with nothing to do, and the restore answers that the file is not found.
TEST(AutoBackupFiles, ListingShowsUnreadableFilesByTheirNameFirst)
{
    Installation site;
    // No folder yet: nothing listed, nothing pruned, nothing found.
    EXPECT_EQ(site.app.call("list_auto_backups").value(), Json::array());
    EXPECT_TRUE(prune_auto_backups(site.data_dir(), 1).ok());
    EXPECT_EQ(site.app.call("restore_auto_backup", { { "filename", "a.json" } }).error(), "Backup file not found");

    site.clock.set("2026-01-01T08:00:00+00:00");
    auto older = site.app.call("run_auto_backup_now").value();
    site.clock.set("2026-01-02T08:00:00+00:00");
    auto newer = site.app.call("run_auto_backup_now").value();
    auto const cut = program_name("2026-01-03T08:00:00+00:00");
    // The first 500 bytes of a good backup are a document that breaks off, so it cannot be parsed
    // although it begins correctly.
    site.put_file(cut, read_text(site.path(newer["filename"])).substr(0, 500));
    site.put_file("x.JSON", read_text(site.path(newer["filename"])));

    auto listed = site.app.call("list_auto_backups");
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed.value().size(), 3u);
    // The export time comes from inside the document. When that cannot be read, the file's name
    // stands in its place, so the file still shows in the listing with its real size. The good
    // document in x.JSON is left out for its extension.
    EXPECT_EQ(listed.value()[0], (Json { { "filename", cut }, { "exported_at", cut }, { "size_bytes", 500 } }));
    EXPECT_EQ(listed.value()[1], newer);
    EXPECT_EQ(listed.value()[2], older);
}

TEST(AutoBackupFiles, APlainFileInPlaceOfTheFolderIsReported)
{
    Installation site;
    // An ordinary file now stands at the folder's path, so the folder can be neither created nor
    // read.
    std::ofstream(site.folder()) << "not a folder";
    auto written = site.app.call("run_auto_backup_now");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(site.app.call("list_auto_backups").error(), "Not a directory");
    EXPECT_EQ(prune_auto_backups(site.data_dir(), 1).error(), "Not a directory");
    EXPECT_EQ(site.app.call("restore_auto_backup", { { "filename", "a.json" } }).error(), "Backup file not found");
    // The last time is not stored for a backup that failed, so the failure does not hold back the
    // next one.
    EXPECT_EQ(site.setting(auto_backup_last_at_key), "<none>");
}

TEST(AutoBackupRestore, BringsBackEachListedFileAndRefusesCraftedNames)
{
    Installation site;
    std::vector<std::pair<std::string, std::string>> saved; // name, data
    for (auto const* school : { "First School", "Second School" }) {
        site.set("school_name", school);
        // Moves the clock so that the two backups have different times and names.
        site.clock.advance(std::chrono::hours(1));
        // Taken before the command, because the command changes the settings when it stores the
        // last time. The file holds the data from before that, and a restore must bring back
        // exactly those.
        auto data = site.data();
        auto written = site.app.call("run_auto_backup_now");
        ASSERT_TRUE(written.ok()) << written.error();
        saved.push_back({ written.value()["filename"], data });
    }
    // Neither saved state has this name, so the first restore has a change to undo.
    site.set("school_name", "Now");
    for (auto const& [name, data] : saved) {
        SCOPED_TRACE(name);
        auto restored = site.app.call("restore_auto_backup", { { "filename", name } });
        ASSERT_TRUE(restored.ok()) << restored.error();
        EXPECT_EQ(restored.value(), nullptr);
        EXPECT_EQ(site.data(), data);
    }
    auto const before = site.data();
    auto const last_at = site.setting(auto_backup_last_at_key);

    // What a crafted name could reach outside the folder, or a name the
    // listing would never show.
    fixtures::TempDir elsewhere;
    std::ofstream(elsewhere.file("outside.json")) << read_text(site.path(saved[0].first));
    // The target is a valid backup, so following the link would restore it. The refusal is for the
    // link itself.
    fs::create_symlink(elsewhere.file("outside.json"), site.path("link.json"));
    fs::create_directories(site.path("folder.json"));
    site.put_file("x.JSON", read_text(site.path(saved[0].first)));
    // The file exists and holds a good document, so the refusal can come only from its name.
    site.put_file("c:x.json", read_text(site.path(saved[0].first)));
    // Forty bytes end inside a string on the third line, which the parser's message below gives as
    // the place where the text stops.
    site.put_file("cut.json", read_text(site.path(saved[0].first)).substr(0, 40));
    struct Case {
        std::string name;
        std::string error;
    };
    // Names with "..", "/" or a backslash are refused as invalid, even a harmless "a..b.json". The
    // others come back as not found, whether the entry is missing, a link, a folder or a name the
    // listing leaves out. Only cut.json is opened and fails in the parser.
    Case const cases[] = {
        { "..", "Invalid backup filename" },
        { "a..b.json", "Invalid backup filename" },
        { "sub/x.json", "Invalid backup filename" },
        { "sub\\x.json", "Invalid backup filename" },
        { "../../" + fs::path(elsewhere.file("outside.json")).filename().string(), "Invalid backup filename" },
        { "", "Backup file not found" },
        { "missing.json", "Backup file not found" },
        { "link.json", "Backup file not found" },
        { "folder.json", "Backup file not found" },
        { "x.JSON", "Backup file not found" },
        { "c:x.json", "Backup file not found" },
        { "cut.json", "EOF while parsing a string at line 3 column 18" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = site.app.call("restore_auto_backup", { { "filename", c.name } });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), c.error);
        // Checked after each refusal, so a case that changed the data is named by its own trace.
        EXPECT_EQ(site.data(), before);
    }
    // A restore takes no backup and leaves the last time as it was.
    EXPECT_EQ(site.setting(auto_backup_last_at_key), last_at);
}

// Each command is tried signed out and then as three other roles, with the folder and the setting
// checked after it. Only then does the administrator run them, to show that the same arguments do
// work.
TEST(AutoBackupCommands, AreAnAdministratorsAlone)
{
    Installation site;
    // The administrator's three backups, a second apart.
    for (int i = 0; i < 3; ++i) {
        site.clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(site.app.call("run_auto_backup_now").ok());
    }
    auto const backups = site.names();
    ASSERT_EQ(backups.size(), 3u);
    // The set is sorted and the names run with the time, so this is the oldest of the three and
    // the first that rotation would take.
    auto const restorable = *backups.begin();
    // With a count of one, a single backup by anyone let through would remove the three files, and
    // the comparison below would show it.
    Json const keep_one = { { "enabled", true }, { "interval", "daily" }, { "max_keep", 1 } };
    struct Case {
        char const* command;
        Json args;
    };
    // The pair that once let a teacher prune the administrator's backups
    // away comes first.
    Case const cases[] = {
        { "set_auto_backup_settings", { { "input", keep_one } } },
        { "run_auto_backup_now", Json::object() },
        { "get_auto_backup_status", Json::object() },
        { "list_auto_backups", Json::object() },
        // Replaces every school's data, like an import.
        { "restore_auto_backup", { { "filename", restorable } } },
    };
    auto const max_keep = site.setting(auto_backup_max_keep_key);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        (void)site.app.call("logout");
        EXPECT_EQ(site.app.call(c.command, c.args).error(), "Not authenticated");
        for (auto const* role : { "teacher", "student", "parent" }) {
            site.app.sign_in(role);
            EXPECT_EQ(site.app.call(c.command, c.args).error(), "Access denied") << role;
        }
        EXPECT_EQ(site.names(), backups);
        EXPECT_EQ(site.setting(auto_backup_max_keep_key), max_keep);
    }
    // The administrator may do each, the restore first while its file is there.
    site.app.sign_in("admin");
    // Backwards, the restore finds its file before anything is pruned, and the setting that keeps
    // one file is stored last. The backup after the loop is the first to run under it.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
        SCOPED_TRACE(c->command);
        site.clock.advance(std::chrono::seconds(1));
        auto admin = site.app.call(c->command, c->args);
        EXPECT_TRUE(admin.ok()) << admin.error();
    }
    ASSERT_TRUE(site.app.call("run_auto_backup_now").ok());
    EXPECT_EQ(site.names().size(), 1u);
}

// Each case stores a last time relative to the fake clock and runs the start-up check once. Taken
// or not is checked in three places: the result, the stored last time and the folder.
TEST(AutoBackupSchedule, TakesABackupOnlyWhenDue)
{
    using std::chrono::seconds;
    struct Case {
        char const* why;
        char const* enabled;
        char const* interval;
        // The last backup this long before the clock; none: never taken.
        std::optional<std::chrono::seconds> ago;
        bool due;
    };
    // The limits are tested on both sides: a week is 7 * 86400 = 604800 seconds, so 604799 is too
    // early and 604800 is due; with a day, 86399 is too early and 86400 is due. A negative number
    // puts the last backup ahead of the clock. An interval other than weekly or off counts as a
    // day.
    Case const cases[] = {
        { "fresh settings: off", "false", "daily", std::nullopt, false },
        { "enabled, never taken", "true", "daily", std::nullopt, true },
        { "enabled, interval off", "true", "off", std::nullopt, false },
        { "disabled, weekly", "false", "weekly", seconds(10'000'000), false },
        { "weekly, a second short", "true", "weekly", seconds(604799), false },
        { "weekly, exactly a week", "true", "weekly", seconds(604800), true },
        // A last time ahead of the clock (the clock was wrong then, or is
        // now) holds nothing back.
        { "daily, a day ahead of the clock", "true", "daily", seconds(-86400), true },
        { "weekly, a year ahead of the clock", "true", "weekly", seconds(-366 * 86400), true },
        { "daily, a day and a second", "true", "daily", seconds(86401), true },
        { "blank interval counts a day", "true", "", seconds(86400), true },
        { "monthly counts a day", "true", "monthly", seconds(86399), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Installation site;
        site.set(auto_backup_enabled_key, c.enabled);
        site.set(auto_backup_interval_key, c.interval);
        std::string last;
        if (c.ago) {
            // Subtracting a negative number moves forward: -86400 gives a last time of 3 March
            // when the clock stands at 2 March.
            last = format_rfc3339(site.clock.now() - *c.ago);
            site.set(auto_backup_last_at_key, last);
        }
        auto checked = site.startup_check();
        ASSERT_TRUE(checked.ok()) << checked.error();
        EXPECT_EQ(checked.value().has_value(), c.due);
        if (c.due) {
            EXPECT_EQ(checked.value()->exported_at, site.clock.text());
            EXPECT_EQ(site.setting(auto_backup_last_at_key), site.clock.text());
            EXPECT_EQ(site.names(), std::set<std::string> { program_name(site.clock.text()) });
        } else {
            // A check that takes nothing does not even create the folder.
            EXPECT_FALSE(fs::exists(site.folder()));
            EXPECT_EQ(site.setting(auto_backup_last_at_key), c.ago ? last : "<none>");
        }
    }
}

TEST(AutoBackupSchedule, RunsFirstInTheStartUpPassAndPrunes)
{
    Installation site;
    site.set(auto_backup_enabled_key, "true");
    site.set(auto_backup_max_keep_key, "2");
    // A last time that cannot be read counts as never taken, so the backup is due at once.
    site.set(auto_backup_last_at_key, "garbage");
    for (auto const* name : { "halvorn-backup-2020-01-01T00-00-00+00-00.json", "halvorn-backup-2020-01-02T00-00-00+00-00.json" })
        site.put_file(name, "{}");
    // The start-up jobs run here as a list and are not given the fake clock, so the test later
    // checks that the stored time can be read, not which time it is.
    startup_jobs(site.data_dir(), site.app.state().db, startup_job_list());
    auto names = site.names();
    ASSERT_EQ(names.size(), 2u);
    // Room for two keeps the new file and the later of the two put in by hand. That one comes
    // first in the set because its name bears a 2020 date.
    EXPECT_EQ(*names.begin(), "halvorn-backup-2020-01-02T00-00-00+00-00.json");
    EXPECT_TRUE(parse_rfc3339(site.setting(auto_backup_last_at_key)));
}

// A child process runs the start-up check and is ended by the kernel partway through the file. The
// parent then checks the folder, the next backup and the cleaning up.
TEST(AutoBackupSchedule, AWriterKilledMidwayLeavesTheOlderFilesAndNoCountedFile)
{
    Installation site;
    site.set(auto_backup_enabled_key, "true");
    site.set(auto_backup_max_keep_key, "1");
    auto older = site.app.call("run_auto_backup_now");
    ASSERT_TRUE(older.ok()) << older.error();
    auto const last_at = site.setting(auto_backup_last_at_key);
    // Past the daily interval, so the check in the child and the later one in the parent both find
    // a backup due.
    site.clock.advance(std::chrono::hours(48));
    // Large enough that the file passes the limit below.
    site.with_db([](db::Connection& c) {
        // SQLite's printf repeats the character 100 times here, so 5000 rows give at least 500,000
        // bytes of values, far over the 65,536 that the child may write.
        ASSERT_TRUE(c.exec_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                                 "INSERT INTO settings (key, value) SELECT 'pad' || i, printf('%.100c', 'v') FROM n")
                        .ok());
    });

    // The kernel ends the writer with SIGXFSZ once its file reaches 64 KiB.
    auto const db_path = site.app.db_path();
    auto const data_dir = site.data_dir();
    auto const when = site.clock.now();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened first: only the backup file meets the limit.
        auto conn = open_database(db_path);
        // SIGXFSZ dumps core by default, and a zero limit keeps that file from being written.
        rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        rlimit small { 64 * 1024, 64 * 1024 };
        ::setrlimit(RLIMIT_FSIZE, &small);
        // If the signal were ignored, an oversized write would return an error and the child would
        // go on, so the default action is put back.
        std::signal(SIGXFSZ, SIG_DFL);
        // A connection that did not open skips the backup and goes to _exit(0), which the parent
        // then reports as a writer that was not stopped. _exit is used since a normal exit would
        // run the clean-up the child copied from the parent.
        if (conn.ok())
            (void)run_auto_backup_if_due(*conn.value(), data_dir, when);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not stopped";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    // Its partial file is there but counts nowhere.
    auto names = site.names();
    // The older backup and the partial file. With a count of one, the older file is still there
    // because the writer died before it came to pruning.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names.contains(older.value()["filename"]));
    auto listed = site.app.call("list_auto_backups");
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed.value(), Json::array({ older.value() }));
    // The last time is stored after the file is complete, so the killed backup is still due.
    EXPECT_EQ(site.setting(auto_backup_last_at_key), last_at);

    // The next start writes the due backup; pruning keeps it alone among the
    // counted files.
    auto next = site.startup_check();
    ASSERT_TRUE(next.ok()) << next.error();
    ASSERT_TRUE(next.value());
    listed = site.app.call("list_auto_backups");
    // The older backup has been pruned. The partial file takes no place in the count, so it did
    // not cost the new backup its own.
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0]["filename"], next.value()->filename);

    // Nobody holds the partial file any more: the next start of a program
    // over the directory removes it.
    ASSERT_EQ(site.names().size(), 2u);
    // Pruning left the partial file alone; this step, which belongs to a program's start, clears
    // it away and keeps the finished backup.
    ASSERT_TRUE(prepare_temp_folder(site.data_dir()).ok());
    EXPECT_EQ(site.names(), std::set<std::string> { next.value()->filename });
}

TEST(AutoBackupStatus, ReportsTheTimesInUtcAndTheFolder)
{
    Installation site;
    auto status = [&] { return site.app.call("get_auto_backup_status"); };
    auto fresh = status();
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(fresh.value(), (Json { { "settings", { { "enabled", false }, { "interval", "daily" }, { "max_keep", 7 } } },
                                 { "last_backup_at", nullptr }, { "next_due_at", nullptr }, { "backup_count", 0 },
                                 { "backup_dir", site.folder() } }));
    // rfind with position 0 matches only at the beginning, so this checks the first part of the
    // text and with it the order of the keys.
    EXPECT_EQ(site.app.call_text("get_auto_backup_status").value().rfind(R"({"settings":{"enabled":false,"interval":"daily","max_keep":7},"last_backup_at":null,)", 0), 0u);

    struct Case {
        char const* why;
        char const* enabled;
        char const* interval;
        char const* last;
        Json last_backup_at;
        Json next_due_at;
    };
    auto const now = site.clock.now();
    // The next time is the last one plus the interval, in UTC: 10:00 at +02:00 is 08:00, and a day
    // later is 2 May. With no readable last time it is now plus the interval, although the
    // start-up check would take one at once. The range is that of 64-bit nanoseconds since 1970,
    // so a day more than its last moment would not fit, and now is reported.
    Case const cases[] = {
        { "another offset", "true", "daily", "2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00+00:00", "2024-05-02T08:00:00+00:00" },
        { "a space for the T", "true", "weekly", "2024-05-01 08:00:00.5Z", "2024-05-01T08:00:00.500+00:00", "2024-05-08T08:00:00.500+00:00" },
        { "garbage", "true", "daily", "garbage", nullptr, format_rfc3339(now + std::chrono::hours(24)) },
        // A last time ahead of the clock makes the next one due now; the
        // ends of the time range are read.
        { "a year ahead of the clock", "true", "daily", "2027-03-02T09:00:00Z", "2027-03-02T09:00:00+00:00",
            format_rfc3339(now) },
        { "the last time there is", "true", "daily", "2262-04-11T23:47:16.854775807Z",
            "2262-04-11T23:47:16.854775807+00:00", format_rfc3339(now) },
        { "the first time there is", "true", "daily", "1677-09-21T00:12:43.145224192Z",
            "1677-09-21T00:12:43.145224192+00:00", "1677-09-22T00:12:43.145224192+00:00" },
        { "beyond the range, unread", "true", "daily", "9999-12-31T23:59:59Z", nullptr,
            format_rfc3339(now + std::chrono::hours(24)) },
        { "never, weekly", "true", "weekly", "", nullptr, format_rfc3339(now + std::chrono::hours(24 * 7)) },
        { "interval off", "true", "off", "2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00+00:00", nullptr },
        { "disabled", "false", "weekly", "", nullptr, nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        site.set(auto_backup_enabled_key, c.enabled);
        site.set(auto_backup_interval_key, c.interval);
        site.set(auto_backup_last_at_key, c.last);
        auto reply = status();
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply.value()["last_backup_at"], c.last_backup_at);
        EXPECT_EQ(reply.value()["next_due_at"], c.next_due_at);
    }

    site.put_file("a.json", "{}");
    site.put_file("b.txt", "{}");
    // b.txt is not counted, and a.json is, although it holds no backup: the count goes by the
    // name's ending.
    EXPECT_EQ(status().value()["backup_count"], 1);
}
