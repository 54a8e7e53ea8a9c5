// Typed numbers in the real window, WebKitGTK on the test's display, in
// English and in Spanish: every entry of the shared table of typed numbers
// typed with the keyboard's own events into a gradebook cell (left with Tab,
// as a teacher does) and into the cash book's amount. A number field there
// hands the page an empty value for what it cannot read, which erased the
// stored score; each entry is read in the marks of the page's language, and
// one that is no number is refused with the field's own text.
#include "programs/desktop/window.h"

#include "app/app_state.h"
#include "db/database.h"
#include "fixtures/temp_db.h"
#include "programs/desktop/command_queue.h"
#include "programs/desktop/window_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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

// What the pages say in each language.
struct Language {
    std::string code;
    std::string invalid_score;
    std::string save_anyway;
    std::string amount;
    std::string save_entry;
    std::string invalid_amount;
};

Language const english { "en", "Invalid score", "Save anyway", "Amount", "Save entry", "Enter a valid amount." };
Language const spanish { "es", "Nota no válida", "Guardar de todos modos", "Importe", "Guardar movimiento",
    "Introduce un importe válido." };

// A number as the page shows it for editing: the language's decimal mark, no grouping.
std::string shown_in(Language const& language, Json const& reads)
{
    if (reads.is_null())
        return {};
    auto text = reads.dump();
    if (language.code == "es")
        std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

Json typed_number_cases()
{
    std::ifstream file(std::string(HALVORN_SOURCE_DIR) + "/ui/src/lib/typed_number_cases.json");
    auto table = Json::parse(file);
    EXPECT_GT(table["cases"].size(), 10u);
    return table["cases"];
}

class TypedNumbersWindowTest : public testing::TestWithParam<Language> {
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

    // Signs in through the sign-in form, switches the interface to the
    // case's language and opens the page of `path` from the sidebar.
    void open_page_as(std::string const& email, std::string const& password, std::string const& path)
    {
        ASSERT_TRUE(wait("location.origin === 'halvorn://localhost' && document.querySelector('input[type=password]')", 60s))
            << "no sign-in form";
        eval("const set = (selector, value) => { const field = document.querySelector(selector);"
             " field.value = value; field.dispatchEvent(new Event('input', { bubbles: true })); };"
             "set('input[type=email]', "
            + js_text(email) + "); set('input[type=password]', " + js_text(password)
            + ");"
              "document.querySelector('form button').click(); return '';");
        auto link = "document.querySelector('.nav a[href=\"" + path + "\"]')";
        ASSERT_TRUE(wait(link)) << "not signed in";
        eval("const prefs = await window.__HALVORN__.invoke('get_ui_preferences');"
             "await window.__HALVORN__.invoke('set_ui_preferences', { input: { ...prefs, locale: "
            + js_text(GetParam().code) + " } }); window.beforeReload = true; return '';");
        webkit_web_view_reload(window.view);
        ASSERT_TRUE(wait("!window.beforeReload && " + link + " && document.documentElement.lang === " + js_text(GetParam().code)))
            << "the page did not come back in its language";
        eval(link + ".click(); return '';");
    }

    // A number of the database, or none for an empty answer or NULL.
    std::optional<double> number(char const* sql)
    {
        auto db = app->db.lock();
        EXPECT_TRUE(db.ok());
        auto row = db.value()->query_row(sql);
        EXPECT_TRUE(row.ok());
        if (!row.ok() || !row.value() || row.value()->is_null(0))
            return std::nullopt;
        return row.value()->real(0);
    }

    // The stored score of the demo pupil's one task, or none.
    std::optional<double> stored_score()
    {
        return number("SELECT g.points FROM grades g JOIN assignments a ON a.id = g.assignment_id "
                      "JOIN users u ON u.id = g.student_id WHERE a.title = 'Lab Report 1' AND u.name = 'Demo Student'");
    }

    // The field holds the keyboard with its whole text selected, and nothing
    // is under way: no save, no question, no earlier Tab still moving the
    // keyboard on. It takes the keyboard until it keeps it from one look to
    // the next.
    bool field_ready(std::string const& field)
    {
        return wait("(() => { const f = " + field
                + "; if (!f || f.disabled || document.querySelector('dialog[open]')) return false;"
                  " const held = document.activeElement === f && f.selectionStart === 0 && f.selectionEnd === f.value.length;"
                  " if (!held) { f.focus(); f.select(); } return held; })()",
            10s);
    }

    // Types `typed` over the field's text, key by key, and leaves it with Tab.
    void type_over(std::string const& field, std::string const& typed)
    {
        ASSERT_TRUE(field_ready(field)) << "the field does not take the keyboard";
        if (typed.empty())
            press_key(window.view, GDK_KEY_BackSpace);
        else
            type_text(window.view, typed);
        press_key(window.view, GDK_KEY_Tab);
        // The page takes the keys in turn: once Tab has moved the keyboard
        // on, every key typed before it is in.
        ASSERT_TRUE(wait("document.activeElement !== " + field, 10s)) << "Tab did not leave the field";
    }
};

std::string const cell = "document.querySelector('input[aria-label=\"Demo Student: Lab Report 1\"]')";

} // namespace

