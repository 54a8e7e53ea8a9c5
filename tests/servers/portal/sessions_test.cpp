// The portal's session map and cookie reading, and on loopback: sign-in,
// the current user, sign-out, expiry by elapsed time, the end of an
// account's sessions when its password or role changes, and the throttle
// and password pool that sign-ins pass.
#include "servers/portal/sessions.h"

#include "base/password.h"
#include "db/schema.h"
#include "features/accounts/accounts.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/standing_throttle.h"
#include "fixtures/test_app.h"
#include "servers/portal/portal_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

using namespace hv;

// Each row pairs a raw Cookie header with what session_cookie_token must return. The name must
// match exactly, blanks and tabs around a piece are dropped, and the first match wins. One byte
// outside printable ASCII spoils the whole header, even when it sits in another cookie after a
// good token.
TEST(PortalCookie, FindsTheFirstSessionPiece)
{
    struct Case {
        char const* why;
        char const* header;
        // std::nullopt means no token was read at all, which is a different result from a cookie
        // that is present with nothing after its equals sign.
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
        // The rows share one assertion line, so the trace is what names the failing row.
        SCOPED_TRACE(c.why);
        EXPECT_EQ(session_cookie_token(c.header), c.token);
    }
}

// The limit is inclusive: a session aged exactly 86400 seconds still answers, and one second later
// it does not.
TEST(PortalSessionMap, ExpiresAfterADayAndRemovesWhatExpired)
{
    fixtures::FakeClock clock("2026-03-02T09:00:00+00:00");
    // The map measures age through the fake clock's elapsed time, so advance() below ages the
    // sessions without any real waiting.
    PortalSessions sessions(clock.elapsed());
    User user { "u1", "t@x", "T", Role::teacher, std::nullopt, "2026-01-01T00:00:00+00:00" };
    auto token = sessions.open(user).value();
    // A token has the text form of a version 4 UUID: 36 characters in groups of 8-4-4-4-12. The
    // version digit opens the third group, at index 8 + 1 + 4 + 1 = 14.
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(token[14], '4');

    clock.advance(std::chrono::seconds(86400));
    // session_of gives a result that holds an optional: value() unwraps the result, and the
    // assertion tests the optional. It has to be an ASSERT because the next line dereferences that
    // optional.
    ASSERT_TRUE(sessions.session_of(token).value());
    EXPECT_EQ(sessions.session_of(token).value()->user.id, "u1");
    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(sessions.session_of(token).value());
    // The expired session is gone from the map, not merely hidden from the look-up above.
    EXPECT_EQ(sessions.size(), 0u);

    // Expired sessions also go when a new one is made.
    auto old = sessions.open(user).value();
    clock.advance(std::chrono::hours(25));
    auto fresh = sessions.open(user).value();
    // The size is read before anything asks for the old token, so only open() can have swept it
    // out. Without that sweep the count here would be 2.
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.session_of(fresh).value());
    EXPECT_FALSE(sessions.session_of(old).value());
}

// With room for two, the third sign-in pushes out the first. Each session belongs to another user,
// so the limit per account plays no part here.
TEST(PortalSessionMap, IsBoundedAndDropsTheOldestFirst)
{
    fixtures::FakeClock clock("2026-03-02T09:00:00+00:00");
    PortalSessions sessions(clock.elapsed(), 2);
    std::vector<std::string> tokens;
    for (int i = 0; i < 3; ++i) {
        User user { std::string("u") + std::to_string(i), "t@x", "T", Role::teacher, std::nullopt, "2026-01-01T00:00:00+00:00" };
        tokens.push_back(sessions.open(user).value());
        // A second between sign-ins gives every session its own start time, which leaves no doubt
        // about which is the oldest.
        clock.advance(std::chrono::seconds(1));
    }
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_FALSE(sessions.session_of(tokens[0]).value());
    EXPECT_TRUE(sessions.session_of(tokens[1]).value());
    EXPECT_TRUE(sessions.session_of(tokens[2]).value());
    // Closing takes out the one session named by its token and leaves its neighbour alone.
    sessions.close(tokens[1]);
    EXPECT_FALSE(sessions.session_of(tokens[1]).value());
    EXPECT_TRUE(sessions.session_of(tokens[2]).value());
}

