// Share messages byte for byte and the click-to-chat links of a group.
#include "features/messaging/share.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "messaging_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace hv;
namespace fixtures = hv::fixtures;
namespace m = hv::messaging_test;

namespace {

// Returning ends the database lock held in `db`, so the guard covers the whole use of `conn()` but
// is gone before the caller starts its next case.
Result<std::string> text_of(fixtures::TestApp& app, std::optional<LiveClassStatus> const& live, WhatsAppShareInput input)
{
    auto db = app.state().db.lock().value();
    return build_share_text(db.conn(), live, input, std::nullopt);
}

} // namespace

TEST(ShareText, GoldenTextsOfEveryKind)
{
    fixtures::TestApp app;
    auto course = fixtures::add_course(app, "Science");
    // The offset and the late hour matter: in UTC this moment is already 6 March 04:30, so a text
    // that converted the date would differ from the expected `Due:` line, which repeats the stored
    // string.
    auto with_due = fixtures::add_assignment(app, course, "Lab Report 1", 10, "2026-01-01T00:00:00+00:00",
        std::string("2025-03-05T23:30:00-05:00"));
    // The ampersand must come through as a plain character: the text is only encoded when it
    // becomes part of a link.
    fixtures::exec(app, "UPDATE assignments SET description = ?2 WHERE id = ?1", { with_due, std::string("Bring goggles & gloves.") });
    auto blank_description = fixtures::add_assignment(app, course, "Essay", 10);
    // Three blanks rather than NULL, so the case shows that a description which is present but
    // blank drops its whole paragraph.
    fixtures::exec(app, "UPDATE assignments SET description = '   ' WHERE id = ?1", { blank_description });
    // One row belongs to the course and one has a NULL course. Only the first gets a `Course:`
    // line in its text.
    fixtures::exec(app, "INSERT INTO announcements (id, course_id, title, body, created_at) VALUES\n"
                        "('ann-course', ?1, 'Trip', 'Bus at 8.', '2026-01-01T00:00:00+00:00'),\n"
                        "('ann-school', NULL, 'Closed', '', '2026-01-01T00:00:00+00:00')",
        { course });

    LiveClassStatus live { true, "Physics", "4821", "http://192.168.1.20:8765/student" };
    // Without a title the text falls back to `Class`, and without an address the `Join:` line is
    // gone altogether, not left empty.
    LiveClassStatus bare { true, std::nullopt, "4821", std::nullopt };
    struct Case {
        char const* why;
        std::optional<LiveClassStatus> live;
        WhatsAppShareInput input;
        char const* text;
    };
    // The expected texts spell emoji and the dash as UTF-8 bytes, and the blank after each group
    // also ends the hex escape. In the input the second value is the assignment id, the third the
    // announcement id and the fifth the custom message. An empty announcement body keeps its
    // place, so `Closed` is followed by four line ends. Kinds are matched with case: `Hub` is not
    // the live class but takes the custom message path, where an empty message counts as given.
    Case const cases[] = {
        { "the live class", live, { "hub", {}, {}, {}, "ignored" },
            "\xF0\x9F\x8E\x93 Live class: Physics\nPIN: 4821\nJoin: http://192.168.1.20:8765/student\n\n"
            "\xE2\x80\x94 Halvorn" },
        { "a live class without title or address", bare, { "hub", {}, {}, {}, {} },
            "\xF0\x9F\x8E\x93 Live class: Class\nPIN: 4821\n\n\xE2\x80\x94 Halvorn" },
        { "an assignment with due date and description", std::nullopt, { "assignment", with_due, {}, {}, {} },
            "\xF0\x9F\x93\x9A Science\n\xF0\x9F\x93\x9D Assignment: Lab Report 1\nDue: 2025-03-05T23:30:00-05:00\n\n"
            "Bring goggles & gloves.\n\n\xE2\x80\x94 Halvorn" },
        { "a task is an assignment; a blank description is left out", std::nullopt,
            { "task", blank_description, {}, {}, {} },
            "\xF0\x9F\x93\x9A Science\n\xF0\x9F\x93\x9D Assignment: Essay\n\n\xE2\x80\x94 Halvorn" },
        { "a course announcement", std::nullopt, { "announcement", {}, "ann-course", {}, {} },
            "\xF0\x9F\x93\xA2 Trip\nCourse: Science\n\nBus at 8.\n\n\xE2\x80\x94 Halvorn" },
        { "a school-wide announcement with an empty body", std::nullopt, { "announcement", {}, "ann-school", {}, {} },
            "\xF0\x9F\x93\xA2 Closed\n\n\n\n\xE2\x80\x94 Halvorn" },
        { "a custom message unchanged", std::nullopt, { "custom", {}, {}, {}, "  Hi all\n" }, "  Hi all\n" },
        { "any other kind with an empty message", std::nullopt, { "Hub", {}, {}, {}, "" }, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto text = text_of(app, c.live, c.input);
        // The assertion leaves the test on a refusal, so `value()` below is read only from a
        // successful result.
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(text.value(), c.text);
    }
}

TEST(ShareText, Refusals)
{
    fixtures::TestApp app;
    struct Case {
        char const* why;
        std::optional<LiveClassStatus> live;
        WhatsAppShareInput input;
        char const* message;
    };
    // The stopped hub still has a title and a PIN, so its refusal rests on the running flag alone.
    // The last case leaves the message out, which is refused, while the empty message of the test
    // above is accepted.
    Case const cases[] = {
        { "no hub status", std::nullopt, { "hub", {}, {}, {}, {} }, "No live class hub session" },
        { "a stopped hub", LiveClassStatus { false, "P", "1", {} }, { "hub", {}, {}, {}, {} },
            "No live class hub session" },
        { "no assignment id", std::nullopt, { "assignment", {}, {}, {}, {} }, "assignment_id required" },
        { "an unknown assignment", std::nullopt, { "task", "nothing", {}, {}, {} }, "Assignment not found" },
        { "no announcement id", std::nullopt, { "announcement", {}, {}, {}, {} }, "announcement_id required" },
        { "an unknown announcement", std::nullopt, { "announcement", {}, "nothing", {}, {} },
            "Announcement not found" },
        { "custom without a message", std::nullopt, { "custom", {}, {}, {}, {} },
            "Unknown share kind or missing custom_message" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto text = text_of(app, c.live, c.input);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error(), c.message);
    }
}

TEST(ShareText, UrlEncoding)
{
    // A blank becomes a plus sign, as in form encoding, and not `%20`; the line end becomes `%0A`.
    EXPECT_EQ(url_encode_text("Hi & bye\n"), "Hi+%26+bye%0A");
    // Hyphen, point, underscore and tilde stay as they are, while the slash, question mark and
    // equals sign are encoded.
    EXPECT_EQ(url_encode_text("a-b.c_d~e/f?g=h"), "a-b.c_d~e%2Ff%3Fg%3Dh");
    // Encoding goes byte by byte: the dash is three UTF-8 bytes and gives three escapes, the emoji
    // four.
    EXPECT_EQ(url_encode_text("\xE2\x80\x94 \xF0\x9F\x93\x9A"), "%E2%80%94+%F0%9F%93%9A");
    EXPECT_EQ(url_encode_text(""), "");
}

TEST(ShareCommand, LinksPerMemberInNameOrder)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // This prefix shows up in zed's link, whose number has no plus sign. Bob's number starts with
    // `+1` and keeps its own code.
    fixtures::exec(app, "INSERT INTO settings (key, value) VALUES ('whatsapp_country_code', '44')");
    auto group = m::add_group(app, m::demo_course(app), "Class", "custom");
    // The members go in out of order, and the reply must list Ann, bob, Cat, zed. That order
    // ignores case: comparing bytes would put Cat before bob. The optional flag differs between
    // them without deciding the link, as zed has none set and bob has false, yet both get one.
    m::add_member(app, group, "zed", "07911 123456", std::nullopt);
    m::add_member(app, group, "Ann", "555-01", true);
    m::add_member(app, group, "bob", " +1 555 123 4567", false);
    m::add_member(app, group, "Cat", std::nullopt, true, "teacher");

    auto reply = app.call_text("build_whatsapp_share",
        { { "input", { { "kind", "custom" }, { "group_id", group }, { "custom_message", "Hi & bye" } } } });
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto share = Json::parse(reply.value());
    EXPECT_EQ(share["message"], "Hi & bye");
    EXPECT_EQ(share["group_paste"], "Hi & bye");
    ASSERT_EQ(share["recipients"].size(), 4u);
    // The user id is copied from the reply because the test does not know it. Comparing the whole
    // object still pins the other three values and fails on an extra field. Ann's phone is
    // returned as entered although it yields no link.
    EXPECT_EQ(share["recipients"][0], (Json { { "user_id", share["recipients"][0]["user_id"] }, { "name", "Ann" },
                                          { "phone", "555-01" }, { "wa_url", nullptr } }));
    EXPECT_EQ(share["recipients"][1]["wa_url"], "https://wa.me/15551234567?text=Hi+%26+bye");
    EXPECT_EQ(share["recipients"][2]["wa_url"], nullptr);
    EXPECT_EQ(share["recipients"][3]["wa_url"], "https://wa.me/4407911123456?text=Hi+%26+bye");
    // Ann is listed beside Cat, who has no phone at all: the list follows the missing link, not
    // the missing entry.
    EXPECT_EQ(share["missing_phones"], (Json { "Ann", "Cat" }));
    // Checked on the raw text because the parsed object sorts its keys, which would put
    // `group_paste` before `message` and hide the order in which the reply was written.
    EXPECT_EQ(reply.value().substr(0, 11), "{\"message\":");

    // Without a group both lists are present and empty, never null or left out.
    auto alone = app.call("build_whatsapp_share", { { "input", { { "kind", "custom" }, { "custom_message", "" } } } });
    EXPECT_EQ(alone.value(), (Json { { "message", "" }, { "group_paste", "" }, { "recipients", Json::array() },
                                 { "missing_phones", Json::array() } }));
    // No class session runs: refused, with or without a group.
    EXPECT_EQ(app.call("build_whatsapp_share", { { "input", { { "kind", "hub" }, { "group_id", group } } } }).error(),
        "No live class hub session");
    // The missing kind is refused while the arguments are read, so the message names the argument
    // and the command.
    EXPECT_EQ(app.call("build_whatsapp_share", { { "input", { { "group_id", group } } } }).error(),
        "invalid args `input` for command `build_whatsapp_share`: missing field `kind`");

    // Signing out comes last because the calls above need the teacher's session.
    fixtures::sign_out(app);
    EXPECT_EQ(app.call("build_whatsapp_share", { { "input", { { "kind", "custom" }, { "custom_message", "" } } } }).error(),
        "Not authenticated");
}

