// The help and download pages, the installer download and the help command,
// served by a real sync server on loopback.
#include "servers/sync/help_pages.h"

#include "features/settings/settings.h"
#include "db/schema.h"
#include "fixtures/test_app.h"
#include "http/test_client.h"
#include "net/local_address.h"
#include "programs/program_process.h"
#include "servers/sync/sync_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace hv;

namespace {

// Binary mode keeps the bytes as given, which the byte-for-byte comparisons below rely on. The
// stream closes on return, so the file is complete before a request or a search opens it.
void write_file(std::filesystem::path const& path, std::string const& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Compares with tests/fixtures/<name>; a differing text is left in the
// working directory as <name>.actual, ready to be reviewed and copied over.
void expect_golden(std::string const& actual, std::string const& name)
{
    // The path starts at the source tree, so the comparison works from whatever directory the test
    // runs in. A golden file that cannot be opened reads as empty text, so a new page fails here
    // and leaves its first .actual behind.
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream expected;
    expected << in.rdbuf();
    if (actual == expected.str())
        return;
    write_file(name + ".actual", actual);
    // This failure is not fatal: the caller goes on, so one run can leave both the headers and the
    // body of a page for comparison.
    ADD_FAILURE() << name << " differs; the text served is in " << name << ".actual";
}

// A sync server over a fresh installation; nobody is signed in.
class Site {
public:
    Site()
    {
        auto state = m_app.state().sync_server.lock();
        // Port 0 lets the system pick a free port, and the call answers with the one it got. The
        // sync-server lock is held for the whole start and released when the constructor returns,
        // before a request is made.
        auto port = spawn_sync_server(*state.value(), m_app.state().db, "site-token", { "127.0.0.1", 0 });
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed start leaves as
        // an exception, which fails the test before it can use port 0.
        if (!port.ok())
            throw std::runtime_error(port.error());
        m_port = port.value();
    }
    ~Site()
    {
        // This body runs before m_app is destroyed, so the server stops while the database it was
        // given still exists. The ok() check matters because value() may only be used on a lock
        // that was really taken, and a destructor must not throw.
        if (auto state = m_app.state().sync_server.lock(); state.ok())
            stop_sync_instance(*state.value());
    }

    test::ClientResponse get(std::string const& path) { return test::fetch(m_port, "GET", path); }
    std::uint16_t port() const { return m_port; }
    fixtures::TestApp& app() { return m_app; }

private:
    fixtures::TestApp m_app;
    std::uint16_t m_port = 0;
};

// The status and every header but the date, one per line.
std::string head_text(test::ClientResponse const& response)
{
    std::string text = std::to_string(response.status) + "\n";
    for (auto const& header : response.headers) {
        // The date changes from one request to the next and would make each golden comparison
        // fail. The other headers keep the order of the response, so a reordering shows up as a
        // difference too.
        if (!http::names_equal(header.name, "Date"))
            text += header.name + ": " + header.value + "\n";
    }
    return text;
}

bool installer_available(fixtures::TestApp& app)
{
    auto info = app.call("get_help_info");
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a failed
    // call the && below stops before value() is read, and the answer is false.
    EXPECT_TRUE(info.ok()) << info.error();
    return info.ok() && info.value().at("windows_installer_available").get<bool>();
}

} // namespace

TEST(HelpPages, PagesMatchTheirGoldenFiles)
{
    Site site;
    struct Case {
        char const* path;
        char const* page;
        char const* head;
    };
    Case const cases[] = {
        { "/help", "help_page.html", "help_page_headers.txt" },
        { "/download", "download_page.html", "download_page_headers.txt" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        auto response = site.get(c.path);
        expect_golden(head_text(response), c.head);
        expect_golden(response.body, c.page);
        // This check does not lean on the golden files: if an .actual text with a demo password in
        // it were copied over the golden page, the comparison would pass but this loop would still
        // fail.
        for (auto const& account : db::demo_accounts()) {
            EXPECT_EQ(response.body.find(account.password), std::string::npos) << account.role;
        }
    }
    auto help = site.get("/help").body;
    // The help page has to show the address of each demo account, in code tags, even though the
    // passwords must stay off it.
    for (auto const& account : db::demo_accounts())
        EXPECT_NE(help.find("<code>" + account.email + "</code>"), std::string::npos) << account.email;
}

TEST(HelpPages, InstallerSearch)
{
    // One server runs through all the cases while HALVORN_DOWNLOAD_DIR changes under it, so the
    // setting has to be read anew for each request. A value kept from the start of the server
    // would fail from the second case on.
    Site site;
    struct Entry {
        char const* name;
        bool folder = false;
    };
    struct Case {
        char const* why;
        std::vector<Entry> entries;
        // The installer served; none: 404.
        char const* served;
        // What HALVORN_DOWNLOAD_DIR holds instead of the case's folder.
        char const* download_dir = nullptr;
    };
    // Names compare byte by byte. "x-1.9.exe" beats "x-1.10.exe" because they first differ at the
    // fifth character, where '9' is greater than '1'; "A.exe" comes before both since capitals
    // sort below small letters. In the first case '_' sorts above '-', so the versioned name wins.
    Case const cases[] = {
        { "the name that sorts last wins", { { "Halvorn-setup.exe" }, { "Halvorn_0.26.0_x64-setup.exe" } },
          "Halvorn_0.26.0_x64-setup.exe" },
        { "byte order, not number order", { { "x-1.10.exe" }, { "x-1.9.exe" }, { "A.exe" } }, "x-1.9.exe" },
        { "any letter case", { { "SETUP.EXE" }, { "notes.txt" } }, "SETUP.EXE" },
        { "partial download, no extension, a dot file", { { "setup.exe.part" }, { "setup" }, { ".exe" } }, nullptr },
        { "a folder named like an installer is no candidate", { { "a.exe" }, { "zz.exe", true } }, "a.exe" },
        { "only a folder", { { "zz.exe", true } }, nullptr },
        { "empty folder", {}, nullptr },
        { "empty setting names no folder", { { "a.exe" } }, nullptr, "" },
        { "missing folder", { { "a.exe" } }, nullptr, "/nonexistent/halvorn-downloads" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir dir;
        for (auto const& entry : c.entries) {
            auto path = std::filesystem::path(dir.path()) / entry.name;
            // Each file holds its own name, so the body check at the end of the loop shows which
            // file was sent and not just that one was.
            if (entry.folder)
                std::filesystem::create_directory(path);
            else
                write_file(path, std::string("bytes of ") + entry.name);
        }
        // The pointer is tested, not the text: an empty string in download_dir is passed on as an
        // empty setting, while nullptr selects the folder just filled.
        setenv("HALVORN_DOWNLOAD_DIR", c.download_dir ? c.download_dir : dir.path().c_str(), 1);

        // The same search is seen three ways: called directly, through the download route and
        // through the help command. They must agree, or the page could offer an installer that the
        // route then answers with 404.
        auto found = find_windows_installer();
        auto response = site.get("/download/win");
        EXPECT_EQ(installer_available(site.app()), c.served != nullptr);
        if (!c.served) {
            EXPECT_FALSE(found);
            EXPECT_EQ(response.status, 404);
            EXPECT_EQ(response.body, "");
            continue;
        }
        // ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, std::filesystem::path(dir.path()) / c.served);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("Content-Type"), "application/octet-stream");
        // The names served in this table are plain ones, so the header carries them quoted and has
        // no encoded second form. DownloadNameInTheHeader covers the others.
        EXPECT_EQ(response.header("Content-Disposition"), std::string("attachment; filename=\"") + c.served + "\"");
        EXPECT_EQ(response.body, std::string("bytes of ") + c.served);
    }
}

TEST(HelpPages, DownloadNameInTheHeader)
{
    Site site;
    struct Case {
        char const* why;
        std::string file;
        // The Content-Disposition value; none: the header is left out.
        std::optional<std::string> disposition;
        // The name `curl -OJ` saves the download under (none: the address's).
        char const* saved_as;
    };
    // In the plain name each unsuitable character becomes one underscore, however many bytes it
    // has; the encoded name spells out each byte. So the two-byte é and the tab after it give "__"
    // and also %C3%A9%09, and the three-byte euro sign gives "_" and %E2%82%AC. In "100%25.exe"
    // the percent sign itself is encoded, which gives 100%2525.exe. A tab is encoded like this,
    // whereas the other control bytes in the table drop the header.
    Case const cases[] = {
        { "a plain name stands as it is", "Halvorn_2.0 (x64)+setup.exe", R"(attachment; filename="Halvorn_2.0 (x64)+setup.exe")",
          "Halvorn_2.0 (x64)+setup.exe" },
        { "quotes and backslashes only in the encoded name", "say \"hi\" \\ bye.exe",
          R"(attachment; filename="say _hi_ _ bye.exe"; filename*=UTF-8''say%20%22hi%22%20%5C%20bye.exe)",
          "say _hi_ _ bye.exe" },
        { "a percent sign too", "100%25.exe", R"(attachment; filename="100_25.exe"; filename*=UTF-8''100%2525.exe)",
          "100_25.exe" },
        { "a character beyond ASCII, and a tab", "caf\xc3\xa9\tsetup \xe2\x82\xac.exe",
          R"(attachment; filename="caf__setup _.exe"; filename*=UTF-8''caf%C3%A9%09setup%20%E2%82%AC.exe)",
          "caf__setup _.exe" },
        { "a line break drops the header", "evil\r\nSet-Cookie: x.exe", std::nullopt, "win" },
        { "a control byte drops the header", "bell\x07.exe", std::nullopt, "win" },
        { "DEL drops the header", "del\x7f.exe", std::nullopt, "win" },
        { "not UTF-8: the fallback name", "\xff\xfe.exe", R"(attachment; filename="Halvorn-setup.exe")",
          "Halvorn-setup.exe" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TempDir dir;
        write_file(std::filesystem::path(dir.path()) / c.file, "MZ installer");
        setenv("HALVORN_DOWNLOAD_DIR", dir.path().c_str(), 1);
        auto response = site.get("/download/win");
        // The status is 200 in each case: a name that cannot go into the header costs the download
        // its name, not its content.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "MZ installer");
        auto disposition = response.header("Content-Disposition");
        // Turning the header into an optional string keeps a missing header apart from one with an
        // empty value.
        EXPECT_EQ(disposition ? std::optional<std::string>(*disposition) : std::nullopt, c.disposition);
        // The file name with a line break in it contains the text of a Set-Cookie header. Written
        // out raw, it would end the Content-Disposition line and start a header of its own.
        EXPECT_FALSE(response.header("Set-Cookie"));

        // curl reads the plain name alone, unescaped, as most clients do.
        fixtures::TempDir saved;
        // With -J curl takes the name from Content-Disposition, and without that header -O falls
        // back to the last part of the address, hence "win" in the table. The output directory
        // keeps downloads out of the working directory.
        auto curl = test::run_program({ "/usr/bin/curl", "-sS", "-O", "-J", "--output-dir", saved.path(),
                                        "http://127.0.0.1:" + std::to_string(site.port()) + "/download/win" });
        EXPECT_EQ(curl.status, 0) << curl.errors;
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(saved.path()))
            names.push_back(entry.path().filename().string());
        // Comparing the whole list also proves that exactly one file was written.
        EXPECT_EQ(names, std::vector<std::string> { c.saved_as });
    }
}

TEST(HelpInfo, ReportsThePublicAddresses)
{
    // What this machine gives: the webhook falls back to the LAN address
    // only where there is one.
    auto lan = net::local_ipv4_text();
    nlohmann::json lan_webhook = nullptr;
    if (lan)
        lan_webhook = "http://" + *lan + ":8766/api/whatsapp/webhook";
    struct Case {
        char const* why;
        // An empty optional means that no row is stored at all, which differs from a stored text
        // that is blank.
        std::optional<char const*> base;
        std::optional<char const*> hub_path;
        nlohmann::json public_base_url;
        char const* public_hub_path;
        nlohmann::json webhook_url;
        nlohmann::json hub_join_url;
        nlohmann::json download_web_url;
    };
    Case const cases[] = {
        { "nothing stored", {}, {}, nullptr, "/hub", lan_webhook, nullptr, nullptr },
        { "base trimmed and without trailing slashes", "  https://school.example// ", {}, "https://school.example",
          "/hub", "https://school.example/api/whatsapp/webhook", "https://school.example/hub/student",
          "https://school.example/download" },
        { "a single slash is the empty base", "/", {}, "", "/hub", "/api/whatsapp/webhook", "/hub/student",
          "/download" },
        { "hub path reported as stored", "https://s.example", "/hub/", "https://s.example", "/hub/",
          "https://s.example/api/whatsapp/webhook", "https://s.example/hub/student", "https://s.example/download" },
        { "blank hub path is the default", {}, "  ", nullptr, "/hub", lan_webhook, nullptr, nullptr },
    };
    // An empty folder pins windows_installer_available to false, whatever an earlier test or the
    // machine's environment left in the variable.
    fixtures::TempDir empty;
    setenv("HALVORN_DOWNLOAD_DIR", empty.path().c_str(), 1);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TestApp app; // nobody signed in: the help page is read before
        {
            // The database lock ends with this block, before the command below runs.
            auto db = app.state().db.lock();
            if (c.base) {
                ASSERT_TRUE(upsert_setting(db.value().conn(), "public_base_url", *c.base).ok());
            }
            if (c.hub_path) {
                ASSERT_TRUE(upsert_setting(db.value().conn(), "public_hub_path", *c.hub_path).ok());
            }
        }
        // An ordered_json keeps the keys as written here, while a plain json object would sort
        // them. Comparing the dumped text therefore checks the order of the keys as well as their
        // values.
        nlohmann::ordered_json expected = {
            { "app_version", "1.0.0" },
            { "public_base_url", c.public_base_url },
            { "public_hub_path", c.public_hub_path },
            { "webhook_url", c.webhook_url },
            { "hub_join_url", c.hub_join_url },
            { "download_web_url", c.download_web_url },
            { "sync_running", false },
            { "github_url", "https://github.com/halvorn/halvorn" },
            { "windows_installer_available", false },
        };
        auto reply = app.call_text("get_help_info");
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply.value(), expected.dump());
    }
}

TEST(HelpInfo, FollowsTheSyncServerAndItsLocks)
{
    fixtures::TestApp app;
    auto running = [&] {
        auto info = app.call("get_help_info");
        EXPECT_TRUE(info.ok()) << info.error();
        return info.ok() && info.value().at("sync_running").get<bool>();
    };
    EXPECT_FALSE(running());
    {
        // The block releases the lock before running() is called, because get_help_info takes the
        // same lock to learn whether the server runs.
        auto state = app.state().sync_server.lock();
        ASSERT_TRUE(spawn_sync_server(*state.value(), app.state().db, "token-1", { "127.0.0.1", 0 }).ok());
    }
    EXPECT_TRUE(running());
    // The temporary lock lasts until the end of this statement: the stop happens under it, and the
    // next call finds it free.
    stop_sync_instance(*app.state().sync_server.lock().value());
    EXPECT_FALSE(running());

    // A holder that failed inside poisons the sync-server lock for good.
    try {
        // The guard is destroyed while the exception unwinds this block, and that is what marks
        // the lock as poisoned.
        auto state = app.state().sync_server.lock();
        throw std::runtime_error("failed while holding the lock");
    } catch (std::runtime_error const&) {
    }
    auto info = app.call("get_help_info");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "poisoned lock: another task failed inside");
    // Poisoning stays with the one lock: the database can still be used.
    EXPECT_TRUE(app.state().db.lock().ok());
}

