// The portal's session map and cookie reading, and sign-in, the current user,
// sign-out and expiry on loopback.
#include "servers/portal/sessions.h"

#include "db/schema.h"
#include "fixtures/fake_clock.h"
#include "servers/portal/portal_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hv;

TEST(PortalCookie, FindsTheFirstSessionPiece)
{
    struct Case {
        char const* why;
        char const* header;
        std::optional<std::string> token;
    };
    Case const cases[] = {
        { "alone", "halvorn_web_session=abc", "abc" },
        { "among others, with blanks and tabs", "a=1;  halvorn_web_session=abc \t; b=2", "abc" },
        { "the first of two wins", "halvorn_web_session=dead; halvorn_web_session=live", "dead" },
        { "name in another case", "Halvorn_Web_Session=abc", std::nullopt },
        { "empty value", "halvorn_web_session=", "" },
        { "no such cookie", "other=1; halvorn_web_sessionx=2", std::nullopt },
        { "a byte above 0x7e anywhere", "halvorn_web_session=abc; x=\xc3\xa9", std::nullopt },
        { "a control byte", "halvorn_web_session=abc\x01", std::nullopt },
        { "empty header", "", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(session_cookie_token(c.header), c.token);
    }
}

TEST(PortalSessionMap, ExpiresAfterADayAndRemovesWhatExpired)
{
    fixtures::FakeClock clock("2026-03-02T09:00:00+00:00");
    PortalSessions sessions(clock.clock());
    User user { "u1", "t@x", "T", "teacher", std::nullopt, "2026-01-01T00:00:00+00:00" };
    auto token = sessions.open(user).value();
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(token[14], '4');

    clock.advance(std::chrono::seconds(86400));
    ASSERT_TRUE(sessions.user_of(token).value());
    EXPECT_EQ(sessions.user_of(token).value()->id, "u1");
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(sessions.user_of(token).value());
    EXPECT_EQ(sessions.size(), 0u);

    // Expired sessions also go when a new one is made.
    auto old = sessions.open(user).value();
    clock.advance(std::chrono::hours(25));
    auto fresh = sessions.open(user).value();
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.user_of(fresh).value());
    EXPECT_FALSE(sessions.user_of(old).value());
}

