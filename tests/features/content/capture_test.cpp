// Note-capture sessions through the dispatcher, on a clock the test moves:
// opening, ink, expiry, attaching, and who may touch a session.
#include "features/content/capture.h"

#include "fixtures/analytics_builders.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;

namespace {

// Takes note-capture sessions through their life by way of the dispatcher and checks replies,
// refusals and stored rows. A session opens with empty ink and two hours to run, and accepted ink
// replaces what it held. Ink sent too late turns it expired, while attaching copies it into a
// handwriting material and turns it attached; in both states further ink and attaching are
// refused. Scene holds the app, the clock, a course and its teacher, and tests move that clock or
// edit rows directly to reach states the commands would not produce.
std::string const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAC"
                        "hwGA60e6kgAAAABJRU5ErkJggg==";

// The app is declared first because course and teacher are created through it while the members
// initialise. The clock goes in before any command runs, so the times in replies start at 09:00.
struct Scene {
    fixtures::TestApp app;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };
    std::string course = fixtures::add_course(app, "Maths");
    std::string teacher = fixtures::demo_user(app, "teacher");
    Scene()
    {
        app.state().clock = clock.clock();
        fixtures::act_as(app, teacher);
    }

    // A null course stands for the Scene's own course. The arguments sit inside an "input" object,
    // as they do for ink, whereas the reading and attaching commands take sessionId at the top
    // level.
    hv::Result<json> open(json title = "Fractions", json course_id = nullptr)
    {
        return app.call("create_capture_session",
            { { "input", { { "course_id", course_id.is_null() ? json(course) : course_id }, { "title", title } } } });
    }
    // Takes the value unchecked, for tests in which opening is mere preparation.
    std::string open_id() { return open().value()["id"]; }
    // Ink travels as a string of text, not as nested JSON. Leaving the preview out sends an
    // explicit null, which clears a stored preview and does not keep it.
    hv::Result<json> ink(std::string const& id, json ink_json, json preview = nullptr)
    {
        return app.call("update_capture_ink",
            { { "input", { { "session_id", id }, { "ink_json", ink_json }, { "preview_data_url", preview } } } });
    }
    hv::Result<json> get(std::string const& id) { return app.call("get_capture_session", { { "sessionId", id } }); }
    // A null title leaves the key out altogether; the titles test builds its own arguments to send
    // a real null.
    hv::Result<json> attach(std::string const& id, json title = nullptr)
    {
        json args = { { "sessionId", id } };
        if (!title.is_null())
            args["title"] = title;
        return app.call("attach_capture_session", args);
    }
    // The text is pasted behind FROM, so a caller can add a WHERE clause to the table name.
    std::string count(std::string const& what) { return fixtures::query_text(app, "SELECT COUNT(*) || '' FROM " + what); }
};

} // namespace

// Also pins that the pad address takes the session id as given, without encoding: "a b" keeps its
// blank.
TEST(CaptureSession, OpensEmptyWithItsPadAddress)
{
    Scene s;
    // The tab, the blanks and the no-break space around the title are all trimmed away.
    auto opened = s.open(" \tFractions \u00a0");
    ASSERT_TRUE(opened.ok()) << opened.error();
    std::string id = (*opened)["id"];
    auto text = s.app.call_text("get_capture_session", { { "sessionId", id } });
    ASSERT_TRUE(text.ok()) << text.error();
    // Raw text fixes the key order and shows ink_json as the string "[]", not an array. Expiry is
    // 11:00, two hours after the 09:00 opening. With no public address stored, the pad address
    // falls back to the local machine.
    EXPECT_EQ(text.value(),
        R"({"id":")" + id + R"(","course_id":")" + s.course + R"(","created_by":")" + s.teacher
            + R"(","title":"Fractions","ink_json":"[]","preview_data_url":null,"status":"open","material_id":null,)"
              R"("expires_at":"2026-03-02T11:00:00+00:00","updated_at":"2026-03-02T09:00:00+00:00",)"
              R"("created_at":"2026-03-02T09:00:00+00:00","pad_url":"http://127.0.0.1:8766/notes/pad?session=)"
            + id + R"("})");
    // Opening answers with the same object that a later read returns.
    EXPECT_EQ(*opened, json::parse(text.value()));

    // The public base address, trailing slashes and all, as the pad's origin.
    fixtures::exec(s.app, "INSERT INTO settings (key, value) VALUES ('public_base_url', ' https://school.example.org// ')");
    // The session was opened before the setting existed, yet its address changes, so pad_url is
    // worked out on reading and not stored. The outer blanks and both slashes of the setting are
    // gone.
    EXPECT_EQ(s.get(id).value()["pad_url"], "https://school.example.org/notes/pad?session=" + id);
    // The pad address is built without looking the session up.
    EXPECT_EQ(s.app.call("get_capture_pad_url", { { "sessionId", "a b" } }).value(),
        "https://school.example.org/notes/pad?session=a b");
    EXPECT_EQ(s.get("nothing").error(), "Capture session not found");
}