TEST(HelpPages, InstallerDownloadsAreStreamedAndBounded)
{
    fixtures::TempDir dir;
    std::string const installer(3 * 1024 * 1024, 'z');
    write_file(std::filesystem::path(dir.path()) / "setup.exe", installer);
    setenv("HALVORN_DOWNLOAD_DIR", dir.path().c_str(), 1);

    // Each reply reads the file as it goes out instead of holding it.
    std::vector<http::Response> under_way;
    // The handler is called directly, without a server. Keeping each response in under_way keeps
    // its download open, so after the loop all max_concurrent_downloads places are taken.
    for (int i = 0; i < max_concurrent_downloads; ++i) {
        auto response = handle_download_windows({});
        ASSERT_EQ(response.status, 200);
        EXPECT_TRUE(response.body.empty());
        ASSERT_TRUE(response.stream);
        EXPECT_EQ(response.stream->size, installer.size());
        under_way.push_back(std::move(response));
    }
    // This is one download more than the limit: it is refused at once with a time to retry, not
    // queued.
    auto refused = handle_download_windows({});
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "30");

    // A download that ends gives its place back.
    under_way.pop_back();
    // This response is a temporary and gives its place back at the end of the statement.
    EXPECT_EQ(handle_download_windows({}).status, 200);
    // Frees the remaining places, so the request through the real server below starts from none
    // taken.
    under_way.clear();

    Site site;
    auto whole = site.get("/download/win");
    EXPECT_EQ(whole.status, 200);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 3 MiB, as EXPECT_EQ
    // would try to do.
    EXPECT_TRUE(whole.body == installer);
}
