// halvorn-invoke run as a process: one reply line per call line, over a
// database it creates in the directory it is given; an option, or no
// directory at all, answers the usage and makes nothing.
#include "db/schema.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A path in single quotes for the shell, appended piece by piece: GCC 12
// takes `"'" + path.string()` for a copy past the end of the string.
std::string quoted(fs::path const& path)
{
    std::string out = "'";
    out += path.string();
    out += '\'';
    return out;
}

// What the program says on standard error when it has opened `data` (an
// absolute directory), and how it found its database: "created",
// "seeded" (a file without users) or "opened".
std::string start_lines(std::string const& data, std::string_view found)
{
    std::string lines = "Data directory: " + data + "\n";
    if (found == "created")
        lines += "Created a new database: " + data + "/halvorn.db, with the demo accounts\n";
    else if (found == "seeded")
        lines += "Added the demo accounts to " + data + "/halvorn.db, which had no users\n";
    return lines;
}

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
    std::string errors;
};

class InvokeDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "halvorn-invoke-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // As the program sees it from inside: the path without links.
        m_dir = fs::canonical(pattern);
        fs::create_directory(m_dir / "cwd");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    Outcome run(std::string const& arguments, std::string const& input, std::string const& environment = {})
    {
        std::ofstream(m_dir / "in.txt") << input;
        // Run from an empty directory of its own, where a data directory made
        // from a relative name would appear.
        std::string command = "cd '" + (m_dir / "cwd").string() + "' && " + environment + " " + HALVORN_BINARY_DIR + "/halvorn-invoke "
            + arguments + " < '"
            + (m_dir / "in.txt").string() + "' > '" + (m_dir / "out.txt").string() + "' 2> '"
            + (m_dir / "err.txt").string() + "'";
        Outcome result;
        int raw = std::system(command.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream out(m_dir / "out.txt");
        for (std::string line; std::getline(out, line);)
            result.lines.push_back(line);
        std::stringstream errors;
        errors << std::ifstream(m_dir / "err.txt").rdbuf();
        result.errors = errors.str();
        return result;
    }

    fs::path m_dir;
};

TEST_F(InvokeDriver, AnswersEveryCallLineAndCarriesOn)
{
    fs::path data = m_dir / "data" / "nested";
    std::string input = "{\"cmd\":\"Login\",\"args\":{\"input\":{\"email\":\"a\",\"password\":\"b\"}}}\n"
                        "\n"
                        "   \n"
                        "{\"cmd\": \n"
                        "[1]\n"
                        "{\"args\":{}}\n"
                        "{\"cmd\":5}\n"
                        "{\"cmd\":\"no_such_command\"}\r\n"
                        "{\"cmd\":\"import_backup\",\"args\":{\"input\":{}}}\n";
    auto result = run(quoted(data), input);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(fs::exists(data / "halvorn.db"));

    ASSERT_EQ(result.lines.size(), 7u);
    std::vector<nlohmann::json> replies;
    for (auto const& line : result.lines) {
        SCOPED_TRACE(line);
        auto reply = nlohmann::json::parse(line);
        ASSERT_TRUE(reply.is_object());
        ASSERT_EQ(reply.size(), 1u);
        ASSERT_TRUE(reply.contains("error"));
        ASSERT_TRUE(reply["error"].is_string());
        EXPECT_NE(reply["error"], "");
        replies.push_back(reply);
    }
    EXPECT_EQ(replies[0]["error"], "Command Login not found");
    EXPECT_EQ(replies[2]["error"], "A call is a JSON object with \"cmd\" (text) and \"args\"");
    EXPECT_EQ(replies[3]["error"], replies[2]["error"]);
    EXPECT_EQ(replies[4]["error"], replies[2]["error"]);
    EXPECT_EQ(replies[5]["error"], "Command no_such_command not found");
    // A wired command reaches its arm, which reads its arguments first.
    EXPECT_EQ(replies[6]["error"],
        "invalid args `payload` for command `import_backup`: command import_backup missing required key payload");
}

// A call line of several MiB (a backup document and an unlisted member
// padding it) is read whole and imported from where it stands in the line.
TEST_F(InvokeDriver, ImportsTheDocumentOfALongCallLine)
{
    std::string login;
    for (auto const& account : hv::db::demo_accounts()) {
        if (account.role == "admin")
            login = nlohmann::json { { "cmd", "login" }, { "args", { { "input", { { "email", account.email }, { "password", account.password } } } } } }.dump();
    }
    ASSERT_FALSE(login.empty());
    std::string const data = quoted(m_dir / "data");
    std::string const export_call = R"({"cmd":"export_backup","args":{}})";
    auto exported = run(data, login + "\n" + export_call + "\n");
    ASSERT_EQ(exported.lines.size(), 2u) << exported.errors;
    auto document = nlohmann::json::parse(exported.lines[1]).at("ok");
    document["settings"].push_back({ { "key", "imported_from" }, { "value", "a long line" } });

    auto payload = document.dump();
    payload.insert(payload.size() - 1, ",\"notes\":\"" + std::string(std::size_t(3) << 20, 'x') + "\"");
    auto imported = run(data, login + "\n{\"cmd\":\"import_backup\",\"args\":{\"payload\":" + payload + "}}\n" + export_call + "\n");
    ASSERT_EQ(imported.lines.size(), 3u) << imported.errors;
    EXPECT_EQ(imported.lines[1], R"({"ok":null})");
    auto after = nlohmann::json::parse(imported.lines[2]).at("ok");
    after.erase("exported_at");
    document.erase("exported_at");
    EXPECT_EQ(after, document);
}