// The limit per account is what protects other people's sessions: without it, one pupil signing in
// over and over would fill the map and push out the teacher, whose session is the oldest of all.
TEST(PortalSessionMap, OneAccountSigningInAgainAndAgainPushesOutOnlyItsOwnOldest)
{
    fixtures::FakeClock clock("2026-03-02T09:00:00+00:00");
    PortalSessions sessions(clock.elapsed());
    User pupil { "pupil", "p@x", "P", Role::student, std::nullopt, "2026-01-01T00:00:00+00:00" };
    User teacher { "teacher", "t@x", "T", Role::teacher, std::nullopt, "2026-01-01T00:00:00+00:00" };
    auto teachers = sessions.open(teacher).value();
    std::vector<std::string> pupils;
    // 25000 sign-ins a millisecond apart span only 25 seconds, so nothing here expires and every
    // removal comes from a limit. The step also keeps the pupil's sessions in a clear order of
    // age.
    for (int i = 0; i < 25000; ++i) {
        pupils.push_back(sessions.open(pupil).value());
        clock.advance(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(sessions.session_of(teachers).value());
    // The 1 is the teacher's session; the rest is the pupil's full allowance.
    EXPECT_EQ(sessions.size(), 1 + PortalSessions::default_per_account);
    // The pupil keeps the newest of theirs.
    EXPECT_TRUE(sessions.session_of(pupils.back()).value());
    // These two indexes lie on either side of the cut. With an allowance of n, the tokens from
    // 25000 - n to 24999 survive, so the first is the oldest one kept and the second, one place
    // earlier, is the newest one dropped.
    EXPECT_TRUE(sessions.session_of(pupils[pupils.size() - PortalSessions::default_per_account]).value());
    EXPECT_FALSE(sessions.session_of(pupils[pupils.size() - PortalSessions::default_per_account - 1]).value());
}

// Follows one session over HTTP: the cookie from sign-in is sent back to read the current user,
// then to sign out, and then once more to show that it no longer works.
TEST(PortalSignIn, SignsInShowsMeAndSignsOut)
{
    fixtures::Portal portal;
    auto const account = db::demo_accounts()[1]; // the teacher
    // Blanks around the e-mail are forgiven. Those in a password are not, as the table of refused
    // credentials below shows.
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
    // Counting the keys as well as ruling out the hash means that any field newly added to the
    // answer fails here until someone decides it may be shown.
    EXPECT_EQ(keys.size(), 6u);

    auto set_cookie = std::string(*signed_in.header("Set-Cookie"));
    auto cookie = fixtures::cookie_of(signed_in);
    // The whole header is compared, so a lost or reordered attribute fails too. Max-Age is the
    // same 86400 seconds after which the server ends the session.
    EXPECT_EQ(set_cookie, cookie + "; Path=/; HttpOnly; SameSite=Lax; Max-Age=86400");
    EXPECT_EQ(cookie.size(), std::string("halvorn_web_session=").size() + 36);

    // Another cookie goes first, so the server has to pick its own out of the header.
    auto me = portal.get("/api/web/me", "theme=dark; " + cookie);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(nlohmann::json::parse(me.body), body["user"]);

    // A second sign-in is a second session; signing out ends only its own.
    auto second = fixtures::cookie_of(portal.login(account.email, account.password));
    EXPECT_NE(second, cookie);
    auto out = test::fetch(portal.port(), "POST", "/api/web/logout", { { "Cookie", cookie } });
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, "");
    // Max-Age=0 makes a browser drop the cookie at once. The path has to equal the one given at
    // sign-in, or the browser would treat this as a different cookie and keep the old one.
    EXPECT_EQ(out.header("Set-Cookie"), "halvorn_web_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
    // The old cookie is sent again on purpose. Sign-out must end the session on the server, since
    // a client is free to ignore the clearing cookie.
    auto after = portal.get("/api/web/me", cookie);
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.body, R"({"error":"Not logged in"})");
    EXPECT_EQ(portal.get("/api/web/me", second).status, 200);

    // Without any cookie sign-out still answers with the clearing cookie.
    auto bare = test::fetch(portal.port(), "POST", "/api/web/logout");
    EXPECT_EQ(bare.status, 200);
    EXPECT_TRUE(bare.header("Set-Cookie"));
}

// An unknown e-mail and a wrong password get the same status and the same body, so the answer does
// not tell which e-mails have an account.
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
    // Only the first letter changes, which is enough because e-mails are matched with their case.
    // The row tests something only while the demo e-mail begins with a lower-case letter.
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
    // None of the refusals above may leave a session behind in the map.
    EXPECT_EQ(portal.state().portal.sessions->size(), 0u);
}

