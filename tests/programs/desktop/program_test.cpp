// The program `halvorn` itself, started as a child process on the test's
// display: first and later starts, and the fatal stops of its setup step.
#include "db/database.h"
#include "programs/desktop/window_support.h"
#include "fixtures/temp_db.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

using namespace hv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The program with a home of its own below `home`; its standard error goes
// to a file.
class Program {
public:
    // Starts the child at once. A failed start does not throw: it shows only through `started()`,
    // which a test should ask before it waits for an exit.
    Program(std::string const& home, std::string const& data_home)
        : m_stderr(home + "/stderr.txt")
    {
        std::vector<std::string> env;
        // The rest of the environment passes through, above all the display. The three directory
        // variables are left out before new ones are added, since with two `HOME=` entries a
        // lookup could find the old one.
        for (char** e = environ; *e; ++e) {
            std::string_view entry = *e;
            if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_CACHE_HOME="))
                env.emplace_back(entry);
        }
        env.push_back("HOME=" + home);
        env.push_back("XDG_DATA_HOME=" + data_home);
        env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
        // Holds pointers into the strings of `env`, so it is filled only once `env` is complete: a
        // later push_back could move the strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened in the child as descriptor 2. O_TRUNC empties the file on each start, so a second
        // program with the same home does not show the first one's messages.
        posix_spawn_file_actions_addopen(&actions, 2, m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char program[] = HALVORN_PROGRAM;
        char* argv[] = { program, nullptr };
        // posix_spawn returns an error number and need not leave a usable pid behind, so -1 marks
        // that there is no child.
        if (posix_spawn(&m_pid, program, &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { stop(); }

    bool started() const { return m_pid > 0; }

    // The exit status once the program ended by itself within `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 60s)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        // Polls with WNOHANG, as a plain waitpid has no time limit.
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // The child is reaped and the system may give its pid to another process, so it is
                // forgotten here and `stop()` has nothing to signal.
                m_pid = -1;
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                // Death by a signal is told apart from an ordinary exit as a shell does it:
                // SIGSEGV, 11, gives 139.
                return 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    bool running()
    {
        int status = 0;
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

    void stop()
    {
        // Also keeps kill from ever getting 0 or -1, which address whole groups of processes.
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        // Blocks until the child is gone, so once a Program leaves its scope the test can open the
        // same database or start the next one.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    std::string error_output() const
    {
        // Opened anew on each call, so it gives what has been written so far, also while the
        // program runs.
        std::ifstream in(m_stderr);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

private:
    std::string m_stderr;
    pid_t m_pid = -1;
};

std::string command_output(std::string const& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    // With no output the caller's std::stoi reads 0 instead of throwing.
    return out.empty() ? "0" : out;
}

// Whether a mapped top-level window with this title is on the display.
bool window_shown(Display* display, char const* title)
{
    // Lists the direct children of the root window only, not the windows inside them.
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes {};
        char* name = nullptr;
        // A window can vanish after it was listed. These calls then return 0 and the window is
        // passed over, while the handler set in SetUp keeps Xlib's default one from ending the
        // test process.
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable
            && XFetchName(display, children[i], &name) && name) {
            found = std::string_view(name) == title;
        }
        if (name)
            XFree(name);
    }
    if (children)
        XFree(children);
    return found;
}

// The members are public because the setup cases reach them through a plain `ProgramTest&`, which
// protected access from a derived test class would not allow.
class ProgramTest : public testing::Test {
public:
    fixtures::TempDir home;
    // Built from `home`, and `app_dir` from this, so the three must stay declared in this order.
    std::string data_home = home.file("data");
    std::string app_dir = data_home + "/com.halvorn.app";
    Display* display = nullptr;

    void SetUp() override
    {
        // Windows come and go while they are listed: errors about vanished
        // ones are expected and ignored.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        // A null name means the display in DISPLAY, the same one the child inherits.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "no display";
    }

    void TearDown() override
    {
        if (display)
            XCloseDisplay(display);
    }

    bool wait_for_window(Program& program)
    {
        auto end = std::chrono::steady_clock::now() + 60s;
        // Gives up as soon as the program has ended instead of sitting out the full minute.
        while (std::chrono::steady_clock::now() < end && program.running()) {
            if (window_shown(display, "Halvorn"))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};

} // namespace

TEST_F(ProgramTest, FirstStartCreatesEverythingAndALaterStartKeepsIt)
{
    {
        Program first(home.path(), data_home);
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(wait_for_window(first)) << first.error_output();
        // The screen shows more than the window's plain background once the
        // page has drawn: the real program served and ran its interface.
        auto shot = testing_window::artifacts_dir() + "/program-first-start.png";
        std::string take = "import -window root '" + shot + "'";
        std::string colours = "identify -format %k '" + shot + "'";
        bool drawn = false;
        // Each round overwrites the same picture and counts its distinct colours. A plain
        // background has very few, so more than 16 is taken as a drawn page.
        for (auto end = std::chrono::steady_clock::now() + 60s; !drawn && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(500ms);
            ASSERT_EQ(std::system(take.c_str()), 0);
            drawn = std::stoi(command_output(colours)) > 16;
        }
        EXPECT_TRUE(drawn) << "the page never drew; see " << shot;
        EXPECT_TRUE(first.running());
        // Standard error names the directory opened and the new database.
        EXPECT_NE(first.error_output().find("Data directory: " + app_dir + "\nCreated a new database: " + app_dir
                      + "/halvorn.db, with the demo accounts\n"),
            std::string::npos)
            << first.error_output();
    }
    ASSERT_TRUE(fs::is_directory(app_dir));
    ASSERT_TRUE(fs::is_regular_file(app_dir + "/halvorn.db"));

    std::int64_t users = 0;
    {
        auto conn = db::Connection::open_raw(app_dir + "/halvorn.db");
        ASSERT_TRUE(conn.ok()) << conn.error();
        auto count = conn.value()->query_row("SELECT COUNT(*) FROM users");
        ASSERT_TRUE(count.ok()) << count.error();
        // Kept to compare after the second start: a repeated seed would change the number.
        users = count.value()->integer(0);
        EXPECT_GT(users, 0) << "the demo data was seeded";
        // A mark the program itself never makes. If the later start replaced the database file,
        // the table would be gone and the query for 7 would fail.
        ASSERT_TRUE(conn.value()->exec_batch("CREATE TABLE kept_between_starts (x); INSERT INTO kept_between_starts VALUES (7);").ok());
    }

    {
        Program second(home.path(), data_home);
        ASSERT_TRUE(wait_for_window(second)) << second.error_output();
        auto said = second.error_output();
        EXPECT_NE(said.find("Data directory: " + app_dir + "\n"), std::string::npos) << said;
        // The file was emptied at this start, so the line cannot be left over from the first
        // program.
        EXPECT_EQ(said.find("Created a new database"), std::string::npos) << said;
    }
    auto conn = db::Connection::open_raw(app_dir + "/halvorn.db");
    ASSERT_TRUE(conn.ok());
    auto kept = conn.value()->query_row("SELECT x FROM kept_between_starts");
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept.value()->integer(0), 7);
    auto count = conn.value()->query_row("SELECT COUNT(*) FROM users");
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count.value()->integer(0), users) << "no second seed";
}

TEST_F(ProgramTest, SetupFailuresStopWithTheirMessage)
{
    struct Case {
        char const* why;
        std::function<void(ProgramTest&)> arrange;
        char const* message;
    };
    // Each case blocks one step only. A directory in the place of the database file also creates
    // the data directory above it, so just the opening fails. A plain file in the place of the
    // data home means no folder can be made below it.
    Case const cases[] = {
        { "the database cannot be opened",
            [](ProgramTest& t) { fs::create_directories(t.app_dir + "/halvorn.db"); },
            "failed to initialize database: " },
        { "the data directory cannot be created",
            [](ProgramTest& t) { std::ofstream(t.data_home) << "a file, not a folder"; },
            "failed to create app data directory: " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Clears what the case before left: its directory at this path would keep the next case
        // from writing a file there.
        fs::remove_all(data_home);
        c.arrange(*this);
        Program program(home.path(), data_home);
        ASSERT_TRUE(program.started());
        auto status = program.wait_exit();
        ASSERT_TRUE(status.has_value()) << "still running";
        // A crash would come back as 128 or more, so 1 means the program ended by its own exit.
        EXPECT_EQ(*status, 1);
        auto output = program.error_output();
        // The message must be the first thing on standard error, with nothing reported before it.
        EXPECT_TRUE(output.starts_with(c.message)) << output;
        EXPECT_TRUE(output.ends_with("\n"));
        EXPECT_FALSE(window_shown(display, "Halvorn"));
    }
}
