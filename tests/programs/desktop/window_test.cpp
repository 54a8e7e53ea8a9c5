// The window "main" with the real web view: configuration, the page served
// from the embedded assets, the command bridge and where links go.
#include "programs/desktop/window.h"

#include "db/schema.h"
#include "programs/desktop/command_queue.h"
#include "programs/desktop/page.h"
#include "programs/desktop/save_dialog.h"
#include "programs/desktop/window_support.h"
#include "fixtures/temp_db.h"
#include "app/app_state.h"
#include "app/startup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace hv::assets {
// The small page that most tests load through open_test_page(). The tests of the program's own
// interface load ui_assets() instead.
AssetTable test_page_assets();
}

using namespace hv;
using namespace hv::desktop;
using namespace hv::assets;
using namespace hv::testing_window;
using namespace std::chrono_literals;

namespace {

// SetUp prepares only the database and the application state; each test opens its window itself,
// through open() or open_test_page(), after any preparation it needs. The folder is declared first
// and so destroyed last, after the state whose database lives in it.
class WindowTest : public testing::Test {
protected:
    fixtures::TempDir dir;
    std::unique_ptr<AppState> app;
    CommandQueue commands;
    // Addresses the window handed to its opener, in order. The tests' opener only records them, so
    // nothing is launched on the machine.
    std::vector<std::string> opened;
    // Empty until open() runs, so TearDown can tell a test that never opened a window.
    MainWindow window {};

    void SetUp() override
    {
        // A failed ASSERT here makes the test framework skip the test body, but TearDown still
        // runs, with no window to destroy.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        app = std::make_unique<AppState>(Database(fixtures::open_seeded_database(dir)));
    }

    void TearDown() override
    {
        if (window.window)
            gtk_widget_destroy(GTK_WIDGET(window.window));
        // Lets what the destroyed window left in the event loop finish while the application state
        // and the command queue still exist.
        run_for(50ms);
    }

    void open(AssetTable assets)
    {
        window = open_main_window(*app, commands,
            { assets, dir.path(), [this](std::string const& uri) { opened.push_back(uri); } });
    }

    void open_test_page()
    {
        open(test_page_assets());
        // The test for a body comes first because the view starts with a document that may not
        // have one yet; `ready` is the page's own sign that it has set itself up.
        ASSERT_TRUE(page_wait(window.view, "document.body && document.body.dataset.ready === 'yes'"))
            << "the test page did not load";
    }

    std::string eval(std::string const& body) { return page_eval(window.view, body); }

    std::string text_of(char const* id)
    {
        return eval(std::string("return document.getElementById('") + id + "').textContent;");
    }

    // Every message the page posted before this has been handled once a
    // call made after it is answered.
    void settle()
    {
        eval("await window.__HALVORN__.invoke('settle_x').catch(() => {}); return '';");
        // The answered call covers only messages. The extra time is for effects that reach the
        // program another way, such as a navigation the click or script began.
        run_for(100ms);
    }
};

// Answers every connection on a loopback port with one small page that
// reports to its parent whether it can see the command handlers.
class LabServer {
public:
    LabServer()
    {
        // Port 0, left by the zeroed address, asks the system for a free port; getsockname then
        // reads back which one it gave. Tests running side by side therefore do not compete for a
        // fixed number.
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_socket, 8) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
        // Started last, when the port is known and the socket listens. A client that connects
        // before the thread reaches its accept call waits in the backlog.
        m_thread = std::thread([this] { serve(); });
    }
    ~LabServer()
    {
        // The flag is set first, then the shutdown wakes a thread blocked in accept, which returns
        // an error and ends the loop. The join must come last: destroying a thread that is still
        // joinable ends the process.
        m_stopping = true;
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        // Both values read "undefined" when the frame has neither the handlers nor the client. The
        // message goes to any origin, since the parent page's origin differs from this server's.
        static constexpr char page[] = "<!doctype html><title>lab</title><script>"
                                       "const h = window.webkit && window.webkit.messageHandlers;"
                                       "parent.postMessage({ lab: typeof (h && h.halvorn_invoke),"
                                       " shim: typeof window.__HALVORN__ }, '*');</script>";
        while (!m_stopping) {
            int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // The request is read but not interpreted, so any path gets the same page: "/lab" and
            // "/top" need no setup of their own.
            char request[4096];
            (void)::recv(client, request, sizeof request, 0);
            // The array's size includes the closing zero byte, which is not sent; the length is
            // therefore one less.
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
                + std::to_string(sizeof page - 1) + "\r\n\r\n" + page;
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int m_socket = -1;
    int m_port = 0;
    // Written by the test's thread and read by the serving thread, hence atomic.
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

} // namespace

TEST_F(WindowTest, HasTheMainWindowsConfiguration)
{
    open_test_page();
    EXPECT_STREQ(gtk_window_get_title(window.window), "Halvorn");
    EXPECT_STREQ(gtk_window_get_role(window.window), "main");
    EXPECT_TRUE(gtk_window_get_resizable(window.window));
    EXPECT_TRUE(gtk_window_get_decorated(window.window));
    int width = 0, height = 0;
    gtk_window_get_size(window.window, &width, &height);
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 800);

    // Asks for less than the smallest size on purpose. The resize takes effect through the event
    // loop, so the wait runs until the width has moved from 1200; 500 x 400 must then have become
    // 900 x 600.
    gtk_window_resize(window.window, 500, 400);
    run_until([&] {
        gtk_window_get_size(window.window, &width, &height);
        return width != 1200;
    }, 2s);
    EXPECT_EQ(width, 900) << "never narrower than 900";
    EXPECT_EQ(height, 600) << "never lower than 600";

    // The window keeps ownership of its icon, so the reference is not released here.
    GdkPixbuf* icon = gtk_window_get_icon(window.window);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 16);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
}

