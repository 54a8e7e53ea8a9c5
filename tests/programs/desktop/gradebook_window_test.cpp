// The gradebook grid in the real window, WebKitGTK on the test's display:
// every entry of the shared table of typed numbers typed into a cell with
// the keyboard's own events and left with Tab, as a teacher does. A number
// field there hands the page an empty value for what it cannot read, which
// erased the stored score; the grid keeps it and says so.
#include "programs/desktop/window.h"

#include "app/app_state.h"
#include "db/database.h"
#include "fixtures/temp_db.h"
#include "programs/desktop/command_queue.h"
#include "programs/desktop/window_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

using namespace hv;
using namespace hv::desktop;
using namespace hv::testing_window;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// A key pressed and released on the view, as the keyboard sends it. A
// character the display's keymap cannot type goes in as the input method
// would commit it.
void press_key(WebKitWebView* view, guint keyval, GdkModifierType state = GdkModifierType(0))
{
    GtkWidget* widget = GTK_WIDGET(view);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0)
        keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (auto type : { GDK_KEY_PRESS, GDK_KEY_RELEASE }) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.state = state;
        event->key.hardware_keycode = keycode;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    run_for(10ms);
}

bool typeable(WebKitWebView* view, guint keyval)
{
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    bool found = gdk_keymap_get_entries_for_keyval(
                     gdk_keymap_get_for_display(gtk_widget_get_display(GTK_WIDGET(view))), keyval, &keys, &count)
        && count > 0;
    g_free(keys);
    return found;
}

void type_text(WebKitWebView* view, std::string const& text)
{
    for (gchar const* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
        gunichar c = g_utf8_get_char(at);
        guint keyval = gdk_unicode_to_keyval(c);
        if (typeable(view, keyval)) {
            press_key(view, keyval);
            continue;
        }
        std::string one(at, static_cast<std::size_t>(g_utf8_next_char(at) - at));
        webkit_web_view_execute_editing_command_with_argument(view, "InsertText", one.c_str());
        run_for(10ms);
    }
}

std::string js_text(std::string const& text) { return Json(text).dump(); }

class GradebookWindowTest : public testing::Test {
protected:
    fixtures::TempDir dir;
    std::unique_ptr<AppState> app;
    CommandQueue commands;
    MainWindow window {};

    void SetUp() override
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        app = std::make_unique<AppState>(Database(fixtures::open_seeded_database(dir)));
        window = open_main_window(*app, commands, { assets::ui_assets(), dir.path(), [](std::string const&) {} });
        gtk_widget_grab_focus(GTK_WIDGET(window.view));
    }

    void TearDown() override
    {
        if (window.window)
            gtk_widget_destroy(GTK_WIDGET(window.window));
        run_for(50ms);
    }

    std::string eval(std::string const& body) { return page_eval(window.view, body); }
    bool wait(std::string const& condition, std::chrono::milliseconds limit = 30s)
    {
        return page_wait(window.view, condition, limit);
    }

    // The stored score of the demo pupil's one task, or none.
    std::optional<double> stored()
    {
        auto db = app->db.lock();
        EXPECT_TRUE(db.ok());
        auto row = db.value()->query_row("SELECT g.points FROM grades g JOIN assignments a ON a.id = g.assignment_id "
                                         "JOIN users u ON u.id = g.student_id "
                                         "WHERE a.title = 'Lab Report 1' AND u.name = 'Demo Student'");
        EXPECT_TRUE(row.ok());
        if (!row.ok() || !row.value() || row.value()->is_null(0))
            return std::nullopt;
        return row.value()->real(0);
    }
};

constexpr char const* cell = "document.querySelector('input[aria-label=\"Demo Student: Lab Report 1\"]')";

// The cell holds the keyboard with its whole text selected, and nothing is
// under way: no save, no question, no earlier Tab still moving the keyboard
// on. It takes the keyboard until it keeps it from one look to the next.
std::string const cell_ready = std::string("(() => { const f = ") + cell
    + "; if (f.disabled || document.querySelector('dialog[open]')) return false;"
      " const held = document.activeElement === f && f.selectionStart === 0 && f.selectionEnd === f.value.length;"
      " if (!held) { f.focus(); f.select(); } return held; })()";

} // namespace