// A course of another school is refused with the same text as one that does not exist, so the
// message does not reveal it.
TEST(CaptureSession, OpeningRefusals)
{
    Scene s;
    EXPECT_EQ(s.open(" \n ").error(), "Title is required");
    EXPECT_EQ(s.open("Notes", "no-such-course").error(), "Course not found");
    auto elsewhere = fixtures::add_course(s.app, "Far", fixtures::add_school(s.app, "North"));
    EXPECT_EQ(s.open("Notes", elsewhere).error(), "Course not found");

    // Administrators are not listed because they may open sessions once the right school is
    // active, as the end of this test shows.
    fixtures::Refusal const teachers_only[] = { { nullptr, "Not logged in" }, { "student", "Teacher access required" },
        { "parent", "Teacher access required" } };
    json const calls[] = { { "create_capture_session", { { "input", { { "course_id", s.course }, { "title", "T" } } } } } };
    fixtures::expect_refused(s.app, calls, teachers_only);
    EXPECT_EQ(s.count("note_capture_sessions"), "0");

    // The demo administrator's first school is another one: MAIN is chosen.
    fixtures::act_as(s.app, fixtures::demo_user(s.app, "admin"));
    EXPECT_EQ(s.open().error(), "Course not found");
    *s.app.state().active_school_id.lock().value() = fixtures::main_school(s.app);
    // The administrator and the course are the same as in the refused call; only the active school
    // has changed, so that alone made the difference.
    EXPECT_TRUE(s.open().ok());
}

TEST(CaptureSession, InkReplacesWholeAndIsNeverParsed)
{
    Scene s;
    auto id = s.open_id();
    // Moves the clock so that updated_at and created_at can be told apart.
    s.clock.advance(std::chrono::minutes(10));
    auto saved = s.ink(id, R"([{"color":"#000","width":2,"points":[{"x":1,"y":2,"t":3}]}])", png);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ((*saved)["preview_data_url"], png);
    EXPECT_EQ((*saved)["updated_at"], "2026-03-02T09:10:00+00:00");
    EXPECT_EQ((*saved)["created_at"], "2026-03-02T09:00:00+00:00");

    // No preview clears the earlier one; ink that is no JSON is kept as sent.
    auto cleared = s.ink(id, "not json \"at all\"");
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ((*cleared)["preview_data_url"], nullptr);
    EXPECT_EQ((*cleared)["ink_json"], "not json \"at all\"");

    auto material = s.attach(id);
    ASSERT_TRUE(material.ok()) << material.error();
    // The content is itself JSON text, so the quotes inside the ink are escaped once more. Parsing
    // it on the next line gives back the ink exactly as sent.
    EXPECT_EQ((*material)["content"], R"({"ink_json":"not json \"at all\"","preview_data_url":null,"session_id":")" + id + R"("})");
    EXPECT_EQ(json::parse((*material)["content"].get<std::string>())["ink_json"], "not json \"at all\"");
}