TEST_F(WindowTest, ServesThePageFromTheEmbeddedAssets)
{
    open_test_page();
    EXPECT_EQ(eval("return location.href;"), page_url);
    EXPECT_EQ(eval("return document.title;"), "Halvorn test page");
    // A module import, a fetch() of JSON in UTF-8 and the stylesheet.
    EXPECT_TRUE(page_wait(window.view, "document.getElementById('data').textContent !== 'No data'"));
    // The letters outside ASCII show that the JSON was decoded as UTF-8 on its way from the table
    // to the page.
    EXPECT_EQ(text_of("data"), "Grüße aus dem Speicher");
    EXPECT_EQ(eval("return getComputedStyle(document.getElementById('status')).fontWeight;"), "700");
    // A client route answers with the entry document.
    EXPECT_EQ(eval("const r = await fetch('/courses/'); return r.headers.get('content-type') + ' '"
                   " + (await r.text()).includes('Halvorn test page');"),
        "text/html true");
    // The type matters beyond this check: a browser refuses to run a module script served under a
    // type that is not JavaScript.
    EXPECT_EQ(eval("return (await fetch('/lib/describe.js')).headers.get('content-type');"), "text/javascript");
}

TEST_F(WindowTest, RejectsARefusedCallWithThePlainMessage)
{
    open_test_page();
    // The rejection carries a bare string and not an Error, so `typeof e` gives "string" and a
    // page can show the message as it is.
    EXPECT_EQ(eval("return window.__HALVORN__.invoke('x', {}).then(() => 'resolved', (e) => typeof e + ': ' + e);"),
        "string: Command x not found");
    // Arguments the bridge cannot carry fail as an Error object.
    EXPECT_EQ(eval("return window.__HALVORN__.invoke('x', { n: 1n })"
                   ".then(() => 'resolved', (e) => (e instanceof Error) + ' ' + e.name);"),
        "true TypeError");
    // The client cannot be replaced by a later script of the page.
    EXPECT_EQ(eval("window.__HALVORN__ = null; return typeof window.__HALVORN__.invoke;"), "function");
    // The page's own world never sees the handlers, only the client.
    EXPECT_EQ(eval("return typeof (window.webkit && window.webkit.messageHandlers"
                   " && window.webkit.messageHandlers.halvorn_invoke);"),
        "undefined");
}

TEST_F(WindowTest, SignsInWithADemoAccountThroughThePage)
{
    open_test_page();
    // Fills in the form, clicks and returns the status line once it no longer begins with
    // "Signing". This relies on the page showing that text during the click; otherwise the wait
    // would end on the status of the attempt before. A timeout is not reported here but shows in
    // the text returned.
    auto sign_in = [&](std::string const& password) {
        eval("document.getElementById('email').value = 'admin@" + std::string(db::demo_email_domain) + "';"
            "document.getElementById('password').value = '" + password + "';"
            "document.querySelector('#login button').click(); return '';");
        page_wait(window.view, "!document.getElementById('status').textContent.startsWith('Signing')");
        return text_of("status");
    };
    // The refused attempt comes first, so the second also shows that a refusal leaves the form
    // usable.
    EXPECT_EQ(sign_in("wrong-password"), "Refused: Invalid email or password");
    EXPECT_EQ(sign_in("rovan907"), "Signed in as System Admin (admin)");
    // Looks at the program's own session as well, since the status line shows only what the page
    // believes.
    auto session = app->session.lock();
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.value()->has_value());
    EXPECT_EQ((*session.value())->user.role, Role::admin);
    EXPECT_FALSE(save_snapshot(window.view, "window-signed-in").empty());
}