// Secure is added when a forwarding header names https or when the stored public address begins
// with https. A browser does not send a Secure cookie back over plain HTTP, so adding it to a
// plain sign-in would lose the session.
TEST(PortalSignIn, CookieIsSecureOnlyOverHttps)
{
    fixtures::Portal portal;
    auto const account = db::demo_accounts()[2];
    auto secure = [](test::ClientResponse const& r) {
        // A missing header becomes an empty text and counts as not secure. The attribute must also
        // come last to be found.
        return std::string(r.header("Set-Cookie").value_or("")).ends_with("; Secure");
    };
    EXPECT_FALSE(secure(portal.login(account.email, account.password)));
    EXPECT_TRUE(secure(portal.login(account.email, account.password, { { "X-Forwarded-Proto", "https" } })));
    // The protocol is found after another pair in the same header, and its case does not matter.
    EXPECT_TRUE(secure(portal.login(account.email, account.password, { { "Forwarded", "for=10.0.0.1;proto=HTTPS" } })));
    // This comes last because the setting applies to every later sign-in: stored earlier, it would
    // make the first, plain case secure as well.
    portal.execute("INSERT INTO settings (key, value) VALUES ('public_base_url', 'https://school.example.org/')");
    EXPECT_TRUE(secure(portal.login(account.email, account.password)));
}

// The same inclusive limit as in the map's own test, here through the routes: the request that
// comes a second too late is refused, and the session is gone from the map afterwards.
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