TEST_F(GradebookWindowTest, ATypedScoreIsStoredAsMeantOrTheStoredOneStays)
{
    ASSERT_TRUE(wait("location.origin === 'halvorn://localhost' && document.querySelector('input[type=password]')", 60s))
        << "no sign-in form";
    eval("const set = (selector, value) => { const field = document.querySelector(selector);"
         " field.value = value; field.dispatchEvent(new Event('input', { bubbles: true })); };"
         "set('input[type=email]', 'teacher@halvorn.local'); set('input[type=password]', 'gorvish586');"
         "document.querySelector('form button').click(); return '';");
    ASSERT_TRUE(wait("document.querySelector('.nav a[href=\"/gradebook\"]')")) << "not signed in";
    eval("document.querySelector('.nav a[href=\"/gradebook\"]').click(); return '';");
    ASSERT_TRUE(wait(cell)) << "no gradebook grid";

    std::ifstream file(std::string(HALVORN_SOURCE_DIR) + "/ui/src/lib/typed_number_cases.json");
    auto table = Json::parse(file);
    ASSERT_GT(table["cases"].size(), 10u);
    for (auto const& entry : table["cases"]) {
        auto typed = entry["typed"].get<std::string>();
        SCOPED_TRACE("typed " + js_text(typed));
        auto before = stored();
        // Into the cell with its text selected, key by key, then Tab.
        ASSERT_TRUE(wait(cell_ready, 10s)) << "the cell does not take the keyboard";
        if (typed.empty())
            press_key(window.view, GDK_KEY_BackSpace);
        else
            type_text(window.view, typed);
        press_key(window.view, GDK_KEY_Tab);
        // The page takes the keys in turn: once Tab has moved the keyboard
        // on, every key typed before it is in.
        ASSERT_TRUE(wait(std::string("document.activeElement !== ") + cell, 10s)) << "Tab did not leave the cell";

        auto const& reads = entry["reads"];
        if (reads.is_string()) {
            ASSERT_TRUE(wait("document.querySelector('.cell-message')", 10s)) << "the cell says nothing";
            EXPECT_EQ(eval("return document.querySelector('.cell-message').textContent.trim();"), "Invalid score");
            EXPECT_EQ(eval(std::string("return ") + cell + ".value;"), typed);
            EXPECT_EQ(stored(), before) << "the stored score changed";
            continue;
        }
        if (reads.is_number() && (reads.get<double>() > 100 || reads.get<double>() < 0)) {
            ASSERT_TRUE(wait("document.querySelector('dialog[open]')", 10s))
                << "no question asked; the cell shows " << eval(std::string("return ") + cell + ".value;") << ", stored "
                << stored().value_or(-1);
            eval("[...document.querySelectorAll('dialog button')].find((b) => b.textContent === 'Save anyway').click();"
                 " return '';");
        }
        auto expected = reads.is_null() ? std::optional<double>() : std::optional<double>(reads.get<double>());
        EXPECT_TRUE(run_until([&] { return stored() == expected; }, 10s)) << "stored " << stored().value_or(-1);
        auto shown = reads.is_null() ? std::string() : reads.dump();
        EXPECT_TRUE(wait(std::string(cell) + ".value === " + js_text(shown) + " && !" + cell + ".disabled", 10s))
            << eval(std::string("return ") + cell + ".value;");
        EXPECT_EQ(eval("return String(document.querySelector('.cell-message'));"), "null");
    }

    ASSERT_TRUE(wait(cell_ready, 10s));
    type_text(window.view, "9/10");
    press_key(window.view, GDK_KEY_Tab);
    ASSERT_TRUE(wait("document.querySelector('.cell-message')", 10s));
    std::filesystem::create_directories(artifacts_dir() + "/ui");
    EXPECT_FALSE(save_snapshot(window.view, "ui/gradebook-invalid-score-window").empty());
}