TEST_F(WindowTest, FramesCannotReachTheCommands)
{
    LabServer lab;
    open_test_page();
    // A frame of the page's own origin, and an http frame as an AI lab is.
    ASSERT_TRUE(page_wait(window.view, "window.frameReports.some((r) => 'invokeHandler' in r)"));
    // All three are looked up inside the frame: the client and the two message handlers. Sharing
    // the page's origin must not be enough to get them.
    EXPECT_EQ(eval("return window.frameReports.find((r) => 'invokeHandler' in r);"),
        R"({"shim":"undefined","invokeHandler":"undefined","openHandler":"undefined"})");
    eval("document.getElementById('labframe').src = 'http://127.0.0.1:" + std::to_string(lab.port()) + "/lab'; return '';");
    ASSERT_TRUE(page_wait(window.view, "window.frameReports.some((r) => 'lab' in r)")) << "the http frame did not load";
    EXPECT_EQ(eval("return window.frameReports.find((r) => 'lab' in r);"), R"({"lab":"undefined","shim":"undefined"})");
    // Loading an http address inside a frame is no departure: the page keeps its own address and
    // the opener is not called.
    EXPECT_EQ(eval("return location.href;"), page_url);
    EXPECT_TRUE(opened.empty());
}

TEST_F(WindowTest, LinksLeavingThePageGoToTheSystemsHandler)
{
    open_test_page();
    struct Case {
        char const* why;
        char const* action;
        char const* opened; // none when empty
    };
    // The same link into a frame appears three times: a plain click loads it there, while Ctrl or
    // Shift asks for a new window and so hands it to the opener.
    Case const cases[] = {
        { "target _blank", "document.getElementById('blank').click();", "https://127.0.0.1:2/blank" },
        { "a plain link would take the page away", "document.getElementById('plain').click();",
            "http://127.0.0.1:2/plain" },
        { "Ctrl held on a link into a frame",
            "document.getElementById('framed').dispatchEvent(new MouseEvent('click',"
            " { bubbles: true, cancelable: true, ctrlKey: true }));",
            "http://127.0.0.1:2/framed" },
        { "Shift held", "document.getElementById('framed').dispatchEvent(new MouseEvent('click',"
                        " { bubbles: true, cancelable: true, shiftKey: true }));",
            "http://127.0.0.1:2/framed" },
        { "mailto", "document.getElementById('mail').click();", "mailto:office@example.test" },
        { "a script sends the page away", "location.href = 'https://127.0.0.1:2/scripted';",
            "https://127.0.0.1:2/scripted" },
        { "a file address never opens", "document.getElementById('file').click();", "" },
        { "the page handled the click", "document.getElementById('inside').click();", "" },
        { "a link into a frame loads there", "document.getElementById('framed').click();", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        opened.clear();
        eval(std::string(c.action) + " return '';");
        if (*c.opened) {
            // Waits only for the first address. The settle() after it gives a second one time to
            // arrive, so the count of exactly one means something; for the cases that open nothing
            // it is the whole waiting time.
            EXPECT_TRUE(run_until([&] { return !opened.empty(); }, 5s));
        }
        settle();
        if (*c.opened) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0], c.opened);
        } else {
            // The message is built only when the check fails, and then the list is not empty, so
            // front() has an element to return.
            EXPECT_TRUE(opened.empty()) << opened.front();
        }
        EXPECT_EQ(eval("return location.href;"), page_url) << "the page stays";
        EXPECT_EQ(eval("return document.title;"), "Halvorn test page");
    }
}

TEST_F(WindowTest, ATopLevelLoadOfAReachableSiteIsDroppedAndHandedOn)
{
    // This address does answer, unlike a dead link: if the load were let through, the server's
    // page would replace ours and its title would be "lab".
    LabServer site;
    open_test_page();
    auto address = "http://127.0.0.1:" + std::to_string(site.port()) + "/top";
    eval("location.href = '" + address + "'; return '';");
    EXPECT_TRUE(run_until([&] { return !opened.empty(); }, 10s));
    settle();
    EXPECT_EQ(opened, std::vector<std::string> { address });
    EXPECT_EQ(eval("return location.href;"), page_url);
    EXPECT_EQ(eval("return document.title;"), "Halvorn test page");
}

