// Template settings, the due-date text and the preview.
#include "features/messaging/templates.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace hv;
namespace fixtures = hv::fixtures;

TEST(TemplateSettings, ReadBackRules)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // Compared as raw text, which pins the field order too. With no rows stored, the names are
    // empty and both languages fall back to `en`.
    EXPECT_EQ(app.call_text("get_whatsapp_template_settings").value(),
        R"({"assignment_name":"","assignment_language":"en","assignment_configured":false,)"
        R"("group_invite_name":"","group_invite_language":"en","group_invite_configured":false})");

    // Inserted directly, since the save command would trim these values first. They show what
    // reading does by itself: text comes back with its blanks, but a blank name counts as not
    // configured and a blank language reads as `en`.
    fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('whatsapp_template_assignment_name', '   '),\n"
                        "('whatsapp_template_assignment_language', '  '),\n"
                        "('whatsapp_group_invite_template_name', ' invite '),\n"
                        "('whatsapp_group_invite_template_language', ' de ')");
    auto s = app.call("get_whatsapp_template_settings").value();
    EXPECT_EQ(s["assignment_name"], "   ");
    EXPECT_EQ(s["assignment_configured"], false);
    EXPECT_EQ(s["assignment_language"], "en");
    EXPECT_EQ(s["group_invite_name"], " invite ");
    EXPECT_EQ(s["group_invite_configured"], true);
    EXPECT_EQ(s["group_invite_language"], " de ");
}

TEST(TemplateSettings, SaveTrimsAndFilters)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "admin"));
    auto save = [&](Json input) { return app.call("save_whatsapp_template_settings", { { "input", input } }); };
    struct Case {
        char const* why;
        Json input;
        char const* name;
        char const* language;
        bool configured;
    };
    // The assignment language is trimmed and filtered: `en-US` loses its hyphen and becomes
    // `enUS`, while the underscore of `pt_BR` stays. The lone hyphen must remain the last case,
    // because the check after the loop reads the row it leaves behind.
    Case const cases[] = {
        { "a hyphen is dropped", { { "assignment_name", " reminder " }, { "assignment_language", "en-US" } }, "reminder",
            "enUS", true },
        { "blanks around are trimmed", { { "assignment_name", "r" }, { "assignment_language", " pt_BR " } }, "r", "pt_BR",
            true },
        { "a lone hyphen reads as en", { { "assignment_name", "  " }, { "assignment_language", "-" } }, "", "en", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto saved = save(c.input);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_EQ(saved.value()["assignment_name"], c.name);
        EXPECT_EQ(saved.value()["assignment_language"], c.language);
        EXPECT_EQ(saved.value()["assignment_configured"], c.configured);
    }
    // The filtered value is stored empty; the `en` seen in the reply is filled in on reading, not
    // saved.
    EXPECT_EQ(fixtures::query_text(app, "SELECT value FROM settings WHERE key = 'whatsapp_template_assignment_language'"),
        "");

    // The group invite language keeps its hyphen, unlike the assignment language.
    auto invite = save({ { "assignment_name", "r" }, { "assignment_language", "en" }, { "group_invite_name", " inv " },
        { "group_invite_language", "en-US" } });
    EXPECT_EQ(invite.value()["group_invite_name"], "inv");
    EXPECT_EQ(invite.value()["group_invite_language"], "en-US");
    // These saves build on each other. A null name and an absent language leave the stored values
    // alone, whereas the empty string in the next save overwrites the name and so switches the
    // invite template off.
    auto kept = save({ { "assignment_name", "r" }, { "assignment_language", "en" }, { "group_invite_name", nullptr } });
    EXPECT_EQ(kept.value()["group_invite_name"], "inv");
    EXPECT_EQ(kept.value()["group_invite_language"], "en-US");
    auto cleared = save({ { "assignment_name", "r" }, { "assignment_language", "en" }, { "group_invite_name", "" } });
    EXPECT_EQ(cleared.value()["group_invite_configured"], false);

    // Reading the settings is open to a teacher, as the test above shows; saving is not.
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    EXPECT_EQ(save({ { "assignment_name", "r" }, { "assignment_language", "en" } }).error(), "Access denied");
}

TEST(TemplatePreview, DueDatesAndRefusals)
{
    struct Case {
        char const* why;
        std::optional<std::string> due;
        char const* text;
    };
    // The first date would be 6 March 04:30 in UTC, but the calendar day is taken as written. Text
    // that is not a full date and time with an offset is handed back unchanged, and only an empty
    // or absent date becomes `No due date`.
    Case const cases[] = {
        { "the date as written, not in UTC", "2025-03-05T23:30:00-05:00", "Mar 05, 2025" },
        { "Z", "2025-03-05T10:00:00Z", "Mar 05, 2025" },
        { "a blank separator and a fraction", "2025-12-25 08:00:00.5+01:00", "Dec 25, 2025" },
        { "a date alone stays", "2025-03-05", "2025-03-05" },
        { "no seconds stays", "2025-03-05T23:59", "2025-03-05T23:59" },
        { "empty", "", "No due date" },
        { "none", std::nullopt, "No due date" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(reminder_due_text(c.due), c.text);
    }
    // ASCII letters, digits and the underscore stay; the hyphen, the blank, the accented letter
    // and the point are dropped.
    EXPECT_EQ(language_code_filter("pt-BR é_1."), "ptBR_1");

    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    auto course = fixtures::add_course(app, "Science");
    auto assignment = fixtures::add_assignment(app, course, "Lab", 10, "2026-01-01T00:00:00+00:00",
        std::string("2025-03-05T23:30:00-05:00"));
    auto preview = [&](std::string const& id) {
        return app.call_text("preview_whatsapp_assignment_template", { { "assignmentId", id } });
    };
    // The same unknown id is asked twice. Before the template has a name the configuration error
    // wins, so that check comes ahead of the assignment lookup.
    EXPECT_EQ(preview("no-such-id").error(), "Assignment reminder template is not configured");
    fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('whatsapp_template_assignment_name', 'reminder_due')");
    EXPECT_EQ(preview("no-such-id").error(), "Assignment not found");
    // The two lists match position by position, so a change in the order of one needs the same
    // change in the other. No real pupil is named: the first parameter is a fixed sample.
    EXPECT_EQ(preview(assignment).value(),
        R"({"template_name":"reminder_due","language":"en","parameters":["Sample Student","Science","Lab","Mar 05, 2025"],)"
        R"("parameter_labels":["Student name","Course title","Assignment title","Due date"]})");
    // An assignment of another school gets the answer of an unknown id, so the reply does not
    // reveal that it exists.
    auto elsewhere = fixtures::add_assignment(app,
        fixtures::add_course(app, "East", fixtures::query_text(app, "SELECT id FROM schools WHERE code = 'EAST'")), "E");
    EXPECT_EQ(preview(elsewhere).error(), "Assignment not found");
}