// The refusals run against a session that already holds good ink and a good preview, so any
// partial write would show afterwards.
TEST(CaptureSession, InkAndPreviewAreBoundedAndThePreviewIsAPng)
{
    Scene s;
    auto id = s.open_id();
    ASSERT_TRUE(s.ink(id, "[1]", png).ok());
    struct Case {
        char const* why;
        std::string ink;
        json preview;
        char const* message;
    };
    // Drops the two padding signs before appending, so the start is still that of the valid PNG
    // and the size is what gets reported.
    std::string const big_png = png.substr(0, png.size() - 2) + std::string(hv::max_capture_preview_bytes, 'A');
    // Sizes are inclusive: one byte over is refused here, and exactly the limit is accepted at the
    // end. The PNG label alone is not enough, as the bytes behind it are examined too. The star
    // replaces one character, so the length stays right and only the alphabet is wrong. An empty
    // preview is refused, unlike null, which means no preview.
    Case const cases[] = {
        { "ink past 2 MiB", std::string(hv::max_capture_ink_bytes + 1, '['), nullptr, "Ink is larger than 2 MiB" },
        { "preview past 2 MiB", "[]", big_png, "Preview is larger than 2 MiB" },
        { "another image type", "[]", "data:image/svg+xml;base64,PHN2Zz4=", "Preview must be a PNG data URL" },
        { "a script address", "[]", "javascript:alert(1)", "Preview must be a PNG data URL" },
        { "PNG bytes that are not", "[]", "data:image/png;base64,R0lGODlhAQABAAAAACw=", "Preview must be a PNG data URL" },
        { "a letter outside base64", "[]", png.substr(0, 40) + "*" + png.substr(41), "Preview must be a PNG data URL" },
        { "broken padding", "[]", png + "==", "Preview must be a PNG data URL" },
        { "empty", "[]", "", "Preview must be a PNG data URL" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(s.ink(id, c.ink, c.preview).error(), c.message);
    }
    // Read once after the loop: had one refused row stored its ink or its preview, these values
    // would differ.
    auto kept = s.get(id).value();
    EXPECT_EQ(kept["ink_json"], "[1]");
    EXPECT_EQ(kept["preview_data_url"], png);
    // Right at the limit is taken.
    EXPECT_TRUE(s.ink(id, std::string(hv::max_capture_ink_bytes, ' ')).ok());
}

// Expiry is lazy: no timer changes the status, only an attempt to send ink does. The test
// therefore checks the status before and after such an attempt.
TEST(CaptureSession, ExpiresOnTheFirstInkPastItsTime)
{
    Scene s;
    auto id = s.open_id();
    // Exactly two hours after opening, the expiry moment itself. Ink is still accepted, so the
    // comparison is strictly later than.
    s.clock.set("2026-03-02T11:00:00+00:00");
    auto at_expiry = s.ink(id, "[1]");
    ASSERT_TRUE(at_expiry.ok()) << at_expiry.error();
    EXPECT_EQ((*at_expiry)["status"], "open");

    s.clock.advance(std::chrono::nanoseconds(1));
    // Reading alone never expires a session.
    EXPECT_EQ(s.get(id).value()["status"], "open");
    // The call fails and yet writes: the expired status has to be kept although the caller gets an
    // error. The refused ink "[2]" is not stored.
    EXPECT_EQ(s.ink(id, "[2]").error(), "Capture session expired");
    auto expired = s.get(id).value();
    EXPECT_EQ(expired["status"], "expired");
    EXPECT_EQ(expired["ink_json"], "[1]");
    EXPECT_EQ(expired["updated_at"], "2026-03-02T11:00:00+00:00");

    // The two refusals of a session that is no longer open differ.
    EXPECT_EQ(s.ink(id, "[3]").error(), "Capture session is no longer open");
    // Once the status is expired, attaching is refused as well, although an overdue session still
    // marked open can be attached.
    EXPECT_EQ(s.attach(id).error(), "Capture session is not open");
    EXPECT_EQ(s.count("course_materials WHERE kind = 'handwriting'"), "0");
}

// A stored expiry at the ends of the time range is read as it is; one
// beyond them is refused with the reader's own text, never wrapped into a
// time long past.
TEST(CaptureSession, ExpiryTimesAtAndBeyondTheEndsOfTheRange)
{
    Scene s;
    struct Case {
        char const* expires_at;
        char const* refusal; // none: the ink is stored
    };
    // The first two times are the largest and smallest that a signed 64-bit count of nanoseconds
    // from 1970 can hold. The largest lies ahead of the clock, so ink is stored; the smallest is
    // long past, so the session expires. The later two do not fit, and the refusal quotes the
    // stored text unchanged, offset included.
    Case const cases[] = {
        { "2262-04-11T23:47:16.854775807Z", nullptr },
        { "1677-09-21T00:12:43.145224192Z", "Capture session expired" },
        { "2999-06-30T12:00:00+01:00", "Capture session has an unreadable expiry time: 2999-06-30T12:00:00+01:00" },
        { "9999-12-31T23:59:59Z", "Capture session has an unreadable expiry time: 9999-12-31T23:59:59Z" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expires_at);
        // A new session for each row, because the row that expires would otherwise spoil the ones
        // after it.
        auto id = s.open_id();
        fixtures::exec(s.app, "UPDATE note_capture_sessions SET expires_at = ?1 WHERE id = ?2", { c.expires_at, id });
        auto saved = s.ink(id, "[1]");
        if (!c.refusal) {
            EXPECT_TRUE(saved.ok()) << saved.error();
            continue;
        }
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), c.refusal);
    }
}

