// The page's rules: its origin, the links that leave for the system's
// handler, and the answers to its command calls.
#include "programs/desktop/page.h"

#include "db/schema.h"
#include "fixtures/temp_db.h"
#include "app/app_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hv;
using namespace hv::desktop;

TEST(PageUri, OnlyThePagesOwnOrigin)
{
    struct Case {
        char const* uri;
        bool ours;
    };
    Case const cases[] = {
        { "halvorn://localhost/", true },
        { "halvorn://localhost", true },
        { "halvorn://localhost/courses?x=1", true },
        { "halvorn://localhost.evil/", false },
        { "halvorn://localhost:8080/", false },
        { "halvorn://other/", false },
        { "http://localhost/", false },
        { "about:blank", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_page_uri(c.uri), c.ours);
    }
}

TEST(ExternalLinks, OnlyWebMailAndPhoneAddresses)
{
    struct Case {
        char const* uri;
        bool opens;
    };
    // The scheme alone decides, in upper or lower case. The page's own addresses are refused here
    // as well, also when wrapped in `blob:`, since they are not for the system's handler.
    Case const cases[] = {
        { "https://example.test/a", true },
        { "http://example.test/", true },
        { "HTTPS://EXAMPLE.TEST/", true },
        { "mailto:office@example.test", true },
        { "tel:+441234567", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "halvorn://localhost/", false },
        { "blob:halvorn://localhost/1", false },
        { "smb://share/", false },
        { "no scheme", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(opens_externally(c.uri), c.opens);
    }
}

class PageCall : public testing::Test {
protected:
    // Declared before `app`, so it is destroyed after it: the directory outlives the state whose
    // database lies inside.
    fixtures::TempDir dir;
    AppState app { Database(fixtures::open_seeded_database(dir)) };

    // As the seeded administrator, who is in a school.
    void sign_in_as_admin()
    {
        // The id and password hash come from the seeded row, so the session refers to a user the
        // database really has. What `db.lock()` returns is a temporary that ends with this
        // statement, before the session is locked.
        auto admin = app.db.lock().value()->query_row("SELECT id, password_hash FROM users WHERE email = 'admin@halvorn.local'");
        ASSERT_TRUE(admin.ok() && admin.value());
        // Held until this helper returns, so a test must let it finish before it makes a call that
        // reads the session.
        auto session = app.session.lock();
        ASSERT_TRUE(session.ok());
        **session = DesktopSession { User { admin.value()->text(0), "admin@example.test", "Admin", Role::admin, std::nullopt,
                                         "2026-01-01T00:00:00+00:00" },
            admin.value()->text(1) };
    }
};

TEST_F(PageCall, AnswersRefusalsAsMessages)
{
    struct Case {
        char const* why;
        char const* call;
        char const* answer;
    };
    // Two kinds of answer are told apart. `error` is a refusal of a well-formed call: an unknown
    // name, matched with its case, or a command that wants a sign-in, as no session is set here.
    // `failure` means the text is not a pair of a name and its arguments. `["x"]` gets the second
    // kind although no command x is known, so the shape counts before the name.
    Case const cases[] = {
        { "unknown command", R"(["nope_x", {}])", R"({"error":"Command nope_x not found"})" },
        { "name in other case", R"(["Export_backup", {}])", R"({"error":"Command Export_backup not found"})" },
        { "refused by the body", R"(["export_backup", {}])", R"({"error":"Not authenticated"})" },
        { "not an array", R"({"command":"x"})", R"({"failure":"A command call is [command, args]"})" },
        { "name not a string", R"([1, {}])", R"({"failure":"A command call is [command, args]"})" },
        { "args missing", R"(["x"])", R"({"failure":"A command call is [command, args]"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Compared as raw text, so the spacing of the JSON is fixed along with its content.
        EXPECT_EQ(answer_page_call(app, c.call), c.answer);
    }
}

TEST_F(PageCall, AnswersAnArgumentRefusalWithTheDispatchersText)
{
    // The call has `state` but no `payload`, and the refusal names the missing argument. Only the
    // start of the message is compared, which leaves the detail after the colon free to change.
    auto answer = json::parse(answer_page_call(app, R"(["import_backup", {"state": 1}])"));
    ASSERT_TRUE(answer.ok());
    ASSERT_TRUE(answer.value().contains("error"));
    EXPECT_TRUE(answer.value()["error"].get<std::string>().starts_with(
        "invalid args `payload` for command `import_backup`: "));
}

TEST_F(PageCall, UnreadableTextIsAFailureOfTheCall)
{
    // The text breaks off inside the argument object, so it cannot be parsed at all. The answer to
    // it must still be valid JSON, because the page reads every answer that way.
    auto answer = json::parse(answer_page_call(app, "[\"x\", {"));
    ASSERT_TRUE(answer.ok());
    ASSERT_TRUE(answer.value().contains("failure"));
    EXPECT_TRUE(answer.value()["failure"].get<std::string>().starts_with("Unreadable command call: "));
}

TEST_F(PageCall, AnswersAResultAsItsJson)
{
    // Puts the session in place directly, without the login command. Without this line the same
    // call is answered with "Not authenticated", as in the table of refusals above.
    sign_in_as_admin();
    auto answer = json::parse(answer_page_call(app, R"(["export_backup", {}])"));
    ASSERT_TRUE(answer.ok());
    ASSERT_TRUE(answer.value().contains("ok")) << answer.value().dump();
    EXPECT_TRUE(answer.value()["ok"].contains("version"));
    EXPECT_TRUE(answer.value()["ok"]["users"].is_array());
}

TEST_F(PageCall, SignsInWithADemoAccount)
{
    // The raw string stops right after `admin@` to let the domain constant in and then goes on, so
    // the address follows the seeded domain if that changes.
    auto answer = json::parse(answer_page_call(app,
        R"(["login", {"input": {"email": "admin@)" + std::string(db::demo_email_domain) + R"(", "password": "rovan907"}}])"));
    ASSERT_TRUE(answer.ok());
    ASSERT_TRUE(answer.value().contains("ok")) << answer.value().dump();
    EXPECT_EQ(answer.value()["ok"]["role"], "admin");
    // Sent after a successful login on the same state, so an existing session must not make a
    // wrong password pass.
    auto refused = answer_page_call(app,
        R"(["login", {"input": {"email": "admin@)" + std::string(db::demo_email_domain) + R"(", "password": "wrong-password"}}])");
    EXPECT_EQ(refused, R"({"error":"Invalid email or password"})");
}