TEST_F(WindowTest, ACommandWaitsForTheStartupPassWhileTheWindowStaysResponsive)
{
    open_test_page();
    {
        // The seeded administrator, who is in a school.
        std::string admin_id;
        std::string admin_hash;
        {
            // The database guard lives only in this inner block, and the session guard only in the
            // outer one. Both must be released before the startup pass begins, because the pass
            // and the commands need these locks.
            auto db = app->db.lock();
            ASSERT_TRUE(db.ok());
            auto row = db.value()->query_row(
                "SELECT id, password_hash FROM users WHERE role = 'admin' ORDER BY created_at LIMIT 1");
            ASSERT_TRUE(row.ok() && row.value());
            admin_id = row.value()->text(0);
            admin_hash = row.value()->text(1);
        }
        // Signs the administrator in by filling the session directly, with the id and password
        // hash read from the database, so no command has to run before the pass holds the lock.
        auto session = app->session.lock();
        ASSERT_TRUE(session.ok());
        **session = DesktopSession { User { admin_id, "admin@example.test", "Admin", Role::admin, std::nullopt,
                                         "2026-01-01T00:00:00+00:00" },
            admin_hash };
    }
    // Two signals between the threads: `holding` tells the test that the job is running, and
    // `release` lets the job finish.
    std::promise<void> holding, release;
    std::vector<StartupJob> jobs { [&](db::Connection&, std::string const&) -> Result<Done> {
        holding.set_value();
        release.get_future().wait();
        return Done {};
    } };
    // The jobs are passed as a view, so the vector must outlive the thread. Up to the join only
    // EXPECT is used: an ASSERT would return early and destroy a thread that is still joinable,
    // which ends the process.
    std::thread pass(startup_jobs, dir.path(), app->db, std::span<StartupJob const>(jobs));
    // Without this wait the page's commands could run before the pass has taken the lock, and the
    // test would then show nothing.
    holding.get_future().wait();

    // The settings list needs the lock; the unknown command behind it does
    // not, and still answers after it: one command at a time, in order.
    eval("window.answers = [];"
         "window.__HALVORN__.invoke('list_settings').then((d) => answers.push('settings ' + Array.isArray(d)),"
         " (e) => answers.push('refused ' + e));"
         "window.__HALVORN__.invoke('x').catch((e) => answers.push(e)); return '';");
    // A fixed wait gives a wrong early answer time to appear. settle() cannot serve here, because
    // its own command would stand in line behind the one that is blocked.
    run_for(300ms);
    // Scripts do not go through the command queue, so the page can still be questioned while the
    // commands wait.
    EXPECT_EQ(eval("return answers;"), "[]") << "nothing answers while the pass holds the lock";
    EXPECT_EQ(eval("return document.title;"), "Halvorn test page") << "the window still answers";

    release.set_value();
    pass.join();
    ASSERT_TRUE(page_wait(window.view, "answers.length === 2"));
    // The order is the point: the unknown command could have been refused at once but kept its
    // place behind the settings list.
    EXPECT_EQ(eval("return answers;"), R"(["settings true","Command x not found"])");
}

// The program's own interface, whichever the build embedded: it loads from
// the table, gets the command client and signs in through its own form.
TEST_F(WindowTest, ShowsTheEmbeddedUserInterfaceAndSignsInThroughIt)
{
    open(ui_assets());
    // The view's first, empty document is complete at once: wait for ours.
    ASSERT_TRUE(page_wait(window.view, "location.origin === 'halvorn://localhost' && document.readyState === 'complete'"));
    EXPECT_EQ(eval("return typeof window.__HALVORN__.invoke;"), "function");
    // A complete document has loaded its scripts but may not have drawn anything yet, so visible
    // text is waited for separately.
    EXPECT_TRUE(page_wait(window.view, "document.body.innerText.trim().length > 0", 10s))
        << "the interface rendered nothing";
    EXPECT_FALSE(save_snapshot(window.view, "window-user-interface").empty());

    // Whatever the form looks like: one e-mail field, one password field and
    // a submit button, bound to their input events.
    ASSERT_TRUE(page_wait(window.view, "document.querySelector('input[type=password]')", 10s)) << "no sign-in form";
    // Setting a field's value from a script raises no event, so the interface would go on seeing
    // empty fields; the dispatched input event tells it of the change.
    eval("const set = (selector, value) => { const field = document.querySelector(selector);"
         " field.value = value; field.dispatchEvent(new Event('input', { bubbles: true })); };"
         "set('input[type=email]', 'admin@" + std::string(db::demo_email_domain) + "');"
         "set('input[type=password]', 'rovan907');"
         "document.querySelector('form button[type=submit], form button').click(); return '';");
    // The password field leaving the page is the sign of success, so the check does not depend on
    // what the interface shows next.
    EXPECT_TRUE(page_wait(window.view, "!document.querySelector('input[type=password]')", 20s))
        << "the interface stayed on its sign-in form";
    auto session = app->session.lock();
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(session.value()->has_value()) << "nobody signed in";
    EXPECT_EQ((*session.value())->user.role, Role::admin);
    // Handed back before the event loop runs again, so that commands from the signed-in page can
    // take the session while it loads its content for the snapshot.
    session.value().unlock();
    run_for(500ms);
    EXPECT_FALSE(save_snapshot(window.view, "window-user-interface-signed-in").empty());
}