// Sessions age by elapsed time, not by the difference between two dates. In the first row the
// corrected clock is still almost a year short of the sign-in date after 48 hours, so a comparison
// of dates would keep the session alive; 401 shows that it ended.
TEST(PortalSignIn, ASessionLastsADayOfElapsedTimeWhereverTheClockIsSet)
{
    struct Case {
        char const* why;
        char const* clock_at_sign_in;
        char const* clock_set_to;
        std::chrono::hours elapsed;
        int status;
    };
    Case const cases[] = {
        { "begun a year ahead, corrected, two days on", "2027-03-02T09:00:00+00:00", "2026-03-02T09:00:00+00:00",
            std::chrono::hours(48), 401 },
        { "begun a year ahead, corrected, an hour on", "2027-03-02T09:00:00+00:00", "2026-03-02T09:00:00+00:00",
            std::chrono::hours(1), 200 },
        { "set a year back after sign-in, two days on", "2026-03-02T09:00:00+00:00", "2025-03-02T09:00:00+00:00",
            std::chrono::hours(48), 401 },
        { "set a year ahead after sign-in, an hour on", "2026-03-02T09:00:00+00:00", "2027-03-02T09:00:00+00:00",
            std::chrono::hours(1), 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A new portal for every row, so no clock setting or session carries over.
        fixtures::Portal portal;
        portal.clock().set(c.clock_at_sign_in);
        auto cookie = portal.sign_in("student");
        // set() moves the date without counting as time passed, while advance() counts. In the
        // last row the date jumps by a year and an hour but only the hour counts, hence 200.
        portal.clock().set(c.clock_set_to);
        portal.clock().advance(c.elapsed);
        EXPECT_EQ(portal.get("/api/web/me", cookie).status, c.status);
    }
}

TEST(PortalSignIn, WrongMethodAndUnknownPath)
{
    fixtures::Portal portal;
    // A known path asked with the wrong method answers 405, which keeps it apart from a path that
    // does not exist.
    EXPECT_EQ(portal.get("/api/web/login").status, 405);
    EXPECT_EQ(portal.get("/api/web/nothing-here").status, 404);
}

namespace {

// The desktop program's case: its commands and the portal over one
// database, the sync router served on loopback.
struct ServedApp {
    // The order of these members matters. The state takes its database from the app and the server
    // is started from the state, and members are built in the order they are declared.
    fixtures::TestApp app;
    SyncHttpState state { "sync-token", app.state().db };
    http::RunningServer server = start(state);

    static http::RunningServer start(SyncHttpState const& state)
    {
        // Port 0 lets the system choose a free port, so tests can run side by side; server.port()
        // tells which one it was.
        auto started = http::start_server(sync_router(state), { .address = "127.0.0.1", .port = 0, .threads = 2 });
        // The server is built in a member initializer, where a gtest ASSERT cannot be used, so a
        // failed start throws and fails the test that way.
        if (!started.ok())
            throw std::runtime_error(started.error());
        return std::move(started).value();
    }
    // An empty password stands for the account's own; a test passes another one after changing it.
    std::string sign_in(db::DemoAccount const& account, std::string const& password = {})
    {
        nlohmann::json body { { "email", account.email }, { "password", password.empty() ? account.password : password } };
        auto r = test::fetch(server.port(), "POST", "/api/web/login", { { "Content-Type", "application/json" } },
            body.dump());
        if (r.status != 200)
            throw std::runtime_error("sign-in answered " + std::to_string(r.status));
        return fixtures::cookie_of(r);
    }
    // Another session of the account, as a sign-in makes it, without the
    // password's hashing.
    std::string open_session(std::string const& email)
    {
        std::optional<SignInAccount> account;
        {
            // The inner block gives the database back before the session is opened; only the
            // account that was found is carried out of it.
            auto db = app.state().db.lock().value();
            account = find_sign_in_account(db.conn(), email).value();
        }
        if (!account)
            throw std::runtime_error("no account " + email);
        // The stored hash goes in along with the user, unlike in the map tests above. The tests
        // below expect the session to end once the account's hash is a different one.
        return std::string(portal_cookie_name) + "="
            + state.portal.sessions->open(account->user, account->password_hash).value();
    }
    int me(std::string const& cookie)
    {
        return test::fetch(server.port(), "GET", "/api/web/me", { { "Cookie", cookie } }).status;
    }
    // The server stops before any member is destroyed, so no request can reach the state or the
    // app while they are being taken down.
    ~ServedApp() { server.stop(); }
};

} // namespace

// Each row signs the parent in twice, makes one change to the account and asks again with both
// cookies. A student's session stands beside them to show that a change to one account ends nobody
// else's.
TEST(PortalSessions, EndWhenTheAccountsPasswordOrRoleChangesOrItIsGone)
{
    auto const accounts = db::demo_accounts();
    auto const& admin = accounts[0];
    auto const& student = accounts[2];
    auto const& parent = accounts[3];
    // Guards the fixed index above: if the demo accounts were reordered, the rows would change the
    // wrong person.
    ASSERT_EQ(parent.role, "parent");
    struct Case {
        char const* why;
        // An ASSERT inside one of these functions leaves only that function, so after a failed
        // change the checks in the loop still run and may report failures of their own.
        std::function<void(ServedApp&, std::string const& parent_id)> change;
        int after;
    };
    Case const cases[] = {
        { "the parent's own new password",
            [&](ServedApp& s, std::string const& id) {
                // Commands run as whoever act_as names. Here the parent changes their own password
                // and so gives the current one, which the administrator in the next row does not.
                fixtures::act_as(s.app, id);
                auto set = s.app.call("set_user_password",
                    { { "input", { { "user_id", id }, { "new_password", "brand-new-1" },
                                     { "current_password", parent.password } } } });
                ASSERT_TRUE(set.ok()) << set.error();
            },
            401 },
        { "a new password set by an administrator",
            [&](ServedApp& s, std::string const& id) {
                fixtures::act_as(s.app, fixtures::demo_user(s.app, admin.role));
                auto main_school = fixtures::query_text(s.app, "SELECT id FROM schools WHERE code = 'MAIN'");
                // The administrator chooses the MAIN school before the password call.
                ASSERT_TRUE(s.app.call("set_active_school", { { "schoolId", main_school } }).ok());
                auto set = s.app.call("set_user_password",
                    { { "input", { { "user_id", id }, { "new_password", "brand-new-1" } } } });
                ASSERT_TRUE(set.ok()) << set.error();
            },
            401 },
        { "another role",
            [](ServedApp& s, std::string const& id) {
                // The row is changed directly in the table and no command runs, so the portal has
                // to notice the new role from the database itself.
                fixtures::exec(s.app, "UPDATE users SET role = 'student' WHERE id = ?1", { id });
            },
            401 },
        { "the account removed",
            [](ServedApp& s, std::string const& id) { fixtures::exec(s.app, "DELETE FROM users WHERE id = ?1", { id }); },
            401 },
        { "a new password written by another program",
            [](ServedApp& s, std::string const& id) {
                // A second connection to the same file plays the other program. Nothing in this
                // process is told of the write, so a notice sent by the app's own commands would
                // not be enough to end the session.
                auto other = open_database(s.app.db_path());
                ASSERT_TRUE(other.ok()) << other.error();
                auto hash = hash_password("brand-new-1");
                ASSERT_TRUE((*other)->execute("UPDATE users SET password_hash = ?1 WHERE id = ?2", { hash.value(), id }).ok());
            },
            401 },
        { "a new phone number, which ends nothing",
            [](ServedApp& s, std::string const& id) {
                fixtures::act_as(s.app, id);
                ASSERT_TRUE(s.app.call("update_user_phone", { { "input", { { "user_id", id }, { "phone", "+34 600" } } } }).ok());
            },
            200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        ServedApp served;
        auto parent_id = fixtures::demo_user(served.app, parent.role);
        auto first = served.sign_in(parent);
        auto second = served.open_session(parent.email);
        auto pupil = served.open_session(student.email);
        c.change(served, parent_id);
        // One cookie came from a real sign-in and the other from open_session; both must meet the
        // same fate.
        for (auto const& cookie : { first, second })
            EXPECT_EQ(served.me(cookie), c.after);
        // The check must hold on a working route too, not only on the one that shows the current
        // user. For the phone number row this has to stay 200.
        auto route = test::fetch(served.server.port(), "GET", "/api/web/parent/dashboard", { { "Cookie", first } });
        EXPECT_EQ(route.status, c.after);
        EXPECT_EQ(served.me(pupil), 200);
    }
}

// Changing the password ends the sessions made under the old one, but not one made afterwards with
// the new one.
TEST(PortalSessions, ASignInWithTheNewPasswordOutlivesTheOldSessions)
{
    ServedApp served;
    auto const teacher = db::demo_accounts()[1];
    auto id = fixtures::demo_user(served.app, teacher.role);
    auto old = served.sign_in(teacher);
    fixtures::act_as(served.app, id);
    auto set = served.app.call("set_user_password",
        { { "input", { { "user_id", id }, { "new_password", "brand-new-1" }, { "current_password", teacher.password } } } });
    ASSERT_TRUE(set.ok()) << set.error();
    auto fresh = served.sign_in(teacher, "brand-new-1");
    EXPECT_EQ(served.me(fresh), 200);
    EXPECT_EQ(served.me(old), 401);
    // Asked again after the old cookie was refused: clearing away the account's ended session must
    // not take its new one along.
    EXPECT_EQ(served.me(fresh), 200);
    EXPECT_EQ(served.state.portal.sessions->size(), 1u);
}

// The wait doubles with each failure, from 250 ms, and is counted for the address and for the
// account. The teacher fails three times from one address (250, 500, 1000); a fourth failure from
// a new address waits 2000, because the account's count goes on.
TEST(PortalSignIn, WrongPasswordsWaitLongerPerAddressAndPerAccount)
{
    using namespace std::chrono_literals;
    fixtures::Portal portal;
    auto const accounts = db::demo_accounts();
    auto const& teacher = accounts[1];
    auto const& parent = accounts[3];
    struct Case {
        char const* why;
        char const* from;
        db::DemoAccount const* account;
        bool right;
        int status;
        // std::nullopt means that the row must add no wait at all.
        std::optional<TokenThrottle::Delay> wait;
    };
    // The rows build on each other and cannot be reordered. The right password clears the
    // account's count, which is why the teacher's next failure, from an unused address, is back at
    // 250 ms.
    Case const cases[] = {
        { "a first wrong password", "127.0.0.2", &teacher, false, 401, 250ms },
        { "again from the same address", "127.0.0.2", &teacher, false, 401, 500ms },
        { "and again", "127.0.0.2", &teacher, false, 401, 1000ms },
        { "another account from another address", "127.0.0.3", &parent, false, 401, 250ms },
        { "the same account from a new address", "127.0.0.4", &teacher, false, 401, 2000ms },
        { "the right password from yet another address", "127.0.0.5", &teacher, true, 200, std::nullopt },
        { "the account starts afresh", "127.0.0.6", &teacher, false, 401, 250ms },
        { "an unknown e-mail counts as an account too", "127.0.0.7", nullptr, false, 401, 250ms },
    };
    // The list of waits grows over the whole table, so each row is compared with the count left by
    // the row before.
    std::size_t counted = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A row without an account stands for an e-mail that nobody has; it is always sent with
        // the wrong password.
        auto email = c.account ? c.account->email : "nobody@example.org";
        auto password = c.account && c.right ? c.account->password : "wrong-password";
        auto r = portal.login_from(c.from, email, password);
        EXPECT_EQ(r.status, c.status);
        auto waits = portal.sign_in_waits();
        if (c.wait) {
            // Exactly one new wait per refusal. The ASSERT also makes sure that there is a last
            // element to read below.
            ASSERT_EQ(waits.size(), counted + 1);
            EXPECT_EQ(waits.back(), *c.wait);
            EXPECT_EQ(r.body, R"({"error":"Invalid email or password"})");
        } else {
            EXPECT_EQ(waits.size(), counted);
        }
        counted = waits.size();
    }
}

// The refusal is for an address and an account together. The same account gets in from another
// address, and another account gets in from the same address.
TEST(PortalSignIn, AnAddressThatKeepsFailingIsBusyWhileOthersSignIn)
{
    auto throttle = fixtures::standing_throttle(sign_in_throttle_options());
    fixtures::Portal portal(throttle);
    auto const teacher = db::demo_accounts()[1];
    auto const student = db::demo_accounts()[2];
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(portal.login_from("127.0.0.2", teacher.email, "guess-" + std::to_string(i)).status, 401);
    // The four answers have already arrived, yet their waits still count as pending in this
    // throttle. The 429 below depends on that.
    ASSERT_EQ(throttle->waiting(), 4u);
    struct Case {
        char const* why;
        char const* from;
        db::DemoAccount const* account;
        int status;
    };
    // The refused row comes first, since a successful sign-in makes the account start afresh, as
    // the test above shows.
    Case const cases[] = {
        // Not checked: the answer cannot tell the password right or wrong.
        { "the right password from the address with four refusals waiting", "127.0.0.2", &teacher, 429 },
        { "the right password from another address", "127.0.0.3", &teacher, 200 },
        // A classmate behind the same address is judged by their own account.
        { "a classmate's own account from that address", "127.0.0.2", &student, 200 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto r = portal.login_from(c.from, c.account->email, c.account->password);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 429) {
            EXPECT_EQ(r.body, R"({"error":"Too many failed sign-ins from here; wait a moment and try again"})");
        }
    }
}

// A hundred guesses at one account from one address may use up only part of the password pool.
// Those that find no room are answered 503 without a check.
TEST(PortalSignIn, ManySignInsAtOnceFromOneAddressLeaveRoomForEveryoneElse)
{
    fixtures::Portal portal;
    auto const teacher = db::demo_accounts()[1];
    auto const student = db::demo_accounts()[2];
    nlohmann::json guess { { "email", teacher.email }, { "password", "not-the-password" } };
    auto request = test::request_text("POST", "/api/web/login", { { "Content-Type", "application/json" } }, guess.dump());
    std::vector<std::unique_ptr<test::TestConnection>> flood;
    // Everything is sent before any answer is read, so the requests compete with each other;
    // reading each in turn would let them through one by one.
    for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<test::TestConnection>(portal.port(), "127.0.0.2"));
        flood.back()->send(request);
    }
    // A pupil elsewhere signs in meanwhile, on a share of the pool of its own.
    auto pupil = portal.login_from("127.0.0.3", student.email, student.password);
    // The flood's answers are still unread at this point, so the pupil's sign-in did not wait for
    // the test to drain them.
    EXPECT_EQ(pupil.status, 200) << pupil.body;
    int checked = 0;
    for (auto& connection : flood) {
        auto status = connection->read_response().status;
        EXPECT_TRUE(status == 401 || status == 503) << status;
        // 401 means that the password was really checked; the comparison adds 1 or 0.
        checked += status == 401;
    }
    // How many are checked depends on timing, so only the ends are fixed: at least one was, and at
    // least one was turned away for lack of room.
    EXPECT_GE(checked, 1);
    EXPECT_LT(checked, 100);
}

