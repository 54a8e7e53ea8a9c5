// The interface preferences through the dispatcher on copies of the seeded
// database: defaults, the round trip, refusals that leave the stored values
// alone, and that everyone signed in may save.
#include "features/preferences/preferences.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

#include <map>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// The reply as exact text, so comparing with it also fixes the order of the fields. It stands for
// a database with none of the five rows.
char const* const defaults_text
    = R"({"school_name":"Halvorn","theme":"default","font_scale":"100","accent_color":"#2563eb","locale":"en"})";

// Builds the record as a JSON object. Comparing two of these ignores the order of members; tests
// that care about the order compare the reply's text.
json prefs(char const* school_name, char const* theme, char const* font_scale, char const* accent_color,
    char const* locale)
{
    return { { "school_name", school_name }, { "theme", theme }, { "font_scale", font_scale },
        { "accent_color", accent_color }, { "locale", locale } };
}

// The five rows as stored; an absent row reads as "<none>".
std::map<std::string, std::string> stored_rows(fixtures::TestApp& app)
{
    std::map<std::string, std::string> rows;
    for (auto key : { "school_name", "theme", "font_scale", "accent_color", "locale" }) {
        auto value = fixtures::query_value(app,
            "SELECT COALESCE((SELECT value FROM settings WHERE key = ?1), '<none>')", { std::string(key) });
        // Throws if a value was stored as something other than text, which fails the test.
        rows[key] = std::get<std::string>(value);
    }
    return rows;
}

// A teacher may save the school name as well as the look, so tests using this can send all five
// fields freely.
void as_teacher(fixtures::TestApp& app)
{
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
}

} // namespace

TEST(UiPreferences, ReadsEachStoredRowOrItsDefault)
{
    struct Case {
        char const* why;
        std::map<std::string, std::string> rows;
        char const* reply;
    };
    Case const cases[] = {
        { "no rows", {}, defaults_text },
        { "one row",
            { { "theme", "high-contrast" } },
            R"({"school_name":"Halvorn","theme":"high-contrast","font_scale":"100","accent_color":"#2563eb","locale":"en"})" },
        // Unlike other settings, a blank preference is what the user saved.
        { "empty and blank texts stay",
            { { "school_name", "" }, { "locale", "  " } },
            R"({"school_name":"","theme":"default","font_scale":"100","accent_color":"#2563eb","locale":"  "})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TestApp app; // nobody signed in: the interface reads these at start
        // The rows are written straight to the table, so the test covers reading alone, without
        // the save command.
        for (auto const& [key, value] : c.rows)
            fixtures::exec(app, "INSERT INTO settings (key, value) VALUES (?1, ?2)", { key, value });
        auto reply = app.call_text("get_ui_preferences");
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply.value(), c.reply);
    }
}

TEST(UiPreferences, SavesExactlyWhatWasSent)
{
    struct Case {
        char const* why;
        json input;
        json expected;
    };
    // Nothing here is trimmed or checked: the spaces around the name, the non-ASCII letter, a font
    // scale that is no number and a colour given as a word must all come back unchanged.
    auto const saved = prefs("  Lycée Nord ", "dark", "abc", "blue", "fr");
    // The input may be an object, whose unknown members are dropped, or an array of the five
    // values in field order. Both give the same stored record.
    Case const cases[] = {
        { "object", saved, saved },
        { "object with a member that is no field",
            [&] { auto input = saved; input["extra"] = { { "nested", { 1, 2 } } }; return input; }(), saved },
        { "array in field order", json::array({ "  Lycée Nord ", "dark", "abc", "blue", "fr" }), saved },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TestApp app;
        as_teacher(app);
        auto reply = app.call_text("set_ui_preferences", { { "input", c.input } });
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(reply.value(), "null");
        // The save itself answers null, so the values are checked with a separate read.
        auto read = app.call("get_ui_preferences");
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read.value(), c.expected);
    }
}

TEST(UiPreferences, ReadsTheRowsAfreshEachTime)
{
    fixtures::TestApp app;
    as_teacher(app);
    ASSERT_TRUE(app.call("set_ui_preferences", { { "input", prefs("North", "dark", "120", "#000000", "de") } }).ok());
    // Both changes go round the command. A copy kept from the save would still answer dark and
    // North.
    fixtures::exec(app, "DELETE FROM settings WHERE key = 'theme'");
    fixtures::exec(app, "UPDATE settings SET value = 'South' WHERE key = 'school_name'");
    auto read = app.call("get_ui_preferences");
    ASSERT_TRUE(read.ok()) << read.error();
    // The deleted row falls back to its default, the edited one shows its new text, and the other
    // three keep what was saved.
    EXPECT_EQ(read.value(), prefs("South", "default", "120", "#000000", "de"));
}