namespace {

// The interface itself with an administrator signed in, in the school
// with the demo course, and a download folder of the test's own.
class InterfaceTest : public WindowTest {
protected:
    fixtures::TempDir downloads;

    void SetUp() override
    {
        // The dialogs keep what they remember in memory, not in a settings service.
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        // The base class initialises GTK, so the settings backend has to be chosen before this
        // call: GLib picks the backend once, at first use.
        WindowTest::SetUp();
        // The download folder as the desktop's user directories name it.
        auto config = std::string(g_get_user_config_dir());
        std::filesystem::create_directories(config);
        std::ofstream(config + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.path() << "\"\n";
        // GLib reads the user directories once and keeps them, so the file just written has no
        // effect until the cache is reloaded. The check that follows stops the test if downloads
        // would go anywhere else.
        g_reload_user_special_dirs_cache();
        ASSERT_EQ(download_folder(), downloads.path());
        // The class hub of a test listens on a port of the system's choice.
        app->hub.lock().value()->port = 0;
    }

    // Runs a command without the page: the name and its arguments go to answer_page_call as a JSON
    // array, and the value under "ok" comes back. It needs no window, so a test can prepare its
    // data before one opens.
    nlohmann::json call(std::string const& command, nlohmann::json args = nlohmann::json::object())
    {
        auto answer = nlohmann::json::parse(answer_page_call(*app, nlohmann::json::array({ command, args }).dump()));
        // An ASSERT cannot be used in a function that returns a value. A refused command therefore
        // marks the test as failed and the caller goes on with a null value.
        EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
        return answer.value("ok", nlohmann::json());
    }

    void sign_in(std::string const& email, std::string const& password)
    {
        // The nested braces become {"input": {"email": ..., "password": ...}}: the JSON library
        // reads a list of pairs that each begin with a string as an object.
        call("login", { { "input", { { "email", email }, { "password", password } } } });
        // Kept in a variable because the loop walks through part of it; looping over the call's
        // result directly would leave the loop with a destroyed value.
        auto context = call("get_tenancy_context");
        for (auto const& school : context["schools"])
            if (school["code"] == "MAIN")
                call("set_active_school", { { "schoolId", school["id"] } });
    }

    // Opens the interface at `path` and waits for the page's heading.
    void show(std::string const& path, std::string const& heading)
    {
        // The window opens on the first call only. Later calls move the same window to another
        // path, so one test can visit several pages.
        if (!window.view) {
            open(ui_assets());
            // The view's first, empty document is complete at once: wait for ours.
            ASSERT_TRUE(page_wait(window.view, "location.origin === 'halvorn://localhost' && document.readyState === 'complete'"));
        }
        // The path is resolved against the page's own address, so this load stays in the window
        // instead of going to the opener.
        eval("location.href = '" + path + "'; return '';");
        ASSERT_TRUE(page_wait(window.view, "document.querySelector('main h1')?.textContent.trim() === '" + heading + "'", 20s))
            << "no page " << heading << " at " << eval("return location.href;") << ": " << eval("return document.body.innerText;");
        settle();
    }

    void click(std::string const& label)
    {
        // The wait and the press use the same test: the exact label after trimming, on a button
        // that is not disabled. If several buttons match, the first in the document is pressed.
        ASSERT_TRUE(page_wait(window.view, "[...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '"
                + label + "' && !b.disabled)"))
            << "no button " << label;
        eval("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '" + label
            + "' && !b.disabled).click(); return '';");
    }

    std::string shown_text() { return eval("return document.querySelector('main').innerText;"); }
};

// The save dialog on screen, once it shows.
GtkFileChooser* save_dialog()
{
    GtkFileChooser* found = nullptr;
    // The dialog is found by its type among all top-level windows, since the program does not hand
    // it to the test. The event loop must run meanwhile, because the page's request and the dialog
    // both depend on it.
    run_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                found = GTK_FILE_CHOOSER(w->data);
        // Frees only the list; the windows in it belong to GTK.
        g_list_free(windows);
        return found != nullptr;
    }, 10s);
    // Null when no dialog appeared within ten seconds; callers assert on it before use.
    return found;
}

