// `halvorn` asked how it is run: the usage, and nothing starts (no window,
// no data directory), with no display at all.
#include "programs/program_process.h"

#include "fixtures/temp_db.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace hv;

TEST(DesktopProgramArguments, AnyArgumentAnswersTheUsageAndStartsNothing)
{
    // `on_stdout` names the stream that must carry the usage; the other one must stay empty.
    struct Case {
        char const* why;
        std::vector<std::string> arguments;
        int status;
        bool on_stdout;
    };
    // Only a lone `--help` or `-h` counts as asking for help, with status 0 and the usage on
    // stdout. Everything else is a wrong call, with status 2 and the usage on stderr, even `--help
    // now`, because of its second word.
    Case const cases[] = {
        { "help", { "--help" }, 0, true },
        { "short help", { "-h" }, 0, true },
        { "an option", { "--version" }, 2, false },
        { "a file to open", { "grades.csv" }, 2, false },
        { "help and more", { "--help", "now" }, 2, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A new directory for each case, so the check for emptiness at the end sees only what this
        // one run left.
        fixtures::TempDir home;
        std::vector<std::string> argv { HALVORN_PROGRAM };
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        // Home, data and cache all lie below the temporary directory, where a data directory made
        // too early would show.
        auto run = test::run_program(argv, "",
            { "HOME=" + home.path(), "XDG_DATA_HOME=" + home.file("data"), "XDG_CACHE_HOME=" + home.file("cache"),
                "DISPLAY=", "WAYLAND_DISPLAY=" },
            home.path());
        EXPECT_EQ(run.status, c.status);
        auto const& usage = c.on_stdout ? run.output : run.errors;
        EXPECT_TRUE(usage.starts_with("usage: halvorn\n")) << usage;
        EXPECT_NE(usage.find("com.halvorn.app"), std::string::npos) << usage;
        EXPECT_EQ(c.on_stdout ? run.errors : run.output, "");
        EXPECT_TRUE(std::filesystem::is_empty(home.path()));
    }
}