TEST(ShareCommand, TheRunningClassFromTheHubState)
{
    fixtures::TestApp app;
    fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
    // Writes the hub's state directly instead of starting a class. The guard ends with the lambda,
    // so the command called next can lock the same state.
    auto run_class_of = [&](std::string const& course_id) {
        auto hub = app.state().hub.lock().value();
        hub->running = true;
        hub->course_id = course_id;
        hub->course_title = "Physics";
        hub->pin = std::make_shared<hv::HubPin>("4821");
    };
    run_class_of(fixtures::add_course(app, "Physics"));
    auto share = app.call("build_whatsapp_share", { { "input", { { "kind", "hub" } } } });
    ASSERT_TRUE(share.ok()) << share.error();
    std::string message = share.value()["message"];
    // The inner search finds the first line end and the outer one the second, so only the title
    // and PIN lines are compared. Whatever stands between them and the closing signature is left
    // open here.
    EXPECT_EQ(message.substr(0, message.find('\n', message.find('\n') + 1)),
        "\xF0\x9F\x8E\x93 Live class: Physics\nPIN: 4821");
    EXPECT_TRUE(message.ends_with("\n\n\xE2\x80\x94 Halvorn"));

    // Another school's class, PIN and all, is none to share.
    run_class_of(fixtures::add_course(app, "Elsewhere",
        fixtures::query_text(app, "SELECT id FROM schools WHERE code != 'MAIN' LIMIT 1")));
    // The hub is still marked as running, so the course's school is what makes the difference. The
    // answer is the same as when no class runs.
    EXPECT_EQ(app.call("build_whatsapp_share", { { "input", { { "kind", "hub" } } } }).error(), "No live class hub session");
}