// The file the dialog offers, once it has read the folder it opened in.
std::string chosen_path(GtkFileChooser* dialog)
{
    std::string out;
    run_until([&] {
        // The chooser returns null until it has a file to offer. Each returned string belongs to
        // the caller, so it is copied and freed in every round.
        char* path = gtk_file_chooser_get_filename(dialog);
        out = path ? path : "";
        g_free(path);
        return !out.empty();
    }, 10s);
    return out;
}

std::string file_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty text, so a missing file fails a comparison
    // instead of stopping the test.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::ptrdiff_t files_in(std::string const& folder)
{
    // Counts folders and hidden files too, so a leftover temporary file changes the number.
    return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

unsigned file_mode(std::string const& path)
{
    // Permission bits only; 0 for a file that cannot be examined, which never equals the expected
    // 0600.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A dialog as drawn on the display, as a test artifact of the interface.
void dialog_shot(GtkFileChooser* dialog, std::string const& name)
{
    // Leaves the dialog time to draw, since the picture below is taken from what is on the
    // display.
    run_for(500ms);
    GdkWindow* drawn = gtk_widget_get_window(GTK_WIDGET(dialog));
    ASSERT_NE(drawn, nullptr);
    // Reads the dialog's own window, because save_snapshot captures only the web view and the
    // dialog is not part of it.
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(drawn, 0, 0, gdk_window_get_width(drawn), gdk_window_get_height(drawn));
    ASSERT_NE(picture, nullptr);
    std::filesystem::create_directories(artifacts_dir() + "/ui");
    EXPECT_TRUE(gdk_pixbuf_save(picture, (artifacts_dir() + "/ui/" + name + ".png").c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
}

} // namespace

// Export CSV, Export backup and the attendance list of a session: each
// opens the save dialog in the download folder under a name no file there
// has, writes the file owner-only, and the page says where it went.
TEST_F(InterfaceTest, DownloadsGoThroughTheSaveDialogIntoTheDownloadFolderOwnerOnly)
{
    sign_in("admin@" + std::string(db::demo_email_domain), "rovan907");
    auto courses = call("list_courses");
    auto science = std::find_if(courses.begin(), courses.end(), [](auto const& c) { return c["code"] == "SCI-101"; });
    ASSERT_NE(science, courses.end());
    auto course_id = (*science)["id"].get<std::string>();
    // Starting and stopping a class leaves one finished session behind. Its id is needed for the
    // attendance list, and the session history page needs a session to export.
    auto hub = call("start_class_hub", { { "input", { { "course_id", course_id }, { "title", "Lab day" }, { "enable_video", false } } } });
    call("stop_class_hub");
    // The expected texts come straight from the commands, before any page is open, so the saved
    // files can be compared with them in full.
    auto grades_csv = call("export_gradebook_csv", { { "courseId", course_id } }).get<std::string>();
    auto attendance_csv = call("export_attendance_csv", { { "sessionId", hub["session_id"] } }).get<std::string>();

    struct Case {
        char const* why;
        char const* path;
        char const* heading;
        char const* button;
        // Null where the offered name is not checked.
        char const* file;
        // Decides whether the saved text is right: equality for the CSV files, a looser look for
        // the backup, whose text is not known beforehand.
        std::function<bool(std::string const&)> content;
        char const* shot;
    };
    // The inner function keeps its own copy of the expected text, because the parameter is gone by
    // the time the case is checked.
    auto equals = [](std::string expected) { return [expected](std::string const& text) { return text == expected; }; };
    // The order matters. The second case exports the gradebook again into the same folder and
    // expects "(2)" only because the first has already saved its file. In the backup case, text
    // that is not JSON gives a value without the key instead of an exception.
    Case const cases[] = {
        { "the gradebook", "/gradebook", "Gradebook", "Export CSV", "Introduction-to-Science-grades.csv", equals(grades_csv),
            "download-saved-to" },
        { "the same day's gradebook again", "/gradebook", "Gradebook", "Export CSV",
            "Introduction-to-Science-grades (2).csv", equals(grades_csv), "download-new-name" },
        { "a session's attendance", "/sessions", "Session history", "Export CSV", "Introduction-to-Science-attendance.csv",
            equals(attendance_csv), "download-attendance-saved-to" },
        { "the whole database", "/settings", "Settings & sync", "Export backup", nullptr,
            [](std::string const& text) { return nlohmann::json::parse(text, nullptr, false).contains("exported_at"); },
            "download-backup-saved-to" },
    };
    std::vector<std::string> saved;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        show(c.path, c.heading);
        click(c.button);
        auto* dialog = save_dialog();
        ASSERT_NE(dialog, nullptr) << "no save dialog";
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Save file");
        // Being tied to the main window keeps the dialog above it.
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window.window);
        // Read before the dialog is answered, since the answer closes it; the path is then what
        // the page's message, the content and the mode are checked against.
        auto path = chosen_path(dialog);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), downloads.path());
        if (c.file) {
            EXPECT_EQ(std::filesystem::path(path).filename(), c.file);
        }
        // Only the first round finds the list empty, so the dialog is pictured once.
        if (saved.empty())
            dialog_shot(dialog, "download-save-dialog");
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        ASSERT_TRUE(page_wait(window.view, "document.querySelector('main').innerText.includes('Saved to " + path + "')"))
            << shown_text();
        EXPECT_TRUE(c.content(file_text(path)));
        EXPECT_EQ(file_mode(path), 0600u);
        saved.push_back(path);
        EXPECT_FALSE(save_snapshot(window.view, std::string("ui/") + c.shot).empty());
    }
    // Every file is still there as it was written: none replaced another.
    EXPECT_EQ(file_text(saved[0]), grades_csv);
    // One file for each case: the second export of the gradebook added a file instead of writing
    // over the first.
    EXPECT_EQ(files_in(downloads.path()), 4);
}