TEST(UiPreferences, RefusedInputWritesNothing)
{
    // Every refusal below starts with this text, so the cases list just what follows it.
    std::string const prefix = "invalid args `input` for command `set_ui_preferences`: ";
    struct Case {
        char const* why;
        json args;
        std::string reason;
    };
    // Leaves one field out of an otherwise valid record, so the refusal can have no other cause.
    auto without = [](char const* key) {
        auto input = prefs("A", "B", "C", "D", "E");
        input.erase(key);
        return input;
    };
    // Replaces one field with a value of another type, as numbers are not turned into text.
    auto with = [](char const* key, json value) {
        auto input = prefs("A", "B", "C", "D", "E");
        input[key] = std::move(value);
        return input;
    };
    // An empty object is refused for school_name, the first field in order. Arrays must have
    // exactly five elements: four and six are both refused, each with its own message, whereas an
    // object may hold extra members.
    Case const cases[] = {
        { "no input", json::object(), "command set_ui_preferences missing required key input" },
        { "empty object", { { "input", json::object() } }, "missing field `school_name`" },
        { "no locale", { { "input", without("locale") } }, "missing field `locale`" },
        { "a number", { { "input", with("font_scale", 110) } }, "invalid type: integer `110`, expected a string" },
        { "null", { { "input", with("theme", nullptr) } }, "invalid type: null, expected a string" },
        { "not a record", { { "input", "dark" } }, "invalid type: string \"dark\", expected struct UiPreferences" },
        { "short array", { { "input", json::array({ "A", "B", "C", "D" }) } },
            "invalid length 4, expected struct UiPreferences with 5 elements" },
        { "long array", { { "input", json::array({ "A", "B", "C", "D", "E", "F" }) } },
            "invalid length 6, expected fewer elements in array" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::TestApp app;
        as_teacher(app);
        // The stored values differ both from the defaults and from the letters sent later, so a
        // partial write and a reset would each show up.
        ASSERT_TRUE(app.call("set_ui_preferences", { { "input", prefs("Old", "light", "90", "#111111", "nl") } }).ok());
        auto before = stored_rows(app);
        auto reply = app.call("set_ui_preferences", c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), prefix + c.reason);
        // With only the locale missing, the other four fields are valid, yet none of them may be
        // written.
        EXPECT_EQ(stored_rows(app), before);
    }
}

TEST(UiPreferences, AFailedWriteKeepsEveryEarlierValue)
{
    fixtures::TestApp app;
    as_teacher(app);
    // The trigger below fires on UPDATE, so the five rows must already exist for the second save
    // to meet it.
    ASSERT_TRUE(app.call("set_ui_preferences", { { "input", prefs("Old", "light", "90", "#111111", "nl") } }).ok());
    auto before = stored_rows(app);
    // The third of the five writes fails, after two have gone through.
    fixtures::exec(app, "CREATE TRIGGER refuse_font_scale BEFORE UPDATE ON settings WHEN NEW.key = 'font_scale' "
                        "BEGIN SELECT RAISE(ABORT, 'font scale is locked'); END");
    auto reply = app.call("set_ui_preferences", { { "input", prefs("New", "dark", "120", "#222222", "fr") } });
    ASSERT_FALSE(reply.ok());
    // The trigger's own message reaches the caller unchanged.
    EXPECT_EQ(reply.error(), "font scale is locked");
    EXPECT_EQ(stored_rows(app), before);
}

TEST(UiPreferences, EveryoneSignedInSavesTheLookOnlyStaffTheSchoolName)
{
    struct Case {
        char const* role; // none: nobody signed in
        char const* school_name;
        char const* message;
    };
    // Students and parents may send the record as long as the school name stays what it was, here
    // the default. Sending X changes it and is kept for teachers and administrators.
    Case const cases[] = {
        { nullptr, hv::default_school_name, "Not authenticated" },
        { "student", hv::default_school_name, nullptr },
        { "parent", hv::default_school_name, nullptr },
        { "student", "X", "Access denied" },
        { "parent", "X", "Access denied" },
        { "teacher", "X", nullptr },
        { "admin", "X", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.role ? c.role : "nobody") + " naming the school " + c.school_name);
        fixtures::TestApp app;
        if (c.role)
            fixtures::act_as(app, fixtures::demo_user(app, c.role));
        auto reply = app.call("set_ui_preferences", { { "input", prefs(c.school_name, "dark", "120", "#000000", "de") } });
        if (!c.message) {
            EXPECT_TRUE(reply.ok()) << reply.error();
            // The theme sent differs from the default, so reading it back proves that the save
            // took place.
            EXPECT_EQ(app.call("get_ui_preferences").value()["theme"], "dark");
            continue;
        }
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
        // A refused name must not let the rest through either: the reply still consists of
        // defaults. Reading needs no sign-in, so this works for the first case too.
        EXPECT_EQ(app.call_text("get_ui_preferences").value(), defaults_text);
    }
}

TEST(UiPreferences, PoisonedDatabaseLock)
{
    fixtures::TestApp app;
    // Signing in first means that the save fails on the lock and not for want of a user.
    as_teacher(app);
    fixtures::poison_database(app);
    // The read must report the lock as well, and not answer with defaults.
    for (auto const& [name, args] : { std::pair<char const*, json> { "get_ui_preferences", json::object() },
             std::pair<char const*, json> { "set_ui_preferences", { { "input", prefs("X", "Y", "Z", "W", "V") } } } }) {
        SCOPED_TRACE(name);
        auto reply = app.call(name, args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
    }
}