// Attaching looks at the status and not at the time. Five hours after 09:00 is 14:00, three hours
// past expiry, and it still succeeds.
TEST(CaptureSession, AnOpenSessionPastItsTimeCanStillBeAttached)
{
    Scene s;
    auto id = s.open_id();
    s.clock.advance(std::chrono::hours(5));
    // A title of nothing but blanks counts as not given, so the session's own title is used.
    auto material = s.attach(id, " \t ");
    ASSERT_TRUE(material.ok()) << material.error();
    EXPECT_EQ((*material)["title"], "Fractions");
    EXPECT_EQ((*material)["kind"], "handwriting");
    EXPECT_EQ((*material)["created_at"], "2026-03-02T14:00:00+00:00");
    EXPECT_EQ((*material)["content"], R"({"ink_json":"[]","preview_data_url":null,"session_id":")" + id + R"("})");

    auto attached = s.get(id).value();
    EXPECT_EQ(attached["status"], "attached");
    // The session points to its material, and the material's content names the session, so each
    // can be found from the other.
    EXPECT_EQ(attached["material_id"], (*material)["id"]);
    EXPECT_EQ(attached["updated_at"], "2026-03-02T14:00:00+00:00");
    // Attaching works once. The count at the end confirms that the second try made no second
    // material.
    EXPECT_EQ(s.attach(id).error(), "Capture session is not open");
    EXPECT_EQ(s.ink(id, "[]").error(), "Capture session is no longer open");
    EXPECT_EQ(s.count("course_materials WHERE kind = 'handwriting'"), "1");
}