TEST_F(InvokeDriver, AnswersUsageInsteadOfTakingAnOptionForItsDirectory)
{
    struct Case {
        char const* why;
        char const* arguments;
        int status;
        bool on_stdout;
    };
    Case const cases[] = {
        { "no argument", "", 2, false },
        { "help", "--help", 0, true },
        { "short help", "-h", 0, true },
        { "another option", "--version", 2, false },
        { "an empty name", "''", 2, false },
        { "two directories", "one two", 2, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto result = run(c.arguments, "{\"cmd\":\"get_session\"}\n");
        EXPECT_EQ(result.status, c.status);
        auto const& usage = c.on_stdout ? (result.lines.empty() ? std::string() : result.lines.front()) : result.errors;
        EXPECT_EQ(usage.rfind("usage: halvorn-invoke DATA_DIR", 0), 0u) << usage;
        if (!c.on_stdout) {
            EXPECT_TRUE(result.lines.empty());
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "cwd"), fs::directory_iterator {}), 0);
    }
}

// A demo password shorter than any password may be stops it at its start,
// naming the variable, before it makes a directory or seeds an account; six
// characters are enough.
TEST_F(InvokeDriver, RefusesAShortDemoPasswordBeforeMakingAnything)
{
    struct Case {
        char const* environment;
        int status;
        char const* errors;
    };
    Case const cases[] = {
        { "HALVORN_DEMO_ADMIN_PASSWORD=abc12", 1, "HALVORN_DEMO_ADMIN_PASSWORD: Password must be at least 6 characters\n" },
        { "HALVORN_DEMO_PARENT_PASSWORD=12345 HALVORN_DEMO_STUDENT_PASSWORD=x", 1,
          "HALVORN_DEMO_STUDENT_PASSWORD: Password must be at least 6 characters\n" },
        { "HALVORN_DEMO_TEACHER_PASSWORD=abc123", 0, "" },
    };
    auto const data = (m_dir / "cwd" / "data").string();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.environment);
        auto result = run("data", "{\"cmd\":\"get_session\"}\n", c.environment);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.errors, c.status == 0 ? start_lines(data, "created") : std::string(c.errors));
        EXPECT_EQ(fs::exists(m_dir / "cwd" / "data"), c.status == 0);
        fs::remove_all(m_dir / "cwd" / "data");
    }
}

// What it opened is on standard error as an absolute path, whatever was
// typed, with a line when the database is new or was empty and so got the
// demo accounts, and a line when demo passwords are given to a database that
// already has users (they change nothing there). The directory is made
// owner-only, and an existing one is tightened to that, with its database.
TEST_F(InvokeDriver, SaysWhichDataDirectoryItOpenedAndWhatItFoundThere)
{
    auto const data = (m_dir / "cwd" / "school" / "data").string();
    auto const db_path = data + "/halvorn.db";
    auto const session = std::string("{\"cmd\":\"get_session\"}\n");
    auto mode = [](std::string const& path) { return fs::status(path).permissions() & fs::perms::all; };
    struct Case {
        char const* why;
        std::function<void()> arrange;
        std::string arguments;
        char const* environment;
        std::string errors;
    };
    Case const cases[] = {
        { "a new relative directory", [] {}, "school/../school/data", "", start_lines(data, "created") },
        { "the same directory again", [] {}, "./school/data/", "", start_lines(data, "opened") },
        { "demo passwords for a database with users", [] {}, quoted(fs::path(data)),
            "HALVORN_DEMO_ADMIN_PASSWORD=another1",
            start_lines(data, "opened") + "HALVORN_DEMO_ADMIN_PASSWORD only seeds an empty database: " + db_path
                + " already has users, and their passwords stay as they are\n" },
        { "three of them", [] {}, "school/data",
            "HALVORN_DEMO_PARENT_PASSWORD=another1 HALVORN_DEMO_ADMIN_PASSWORD=another2 "
            "HALVORN_DEMO_STUDENT_PASSWORD=another3",
            start_lines(data, "opened") + "HALVORN_DEMO_ADMIN_PASSWORD, HALVORN_DEMO_STUDENT_PASSWORD and "
                "HALVORN_DEMO_PARENT_PASSWORD only seed an empty database: " + db_path
                + " already has users, and their passwords stay as they are\n" },
        { "a directory open to everyone, its database too",
            [&] {
                fs::permissions(data, fs::perms(0755));
                fs::permissions(db_path, fs::perms(0644));
            },
            "school/data", "", start_lines(data, "opened") },
        { "a database whose users are gone",
            [&] {
                std::string sql = "sqlite3 " + quoted(fs::path(db_path)) + " 'PRAGMA foreign_keys = OFF; DELETE FROM users;'";
                ASSERT_EQ(std::system(sql.c_str()), 0);
            },
            "school/data", "HALVORN_DEMO_ADMIN_PASSWORD=another1", start_lines(data, "seeded") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        c.arrange();
        auto result = run(c.arguments, session, c.environment);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(mode(data), fs::perms::owner_all);
        EXPECT_EQ(mode(db_path), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(mode(data + "/tmp"), fs::perms::owner_all);
    }
    // The last start seeded with the password it was given.
    nlohmann::json login = { { "cmd", "login" },
        { "args", { { "input", { { "email", "admin@halvorn.local" }, { "password", "another1" } } } } } };
    auto signed_in = run("school/data", login.dump() + "\n");
    ASSERT_EQ(signed_in.lines.size(), 1u) << signed_in.errors;
    EXPECT_EQ(signed_in.lines[0].rfind("{\"ok\":", 0), 0u) << signed_in.lines[0];
}

} // namespace