// A class of pupils behind one address, signing in at the bell, with one
// pupil's wrong password among them: every right one gets in (each waits in
// its own queue, none is refused for the others), and the wrong one is
// refused alone.
TEST(PortalSignIn, AClassBehindOneAddressSignsInAtOnce)
{
    fixtures::Portal portal;
    // bcrypt of "classmate-pw" at the lowest cost, so the test is quick.
    std::string const hash = "$2b$04$4CL.uC4uqCCkLjcJQfYqcun7xdDrivdIMN/sSPncZ9lk5UjZAKmL6";
    // Unlike the flood above, which aims at one account, these sign-ins come from one address for
    // 40 different accounts.
    int const pupils = 40;
    for (int i = 0; i < pupils; ++i) {
        auto id = "pupil-" + std::to_string(i);
        // All pupils share the one hash, so no password is hashed during set-up. The id also
        // serves as the name, through the repeated ?1.
        portal.execute("INSERT INTO users (id, email, name, role, password_hash, created_at, updated_at) VALUES "
                       "(?1, ?2, ?1, 'student', ?3, '2026-01-01', '2026-01-01')",
            { id, id + "@class.test", hash });
    }
    auto sign_in = [](int i) {
        auto email = "pupil-" + std::to_string(i) + "@class.test";
        // Pupil 0 is the one who mistypes; all others send the password that matches the stored
        // hash.
        nlohmann::json body { { "email", email }, { "password", i == 0 ? "mistyped" : "classmate-pw" } };
        return test::request_text("POST", "/api/web/login", { { "Content-Type", "application/json" } }, body.dump());
    };
    std::vector<std::unique_ptr<test::TestConnection>> bell;
    // All 40 requests go out before the first answer is read, so that they really arrive together.
    for (int i = 0; i < pupils; ++i) {
        bell.push_back(std::make_unique<test::TestConnection>(portal.port(), "127.0.0.2"));
        bell.back()->send(sign_in(i));
    }
    for (int i = 0; i < pupils; ++i) {
        // Each answer comes on its pupil's own connection, so reading in this order does not
        // depend on the order in which the server finished.
        auto r = bell[std::size_t(i)]->read_response();
        EXPECT_EQ(r.status, i == 0 ? 401 : 200) << i << " " << r.body;
    }
}