TEST_F(InterfaceTest, ACancelledSaveWritesNothingAndAChosenFileIsReplacedOwnerOnly)
{
    sign_in("admin@" + std::string(db::demo_email_domain), "rovan907");
    show("/gradebook", "Gradebook");

    click("Export CSV");
    auto* dialog = save_dialog();
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // Gives a file or a message that should not appear the time to do so before their absence is
    // checked.
    settle();
    EXPECT_EQ(files_in(downloads.path()), 0);
    EXPECT_EQ(shown_text().find("Saved to"), std::string::npos);

    // Another folder's file that anyone may read, chosen in the dialog: the
    // dialog asked before it let the user choose it.
    fixtures::TempDir elsewhere;
    auto chosen = elsewhere.file("marks.csv");
    std::ofstream(chosen) << "old";
    ::chmod(chosen.c_str(), 0644);
    click("Export CSV");
    dialog = save_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(gtk_file_chooser_set_current_folder(dialog, elsewhere.path().c_str()));
    gtk_file_chooser_set_current_name(dialog, "marks.csv");
    // The dialog reads the new folder through the event loop, so until then it may give no path or
    // another one. Accepting earlier could save somewhere else.
    ASSERT_TRUE(run_until([&] { return chosen_path(dialog) == chosen; }, 10s)) << chosen_path(dialog);
    // The dialog asks whether to replace the file, in an event loop of its
    // own: the question is answered from a timer that runs there.
    std::string asked;
    // It captures nothing, as a C callback requires; the text goes out through the data pointer.
    // While no question shows, it asks to be run again 50 ms later. Once it has copied the text
    // and accepted, it removes itself.
    auto answer_question = [](gpointer data) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* question = nullptr;
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                question = GTK_WIDGET(w->data);
        g_list_free(windows);
        if (!question)
            return G_SOURCE_CONTINUE;
        char* text = nullptr;
        g_object_get(question, "text", &text, nullptr);
        *static_cast<std::string*>(data) = text ? text : "";
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
    };
    // The timer must exist before the dialog is accepted: the next call runs the question's own
    // event loop and does not return until something answers it.
    guint answering = g_timeout_add(50, answer_question, &asked);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // If the question never came, the timer is still waiting and holds the address of a local
    // variable, so it is removed. After an answer it has already removed itself.
    if (!run_until([&] { return !asked.empty(); }, 10s))
        g_source_remove(answering);
    EXPECT_NE(asked.find("marks.csv"), std::string::npos) << "the dialog did not ask before replacing the file";
    ASSERT_TRUE(page_wait(window.view, "document.querySelector('main').innerText.includes('Saved to " + chosen + "')"))
        << shown_text();
    EXPECT_NE(file_text(chosen), "old");
    // The file was readable by all before; replacing it must also narrow its mode, not only change
    // its content.
    EXPECT_EQ(file_mode(chosen), 0600u);
}

