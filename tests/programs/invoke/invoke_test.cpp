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
#include <iterator>
#include <sstream>
#include <string>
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
        m_dir = pattern;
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
    for (auto const& c : cases) {
        SCOPED_TRACE(c.environment);
        auto result = run("data", "{\"cmd\":\"get_session\"}\n", c.environment);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(fs::exists(m_dir / "cwd" / "data"), c.status == 0);
        fs::remove_all(m_dir / "cwd" / "data");
    }
}

} // namespace