TEST_P(TypedNumbersWindowTest, AScoreIsStoredAsTheLanguageReadsItOrTheStoredOneStays)
{
    auto const& language = GetParam();
    open_page_as("teacher@halvorn.local", "gorvish586", "/gradebook");
    ASSERT_TRUE(wait(cell)) << "no gradebook grid";

    for (auto const& entry : typed_number_cases()) {
        auto typed = entry["typed"].get<std::string>();
        SCOPED_TRACE(language.code + " typed " + js_text(typed));
        auto before = stored_score();
        type_over(cell, typed);

        auto const& reads = entry[language.code];
        if (reads.is_string()) {
            ASSERT_TRUE(wait("document.querySelector('.cell-message')", 10s)) << "the cell says nothing";
            EXPECT_EQ(eval("return document.querySelector('.cell-message').textContent.trim();"), language.invalid_score);
            EXPECT_EQ(eval("return " + cell + ".value;"), typed);
            EXPECT_EQ(stored_score(), before) << "the stored score changed";
            continue;
        }
        if (reads.is_number() && (reads.get<double>() > 100 || reads.get<double>() < 0)) {
            ASSERT_TRUE(wait("document.querySelector('dialog[open]')", 10s))
                << "no question asked; the cell shows " << eval("return " + cell + ".value;") << ", stored "
                << stored_score().value_or(-1);
            eval("[...document.querySelectorAll('dialog button')].find((b) => b.textContent === "
                + js_text(language.save_anyway) + ").click(); return '';");
        }
        auto expected = reads.is_null() ? std::optional<double>() : std::optional<double>(reads.get<double>());
        EXPECT_TRUE(run_until([&] { return stored_score() == expected; }, 10s)) << "stored " << stored_score().value_or(-1);
        EXPECT_TRUE(wait(cell + ".value === " + js_text(shown_in(language, reads)) + " && !" + cell + ".disabled", 10s))
            << eval("return " + cell + ".value;");
        EXPECT_EQ(eval("return String(document.querySelector('.cell-message'));"), "null");
    }

    type_over(cell, "9/10");
    ASSERT_TRUE(wait("document.querySelector('.cell-message')", 10s));
    std::filesystem::create_directories(artifacts_dir() + "/ui");
    EXPECT_FALSE(save_snapshot(window.view, "ui/gradebook-invalid-score-window-" + language.code).empty());
}

TEST_P(TypedNumbersWindowTest, AnAmountIsStoredAsTheLanguageReadsItOrRefused)
{
    auto const& language = GetParam();
    open_page_as("admin@halvorn.local", "rovan907", "/fees");
    auto const amount = "[...document.querySelectorAll('label')].find((l) => l.textContent.trim().startsWith("
        + js_text(language.amount) + "))?.querySelector('input')";
    auto const save = "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
        + js_text(language.save_entry) + ")";
    ASSERT_TRUE(wait(amount + " && " + save)) << "no cash book form";
    auto entries = [&] { return number("SELECT COUNT(*) FROM cashbook_entries").value_or(-1); };
    auto last = [&] { return number("SELECT amount FROM cashbook_entries ORDER BY rowid DESC LIMIT 1"); };

    for (auto const& entry : typed_number_cases()) {
        auto typed = entry["typed"].get<std::string>();
        SCOPED_TRACE(language.code + " typed " + js_text(typed));
        auto before = entries();
        type_over(amount, typed);
        eval(save + ".click(); return '';");

        auto const& reads = entry[language.code];
        if (!reads.is_number() || reads.get<double>() <= 0) {
            ASSERT_TRUE(wait("document.querySelector('p.error')?.textContent === " + js_text(language.invalid_amount), 10s))
                << eval("return document.querySelector('main').innerText;");
            EXPECT_EQ(entries(), before) << "an entry was stored";
            continue;
        }
        EXPECT_TRUE(run_until([&] { return entries() == before + 1; }, 10s)) << "no entry stored";
        EXPECT_EQ(last(), reads.get<double>());
        ASSERT_TRUE(wait("document.querySelector('p.success') && " + amount + ".value === ''", 10s));
    }
    std::filesystem::create_directories(artifacts_dir() + "/ui");
    EXPECT_FALSE(save_snapshot(window.view, "ui/cashbook-amounts-window-" + language.code).empty());
}

INSTANTIATE_TEST_SUITE_P(Languages, TypedNumbersWindowTest, testing::Values(english, spanish),
    [](testing::TestParamInfo<Language> const& info) { return info.param.code == "en" ? "English" : "Spanish"; });