TEST(CaptureSession, AttachTitles)
{
    Scene s;
    struct Case {
        char const* why;
        json args_title; // null: the key is left out
        // Tells an explicit null from a missing key, since both rows hold a null title.
        bool send_null;
        char const* title;
    };
    Case const cases[] = {
        { "missing", nullptr, false, "Fractions" },
        { "null", nullptr, true, "Fractions" },
        { "blank", "  ", false, "Fractions" },
        { "given, trimmed", "  Page 1 ", false, "Page 1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto id = s.open_id();
        json args = { { "sessionId", id } };
        if (c.send_null || !c.args_title.is_null())
            args["title"] = c.args_title;
        auto material = s.app.call("attach_capture_session", args);
        ASSERT_TRUE(material.ok()) << material.error();
        EXPECT_EQ((*material)["title"], c.title);
        EXPECT_EQ((*material)["course_id"], s.course);
    }
    auto id = s.open_id();
    // A title of the wrong type is refused before the session changes, so it stays open and can
    // still be attached.
    auto numeric = s.app.call("attach_capture_session", { { "sessionId", id }, { "title", 5 } });
    ASSERT_FALSE(numeric.ok());
    EXPECT_EQ(numeric.error().find("invalid args `title` for command `attach_capture_session`: "), 0u) << numeric.error();
    EXPECT_EQ(s.get(id).value()["status"], "open");
}

TEST(CaptureSession, AttachingIsAllOrNothing)
{
    Scene s;
    auto id = s.open_id();
    // The status update fails after the material's insert went through.
    fixtures::exec(s.app, "CREATE TRIGGER refuse_attach BEFORE UPDATE OF status ON note_capture_sessions "
                          "WHEN NEW.status = 'attached' BEGIN SELECT RAISE(ABORT, 'attach refused'); END");
    // ABORT in an SQLite trigger undoes just the failing statement and leaves earlier ones in
    // place. The material count of 0 therefore shows that the command rolled back its own
    // transaction. The trigger's text reaches the caller unchanged.
    EXPECT_EQ(s.attach(id).error(), "attach refused");
    EXPECT_EQ(s.count("course_materials WHERE kind = 'handwriting'"), "0");
    EXPECT_EQ(s.get(id).value()["status"], "open");

    fixtures::exec(s.app, "DROP TRIGGER refuse_attach");
    // The same session attaches after the failure, so the failed attempt left nothing behind that
    // blocks a retry.
    ASSERT_TRUE(s.attach(id).ok());
    EXPECT_EQ(s.count("course_materials WHERE kind = 'handwriting'"), "1");
}

TEST(CaptureSession, OnlyStaffOfTheCoursesSchool)
{
    Scene s;
    auto id = s.open_id();
    // The session exists and the arguments are valid, which leaves the caller's role as the reason
    // for refusal.
    json const calls[] = {
        { "get_capture_session", { { "sessionId", id } } },
        { "get_capture_pad_url", { { "sessionId", id } } },
        { "update_capture_ink", { { "input", { { "session_id", id }, { "ink_json", "[9]" } } } } },
        { "attach_capture_session", { { "sessionId", id } } },
    };
    fixtures::expect_refused(s.app, calls, fixtures::staff_only);

    // A session of another school's course reads as no session at all.
    auto far_school = fixtures::add_school(s.app, "North");
    auto far_course = fixtures::add_course(s.app, "Far", far_school);
    // Inserted directly, because opening would refuse a course of another school. The creator is
    // this same teacher, so having made a session gives no access to it. Ink and status are left
    // to the column defaults, "[]" and "open".
    fixtures::exec(s.app, "INSERT INTO note_capture_sessions (id, course_id, created_by, title, expires_at, updated_at, "
                          "created_at) VALUES ('far', ?1, ?2, 'Far', '2026-03-02T11:00:00+00:00', "
                          "'2026-03-02T09:00:00+00:00', '2026-03-02T09:00:00+00:00')",
        { far_course, s.teacher });
    fixtures::act_as(s.app, s.teacher);
    EXPECT_EQ(s.get("far").error(), "Capture session not found");
    EXPECT_EQ(s.ink("far", "[9]").error(), "Capture session not found");
    EXPECT_EQ(s.attach("far").error(), "Capture session not found");
    // Ink and status are read in one text, from the table, since the commands will not show this
    // session.
    EXPECT_EQ(fixtures::query_text(s.app, "SELECT ink_json || status FROM note_capture_sessions WHERE id = 'far'"), "[]open");
    // The refused roles tried to send "[9]" to this session as well, and none of it was stored.
    EXPECT_EQ(s.get(id).value()["ink_json"], "[]");
}
