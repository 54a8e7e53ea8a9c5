// The video room with a stand-in server: its start, status, restarts and
// stops, a child that crashed, the program ending with the room running,
// the written configuration, and the class video address with its
// fallbacks. The suites that run the stand-in (it listens on the room's
// fixed port) are named *OnPort8443.
#include "features/classroom/video_room.h"

#include "app/app_state.h"
#include "app/command_table.h"
#include "db/schema.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/temp_db.h"
#include "fixtures/test_app.h"
#include "net/local_address.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace hv;
using Json = nlohmann::json;
namespace fs = std::filesystem;

extern char** environ;

namespace {

// A file that is missing or cannot be opened reads as an empty string, not an error. starts()
// relies on this to report no starts before started.txt exists, and running_children() to pass
// over a process that ends while it is being looked at.
std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compared byte for byte with the written configuration, so spacing and a final newline in the
// fixture count too.
std::string golden_config() { return read_file(fs::path(HALVORN_SOURCE_DIR) / "tests/fixtures/video_room_config.json"); }

// Puts the stand-in where the real server is looked for.
void install_stand_in(fs::path const& data_dir)
{
    fs::create_directories(data_dir / "galene");
    // copy_file carries the permission bits over with the content, so the copy stays executable
    // under its new name.
    fs::copy_file(fs::path(HALVORN_BINARY_DIR) / "video_room_stand_in", data_dir / "galene" / "galene.exe",
        fs::copy_options::overwrite_existing);
}

// Each start of the stand-in: its process id, then its arguments.
struct Start {
    int pid = 0;
    std::vector<std::string> arguments;
};

// Fields are split at tabs, so a path with spaces stays one argument. The line "4242, tab,
// -config, tab, /tmp/x" gives pid 4242 and the arguments -config and /tmp/x. A line that does not
// begin with a number makes stoi throw, which fails the test.
std::vector<Start> starts(fs::path const& data_dir)
{
    std::vector<Start> result;
    std::istringstream lines(read_file(data_dir / "galene" / "started.txt"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        Start s;
        std::string field;
        std::getline(fields, field, '\t');
        s.pid = std::stoi(field);
        while (std::getline(fields, field, '\t'))
            s.arguments.push_back(field);
        result.push_back(s);
    }
    return result;
}

// The condition is tried before the clock is looked at, so one that already holds returns at once.
// One that stays false is polled about every 20 ms and given up after some ten seconds.
bool wait_until(std::function<bool()> const& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A completed connect shows only that something listens on 8443 at the loopback address; no
// request is sent. With no listener the connect is refused, which is how the tests see that the
// room has closed.
bool room_port_answers()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(8443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Gone, or a zombie that nobody has reaped yet: either way it runs no more.
bool process_gone(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;
    // The process name sits in parentheses and may itself contain a closing one, so the search
    // runs from the end. In "12 (x) Z 1" the last parenthesis is at index 5 and the state letter
    // two further on, at 7: Z, a zombie.
    auto close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'Z';
}

// The children of this process, not yet ended, that run `program`.
int running_children(std::string const& program)
{
    int count = 0;
    for (auto const& task : fs::directory_iterator("/proc/self/task")) {
        std::istringstream children(read_file(task.path() / "children"));
        for (int pid; children >> pid;) {
            auto command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
            // cmdline separates the arguments with NUL bytes. Going through c_str() cuts the text
            // at the first one, so only the program path is compared, and it must match `program`
            // exactly.
            if (command.c_str() == program && !process_gone(pid))
                ++count;
        }
    }
    return count;
}

std::string expected_room_url()
{
    return "http://" + net::local_ipv4_text().value_or("127.0.0.1") + ":8443/group/classroom/";
}

fs::path data_dir_of(fixtures::TestApp& app) { return fs::path(app.db_path()).parent_path(); }

void as_role(fixtures::TestApp& app, std::string const& role)
{
    fixtures::act_as(app, fixtures::demo_user(app, role));
}

// The exception leaves the block while `held` is still alive, so the guard is released during
// unwinding. From then on the lock reports an error to those who take it, which the test using
// this helper expects as "poisoned lock".
void poison(VideoRoomState& room)
{
    try {
        auto held = room.process.lock();
        throw std::runtime_error("a holder failed");
    } catch (std::runtime_error const&) {
    }
}

} // namespace

TEST(VideoRoomOnPort8443, StartsReportsRestartsAndStops)
{
    fixtures::TestApp app;
    as_role(app, "teacher");
    auto dir = data_dir_of(app);
    install_stand_in(dir);

    auto idle = app.call("get_video_status").value();
    // nlohmann::json keeps object keys sorted, so this comparison checks names and values but not
    // their order. The text comparison after it pins the order in which the reply is really sent.
    EXPECT_EQ(idle.dump(), Json({ { "running", false }, { "port", 8443 }, { "room", "classroom" }, { "url", nullptr },
                                    { "galene_installed", true }, { "message", "Galene installed but not running." },
                                    { "class_video_available", true } })
                               .dump());
    EXPECT_EQ(app.call_text("get_video_status").value(),
        "{\"running\":false,\"port\":8443,\"room\":\"classroom\",\"url\":null,\"galene_installed\":true,"
        "\"message\":\"Galene installed but not running.\",\"class_video_available\":true}");

    auto live = app.call("start_video").value();
    EXPECT_EQ(live["running"], true);
    EXPECT_EQ(live["url"], expected_room_url());
    EXPECT_EQ(live["message"], "Galene video room is live.");
    EXPECT_TRUE(room_port_answers());
    EXPECT_EQ(running_children(galene_program_path(dir.string())), 1);

    // Started from an argument vector with exactly the four arguments.
    auto first = starts(dir);
    // An ASSERT, since first[0] below would read past the end of an empty vector.
    ASSERT_EQ(first.size(), 1u);
    auto galene = dir / "galene";
    EXPECT_EQ(first[0].arguments, (std::vector<std::string> { "-config", (galene / "config.json").string(), "-datadir",
                                      (galene / "data").string() }));
    EXPECT_TRUE(fs::is_directory(galene / "data"));
    EXPECT_EQ(read_file(galene / "config.json"), golden_config());
    struct stat info {};
    ASSERT_EQ(stat((galene / "config.json").c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits. 0600 means the owner
    // alone can read the file, which holds the teacher's password.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second start stops the first child and writes the file anew.
    std::ofstream(galene / "config.json") << "spoilt";
    fs::permissions(galene / "config.json", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(app.call("start_video").ok());
    auto both = starts(dir);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(process_gone(both[0].pid));
    EXPECT_FALSE(process_gone(both[1].pid));
    EXPECT_EQ(read_file(galene / "config.json"), golden_config());
    ASSERT_EQ(stat((galene / "config.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto stopped = app.call("stop_video").value();
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["url"], nullptr);
    EXPECT_EQ(stopped["message"], "Galene installed but not running.");
    EXPECT_TRUE(process_gone(both[1].pid));
    EXPECT_FALSE(room_port_answers());
    // The port being closed does not prove that the child ended; counting the children that run
    // the program does.
    EXPECT_EQ(running_children(galene_program_path(dir.string())), 0);
    // Nothing running: the stop answers the status all the same.
    EXPECT_EQ(app.call("stop_video").value()["running"], false);
}

TEST(VideoRoomOnPort8443, AChildThatCrashedIsReportedStoppedAndStartedAgain)
{
    fixtures::TestApp app;
    as_role(app, "admin");
    auto dir = data_dir_of(app);
    install_stand_in(dir);
    ASSERT_TRUE(app.call("start_video").ok());
    auto first = starts(dir).at(0).pid;

    kill(first, SIGKILL);
    // kill() only sends the signal, so the end of the child has to be waited for. Asking the
    // status straight away could still find it running.
    ASSERT_TRUE(wait_until([&] { return !video_room_running(app.state().video_room); }));
    auto status = app.call("get_video_status").value();
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["url"], nullptr);
    EXPECT_EQ(status["message"], "Galene installed but not running.");

    // The ended child stays in the slot until a stop or start empties it.
    EXPECT_TRUE(app.state().video_room.process.lock().value()->has_value());
    EXPECT_TRUE(app.call("stop_video").ok());
    // The guard from lock() is a temporary that is released at the end of each statement, so the
    // slot is free again for the next command to lock.
    EXPECT_FALSE(app.state().video_room.process.lock().value()->has_value());

    auto again = app.call("start_video").value();
    EXPECT_EQ(again["running"], true);
    EXPECT_EQ(starts(dir).size(), 2u);
    EXPECT_TRUE(room_port_answers());
}

// A child is launched but its handle cannot be stored, because the slot's lock is poisoned. Were
// it left alone, nothing could stop it later, so start_video_room must end it before returning the
// error.
TEST(VideoRoomOnPort8443, AChildTheSlotCannotHoldIsStoppedBeforeTheRefusal)
{
    fixtures::TempDir dir;
    install_stand_in(dir.path());
    VideoRoomState room;
    poison(room);

    auto started = start_video_room(room, dir.path(), "pw");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "poisoned lock: another task failed inside");
    // It may have been stopped before it could note its start: what counts
    // is that no child of ours runs it any more.
    EXPECT_EQ(running_children(galene_program_path(dir.path())), 0);
    // With the lock still poisoned the question gets a plain "not running", and the stop after it
    // returns quietly.
    EXPECT_FALSE(video_room_running(room));
    stop_video_room(room); // nothing to do, and no fault
}

TEST(VideoRoomOnPort8443, TheClassVideoAddressIsTheRoomWhenItStarts)
{
    fixtures::TempDir dir;
    auto conn = fixtures::open_seeded_database(dir);
    install_stand_in(dir.path());
    // An outside address is configured as well, so getting the room's address below shows that the
    // room comes first. The quotes in the password check that the stored value reaches the
    // configuration with its JSON escaping intact.
    conn->execute("INSERT INTO settings (key, value) VALUES ('galene_teacher_password', 'say \"op\"'),"
                  " ('external_video_url', 'https://elsewhere.test/')")
        .value();
    {
        VideoRoomState room;
        EXPECT_EQ(resolve_class_video_url(*conn, dir.path(), room), expected_room_url());
        EXPECT_TRUE(video_room_running(room));
    }
    auto config = Json::parse(read_file(fs::path(dir.path()) / "galene" / "config.json"));
    EXPECT_EQ(config["users"]["teacher"]["password"], "say \"op\"");
    // The state that held the room has gone, and the room with it.
    auto recorded = starts(dir.path());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(process_gone(recorded[0].pid));
    EXPECT_FALSE(room_port_answers());
}

// The class hub's start opens the room for a session that asks for video
// (absent counts as asking) and its stop ends the room; a session started
// without video takes no address, not even a configured one.
TEST(VideoRoomOnPort8443, TheClassHubStartsTheRoomAndItsStopEndsIt)
{
    fixtures::TestApp app;
    as_role(app, "teacher");
    // By socket convention port 0 asks the system for a free port, which keeps the hub clear of
    // whatever else is listening on the machine.
    app.state().hub.lock().value()->port = 0;
    auto dir = data_dir_of(app);
    auto course = fixtures::query_text(app, "SELECT id FROM courses WHERE code = 'SCI-101'");
    auto start = [&](Json input) { return app.call("start_class_hub", { { "input", std::move(input) } }); };

    // The key enable_video is left out here, and sent as null in the next start; both ask for
    // video. With no server to run and no address stored, the hub still starts, with a null
    // video_url.
    auto live = start({ { "course_id", course } });
    ASSERT_TRUE(live.ok()) << live.error();
    EXPECT_TRUE(live->at("video_url").is_null()) << "nothing installed, nothing configured";

    install_stand_in(dir);
    live = start({ { "course_id", course }, { "enable_video", nullptr } });
    ASSERT_TRUE(live.ok()) << live.error();
    EXPECT_EQ(live->at("video_url"), expected_room_url());
    EXPECT_EQ(live->at("video_running"), true);
    EXPECT_EQ(app.call("get_video_status").value()["running"], true);

    auto stopped = app.call("stop_class_hub");
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_TRUE(stopped->at("video_url").is_null());
    EXPECT_EQ(app.call("get_video_status").value()["running"], false);
    EXPECT_FALSE(room_port_answers());
    EXPECT_EQ(running_children(galene_program_path(dir.string())), 0);

    // Stored only now: an outside address present earlier would have filled the null video_url
    // expected from the first start. Here it proves that enable_video false suppresses even an
    // address that is available.
    app.state().db.lock().value()->execute("INSERT INTO settings (key, value) VALUES ('external_video_url', 'https://video.test/x')").value();
    auto without = start({ { "course_id", course }, { "enable_video", false } });
    ASSERT_TRUE(without.ok()) << without.error();
    EXPECT_TRUE(without->at("video_url").is_null());
    EXPECT_EQ(running_children(galene_program_path(dir.string())), 0);
    ASSERT_TRUE(app.call("stop_class_hub").ok());
    app.state().hub.lock().value()->shutdown.reset();
}

namespace {

// halvorn-invoke over a seeded data directory with the stand-in installed,
// with its standard input and output in our hands.
class InvokeSession {
public:
    // The pipe ends are close-on-exec, so the program gets only the copies that dup2 makes as its
    // descriptors 0 and 1. If it also inherited the writing end of its own input, closing ours in
    // end_input() would not give it an end of file.
    explicit InvokeSession(fixtures::TempDir const& dir)
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = std::string(HALVORN_BINARY_DIR) + "/halvorn-invoke";
        std::string data = dir.path();
        // posix_spawn takes non-const argument pointers ended by a null one, hence the local
        // strings and their data(). They need only last until the call returns.
        char* argv[] = { program.data(), data.data(), nullptr };
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            throw std::runtime_error("spawn");
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // The parent lets go of the child's ends. Were out[1] kept open here, a read after the
        // program died would wait for ever instead of seeing the end of the output.
        close(out[1]);
        m_in = in[1];
        m_out = fdopen(out[0], "r");
    }
    // Closing the input comes first. The kill and wait are for a program not yet waited for, as
    // when an ASSERT leaves the test early; after wait_for_end() m_pid is -1 and must be skipped,
    // since kill with -1 addresses every process the user may signal.
    ~InvokeSession()
    {
        end_input();
        if (m_out)
            fclose(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // One request line out, one reply line back. dump() without indentation escapes line breaks
    // inside strings, so a request stays on one line. A reply has to fit in 4095 bytes, its
    // newline included; a longer one would reach the parser cut short and throw.
    Json call(Json const& line)
    {
        auto text = line.dump() + "\n";
        if (write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write");
        char buffer[4096];
        if (!fgets(buffer, sizeof buffer, m_out))
            throw std::runtime_error("no reply");
        return Json::parse(buffer);
    }
    // Closing the pipe is how the program learns that no more requests come. Setting m_in to -1
    // makes a second call harmless: the destructor calls this again, and by then the number could
    // belong to another open file.
    void end_input()
    {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }
    // The exit status, or -1 when it did not exit by itself.
    int wait_for_end()
    {
        int status = 0;
        // exchange() clears m_pid as it is used, so the destructor does not signal or wait for a
        // process id that the system may have given away again.
        waitpid(std::exchange(m_pid, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // To be called before wait_for_end(), which resets m_pid to -1. It does not reap the program,
    // so a wait_for_end() follows it.
    void kill_hard() { kill(m_pid, SIGKILL); }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;
};

// Signs in the demo teacher and starts the room; the stand-in's id.
int start_room_in(InvokeSession& session, fixtures::TempDir const& dir)
{
    for (auto const& account : db::demo_accounts()) {
        if (account.role == "teacher") {
            auto login = session.call({ { "cmd", "login" },
                { "args", { { "input", { { "email", account.email }, { "password", account.password } } } } } });
            EXPECT_TRUE(login.contains("ok")) << login.dump();
        }
    }
    auto started = session.call({ { "cmd", "start_video" } });
    EXPECT_EQ(started["ok"]["running"], true) << started.dump();
    auto recorded = starts(dir.path());
    // The last line is the newest start. 0 stands for none recorded, and the caller checks for it
    // before looking the id up in /proc.
    return recorded.empty() ? 0 : recorded.back().pid;
}

} // namespace

TEST(VideoRoomOnPort8443, TheRoomEndsWithTheProgram)
{
    struct Case {
        char const* why;
        bool killed;
    };
    Case const cases[] = {
        { "the program ends normally: its state stops the room", false },
        { "the program is killed: the room dies with it", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir dir;
        fixtures::seeded_database_path(dir);
        install_stand_in(dir.path());
        // Declared after `dir`, so it is destroyed first: the program has ended before its data
        // directory is cleared away.
        InvokeSession session(dir);
        int pid = start_room_in(session, dir);
        ASSERT_GT(pid, 0);
        ASSERT_FALSE(process_gone(pid));
        if (c.killed) {
            session.kill_hard();
            // Reaps the killed program. Its result of -1 is not checked, because a process ended
            // by a signal has no exit status.
            session.wait_for_end();
        } else {
            session.end_input();
            EXPECT_EQ(session.wait_for_end(), 0);
        }
        // The room is the program's child, not ours, so waitpid cannot be used on it; its end is
        // seen by polling /proc. The port is polled separately.
        EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
        EXPECT_TRUE(wait_until([] { return !room_port_answers(); }));
    }
}

TEST(VideoRoom, WithoutTheServerNothingStartsAndNothingIsWritten)
{
    fixtures::TestApp app;
    as_role(app, "teacher");
    auto dir = data_dir_of(app);

    auto status = app.call("get_video_status").value();
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["url"], nullptr);
    EXPECT_EQ(status["galene_installed"], false);
    EXPECT_EQ(status["message"], "Install Galene with scripts/install-galene.ps1 for live video.");

    EXPECT_EQ(app.call("start_video").error(), "Galene not installed. Run: powershell -File scripts/install-galene.ps1");
    // The refusal comes before the directory is made, so a failed start leaves no trace in the
    // data directory.
    EXPECT_FALSE(fs::exists(dir / "galene"));

    // A file that cannot be run: the files are written, the slot stays empty.
    fs::create_directories(dir / "galene");
    std::ofstream(dir / "galene" / "galene.exe") << "not a program";
    // Without an execute bit the launch fails with "Permission denied", for root too. Installation
    // is judged without regard to that bit, as the status message at the end shows.
    fs::permissions(dir / "galene" / "galene.exe", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(app.call("start_video").error(), "Failed to start Galene: Permission denied");
    EXPECT_TRUE(fs::exists(dir / "galene" / "config.json"));
    EXPECT_TRUE(fs::is_directory(dir / "galene" / "data"));
    EXPECT_FALSE(app.state().video_room.process.lock().value()->has_value());
    EXPECT_EQ(app.call("get_video_status").value()["message"], "Galene installed but not running.");
}

// Only the status is asked for, so no room starts and the test needs no port. Each case gets its
// own app, which keeps one case's settings and installed file out of the next.
TEST(VideoRoom, AClassGetsVideoFromTheRoomOrAConfiguredAddress)
{
    // What the class hub page offers: video ticked only where a class that
    // asks for it would get some.
    struct Case {
        char const* why;
        bool installed;
        std::vector<std::pair<char const*, char const*>> settings;
        bool available;
    };
    Case const cases[] = {
        { "nothing installed, nothing configured", false, {}, false },
        { "the room installed", true, {}, true },
        { "an outside room", false, { { "plugnmeet_base_url", " https://meet.example/ " } }, true },
        { "a video address", false, { { "external_video_url", "https://video.example/class" } }, true },
        { "a blank address", false, { { "external_video_url", "   " } }, false },
        { "an address no page links", false, { { "external_video_url", "javascript:alert(1)" } }, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TestApp app;
        as_role(app, "teacher");
        if (c.installed)
            install_stand_in(data_dir_of(app));
        for (auto const& [key, value] : c.settings)
            fixtures::exec(app, "INSERT INTO settings (key, value) VALUES (?1, ?2)", { key, value });
        EXPECT_EQ(app.call("get_video_status").value()["class_video_available"], c.available);
    }
}

TEST(VideoRoom, CommandsNeedATeacherOrAdministratorAndTheDataDirectory)
{
    fixtures::TestApp app;
    for (auto const* command : { "get_video_status", "start_video", "stop_video" }) {
        SCOPED_TRACE(command);
        // The previous round left a teacher signed in, so the session is emptied before the
        // signed-out check.
        app.state().session.lock().value()->reset();
        EXPECT_EQ(app.call(command).error(), "Not authenticated");
        for (auto const* role : { "student", "parent" }) {
            as_role(app, role);
            EXPECT_EQ(app.call(command).error(), "Access denied");
        }
        as_role(app, "teacher");
        // invoke_command is called directly so that a handle holding an error can be passed in
        // place of a usable one. The teacher passes the role check, and the handle's own message
        // must come back unchanged.
        auto reply = invoke_command(app.state(), AppHandle { Error { "no home folder", ErrorKind::refused } }, command, Json::object());
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "no home folder");
    }
}

TEST(VideoRoom, TheConfigurationKeepsAnyPasswordValidJson)
{
    EXPECT_EQ(video_room_config(default_galene_teacher_password),
        golden_config());
    // A quote, a backslash, a line break and a two-byte UTF-8 letter. Pasted in raw, pa"ss would
    // end the JSON string after pa; parsing the result and comparing shows that the value survives
    // the round trip.
    for (std::string password : { "pa\"ss", "back\\slash", "line\nbreak", "caf\xc3\xa9" }) {
        SCOPED_TRACE(password);
        auto config = Json::parse(video_room_config(password));
        EXPECT_EQ(config["users"]["teacher"]["password"], password);
        EXPECT_EQ(config["users"]["teacher"]["permissions"], "op");
    }
}

TEST(VideoRoom, TheClassVideoAddressFallsBackToTheConfiguredServices)
{
    struct Case {
        char const* why;
        std::map<std::string, std::string> settings;
        std::optional<std::string> url;
    };
    Case const cases[] = {
        { "base trimmed and stripped of slashes, room trimmed",
            { { "plugnmeet_base_url", "  https://meet.test//  " }, { "plugnmeet_room", "  room 7  " } },
            "https://meet.test/?roomId=room 7" },
        { "a room stored blank gives the base and a slash",
            { { "plugnmeet_base_url", "https://meet.test" }, { "plugnmeet_room", "   " } }, "https://meet.test/" },
        { "no room row: the default room", { { "plugnmeet_base_url", "https://meet.test/" } },
            "https://meet.test/?roomId=halvorn" },
        { "a blank base goes on to the outside address",
            { { "plugnmeet_base_url", "  " }, { "external_video_url", "https://video.test/x" } },
            "https://video.test/x" },
        { "the outside address as stored, blanks included", { { "external_video_url", "  https://video.test/x  " } },
            "  https://video.test/x  " },
        { "an outside address of blanks only", { { "external_video_url", "   " } }, std::nullopt },
        { "nothing configured", {}, std::nullopt },
        // Pupils' browsers open the address as a link.
        { "an outside address that is no web address", { { "external_video_url", "javascript:alert(1)" } },
            std::nullopt },
        { "a base that is no web address", { { "plugnmeet_base_url", "file:///etc" } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir dir;
        auto conn = fixtures::open_seeded_database(dir);
        for (auto const& [key, value] : c.settings)
            conn->execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", { key, value }).value();
        VideoRoomState room;
        EXPECT_EQ(resolve_class_video_url(*conn, dir.path(), room), c.url);
        // With no server installed the room is passed over before anything is written, so the
        // fallbacks leave the data directory as it was.
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "galene"));
    }
}