TEST(PortalSessionMap, IsBoundedAndDropsTheOldestFirst)
{
    fixtures::FakeClock clock("2026-03-02T09:00:00+00:00");
    PortalSessions sessions(clock.clock(), 2);
    User user { "u1", "t@x", "T", "teacher", std::nullopt, "2026-01-01T00:00:00+00:00" };
    std::vector<std::string> tokens;
    for (int i = 0; i < 3; ++i) {
        tokens.push_back(sessions.open(user).value());
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_FALSE(sessions.user_of(tokens[0]).value());
    EXPECT_TRUE(sessions.user_of(tokens[1]).value());
    EXPECT_TRUE(sessions.user_of(tokens[2]).value());
    sessions.close(tokens[1]);
    EXPECT_FALSE(sessions.user_of(tokens[1]).value());
    EXPECT_TRUE(sessions.user_of(tokens[2]).value());
}

TEST(PortalSignIn, SignsInShowsMeAndSignsOut)
{
    fixtures::Portal portal;
    auto const account = db::demo_accounts()[1]; // the teacher
    auto signed_in = portal.login("  " + account.email + " ", account.password);
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    EXPECT_EQ(signed_in.header("Content-Type"), "application/json");
    auto body = nlohmann::json::parse(signed_in.body);
    EXPECT_EQ(body["role"], "teacher");
    EXPECT_EQ(body["user"]["email"], account.email);
    EXPECT_FALSE(body["user"].contains("password_hash"));
    std::vector<std::string> keys;
    for (auto const& [k, v] : body["user"].items())
        keys.push_back(k);
    EXPECT_EQ(keys.size(), 6u);

    auto set_cookie = std::string(*signed_in.header("Set-Cookie"));
    auto cookie = fixtures::cookie_of(signed_in);
    EXPECT_EQ(set_cookie, cookie + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=86400");
    EXPECT_EQ(cookie.size(), std::string("halvorn_web_session=").size() + 36);

    auto me = portal.get("/api/web/me", "theme=dark; " + cookie);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(nlohmann::json::parse(me.body), body["user"]);

    // A second sign-in is a second session; signing out ends only its own.
    auto second = fixtures::cookie_of(portal.login(account.email, account.password));
    EXPECT_NE(second, cookie);
    auto out = test::fetch(portal.port(), "POST", "/api/web/logout", { { "Cookie", cookie } });
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(out.header("Set-Cookie"), "halvorn_web_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
    auto after = portal.get("/api/web/me", cookie);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.body, R"({"error":"Not logged in"})");
    EXPECT_EQ(portal.get("/api/web/me", second).status, 200);

    // Without any cookie sign-out still answers with the clearing cookie.
    auto bare = test::fetch(portal.port(), "POST", "/api/web/logout");
    EXPECT_EQ(bare.status, 200);
    EXPECT_TRUE(bare.header("Set-Cookie"));
}

TEST(PortalSignIn, RefusesWrongCredentialsAlike)
{
    fixtures::Portal portal;
    auto const account = db::demo_accounts()[1];
    struct Case {
        char const* why;
        std::string email;
        std::string password;
    };
    std::string upper = account.email;
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    Case const cases[] = {
        { "unknown e-mail", "nobody@example.org", account.password },
        { "wrong password", account.email, account.password + "x" },
        { "password with a trailing blank", account.email, account.password + " " },
        { "e-mail in another case", upper, account.password },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = portal.login(c.email, c.password);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body, R"({"error":"Invalid email or password"})");
        EXPECT_FALSE(r.header("Set-Cookie"));
    }
    EXPECT_EQ(portal.state().portal.sessions->size(), 0u);
}

TEST(PortalSignIn, CookieIsSecureOnlyOverHttps)
{
    fixtures::Portal portal;
    auto const account = db::demo_accounts()[2];
    auto secure = [](test::ClientResponse const& r) {
        return std::string(r.header("Set-Cookie").value_or("")).ends_with("; Secure");
    };
    EXPECT_FALSE(secure(portal.login(account.email, account.password)));
    EXPECT_TRUE(secure(portal.login(account.email, account.password, { { "X-Forwarded-Proto", "https" } })));
    EXPECT_TRUE(secure(portal.login(account.email, account.password, { { "Forwarded", "for=10.0.0.1;proto=HTTPS" } })));
    portal.execute("INSERT INTO settings (key, value) VALUES ('public_base_url', 'https://school.example.org/')");
    EXPECT_TRUE(secure(portal.login(account.email, account.password)));
}

TEST(PortalSignIn, SessionEndsADayAfterSignIn)
{
    fixtures::Portal portal;
    auto cookie = portal.sign_in("parent");
    portal.clock().advance(std::chrono::seconds(86400));
    EXPECT_EQ(portal.get("/api/web/me", cookie).status, 200);
    portal.clock().advance(std::chrono::seconds(1));
    auto expired = portal.get("/api/web/me", cookie);
    EXPECT_EQ(expired.status, 401);
    EXPECT_EQ(expired.body, R"({"error":"Not logged in"})");
    EXPECT_EQ(portal.state().portal.sessions->size(), 0u);
}

TEST(PortalSignIn, SessionKeepsTheUserOfItsSignIn)
{
    fixtures::Portal portal;
    auto cookie = portal.sign_in("teacher");
    portal.execute("UPDATE users SET role = 'student' WHERE email = ?1", { db::demo_accounts()[1].email });
    EXPECT_EQ(portal.get("/api/web/teacher/courses", cookie).status, 200);
}

TEST(PortalSignIn, WrongMethodAndUnknownPath)
{
    fixtures::Portal portal;
    EXPECT_EQ(portal.get("/api/web/login").status, 405);
    EXPECT_EQ(portal.get("/api/web/nothing-here").status, 404);
}