TEST_F(InterfaceTest, TheSaveDialogAndItsAnswerFollowTheLanguage)
{
    sign_in("admin@" + std::string(db::demo_email_domain), "rovan907");
    auto prefs = call("get_ui_preferences");
    // Only the language changes. The other preferences go back as they were read, because the
    // command takes the whole set.
    prefs["locale"] = "es";
    call("set_ui_preferences", { { "input", prefs } });
    // Gives the session history an entry, so that its page has something to export. Any course
    // will do here, so the first one listed is used.
    call("start_class_hub",
        { { "input", { { "course_id", call("list_courses")[0]["id"] }, { "title", "Laboratorio" }, { "enable_video", false } } } });
    call("stop_class_hub");
    show("/sessions", "Historial de sesiones");

    click("Exportar CSV");
    auto* dialog = save_dialog();
    ASSERT_NE(dialog, nullptr);
    // The title is drawn by the program and the message after saving by the page, so checking both
    // shows that the two sides follow the same preference.
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Guardar archivo");
    auto path = chosen_path(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(page_wait(window.view, "document.querySelector('main').innerText.includes('Guardado en " + path + "')"))
        << shown_text();
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_FALSE(save_snapshot(window.view, "ui/download-saved-to-spanish").empty());
}

// At the window's own size and at 1024 x 700 every entry of the longest
// sidebars shows without scrolling; with the text twice as large the list
// scrolls, and its scroll bar is always drawn.
TEST_F(InterfaceTest, EverySidebarEntryShowsInTheWindow)
{
    struct Case {
        char const* role;
        char const* email;
        char const* password;
        int width;
        int height;
        std::size_t entries;
    };
    // The addresses stop at the "@"; the demo domain is added when signing in. The last case
    // repeats the administrator's 17 entries in a lower window, where room is shortest.
    Case const cases[] = {
        { "teacher", "teacher@", "gorvish586", 1200, 800, 14 },
        { "admin", "admin@", "rovan907", 1200, 800, 17 },
        { "admin", "admin@", "rovan907", 1024, 700, 17 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.role) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // From the second case on, the account changes while the window is already open; show()
        // then loads the page again under the new session.
        sign_in(c.email + std::string(db::demo_email_domain), c.password);
        show("/", "Dashboard");
        gtk_window_resize(window.window, c.width, c.height);
        // A resize reaches the page only after the window and the view have passed it on, so the
        // page's own height is the sign that its layout can be measured.
        ASSERT_TRUE(page_wait(window.view, "innerHeight === " + std::to_string(c.height), 5s))
            << eval("return innerWidth + 'x' + innerHeight;");
        // An entry counts as in view only when both its top and its bottom lie inside the window,
        // so one cut in half is listed as hidden. The labels are returned instead of a count, so a
        // failure names the entries.
        auto sidebar = nlohmann::json::parse(eval(R"(
            const nav = document.querySelector('.nav');
            const links = [...nav.querySelectorAll('a')];
            const inView = (el) => { const r = el.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; };
            return JSON.stringify({ links: links.length, hidden: links.filter((a) => !inView(a)).map((a) => a.textContent),
              scrolls: nav.scrollHeight > nav.clientHeight, signOut: inView(document.querySelector('.sign-out')) });)"));
        EXPECT_EQ(sidebar["links"], c.entries);
        EXPECT_EQ(sidebar["hidden"], nlohmann::json::array());
        // Checked apart from the hidden entries: the list must fit its own box, not merely have
        // its links inside the window.
        EXPECT_EQ(sidebar["scrolls"], false);
        EXPECT_EQ(sidebar["signOut"], true);
        save_snapshot(window.view, std::string("ui/window-sidebar-") + std::to_string(c.width) + "x" + std::to_string(c.height)
                + "-" + c.role);
    }
    // Twice the text: the list scrolls, with a scroll bar that takes its room.
    eval("document.documentElement.style.fontSize = '30px'; return '';");
    run_for(200ms);
    // The difference between the outer and inner width is the room the scroll bar takes. A bar
    // that only floats over the content would take none, so at least 8 pixels shows that it has a
    // place of its own.
    EXPECT_EQ(eval("const nav = document.querySelector('.nav');"
                   "return String(nav.scrollHeight > nav.clientHeight && nav.offsetWidth - nav.clientWidth >= 8);"),
        "true");
    save_snapshot(window.view, "ui/window-sidebar-200-percent");
}
