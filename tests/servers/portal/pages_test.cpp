// The portal's pages as the server answers them: whole, to anyone, with
// nothing to load from elsewhere and no password in sight.
#include "db/schema.h"
#include "servers/portal/portal_fixture.h"

#include <gtest/gtest.h>

using namespace hv;

TEST(PortalPages, AreServedWholeToAnyone)
{
    fixtures::Portal portal;
    struct Page {
        char const* path;
        char const* title;
    };
    Page const pages[] = {
        { "/", "<title>Halvorn · Brixwell Limited UK</title>" },
        { "/portal", "<title>Halvorn Portal</title>" },
        { "/notes/pad", "<title>Halvorn Handwriting Pad</title>" },
    };
    for (auto const& page : pages) {
        SCOPED_TRACE(page.path);
        auto r = portal.get(page.path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(r.body.find(page.title), std::string::npos);
        // Nothing is loaded from elsewhere, and only the page's own inline
        // script and style run, by their hashes.
        auto policy = std::string(r.header("Content-Security-Policy").value_or(""));
        EXPECT_TRUE(policy.starts_with("default-src 'none'; script-src 'sha256-")) << policy;
        EXPECT_NE(policy.find("; style-src 'sha256-"), std::string::npos) << policy;
        EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
        EXPECT_EQ(r.body.find("<script src"), std::string::npos);
    }
    // The landing page names the demo accounts, never their passwords.
    auto landing = portal.get("/").body;
    for (auto const& account : db::demo_accounts()) {
        EXPECT_EQ(landing.find(account.password), std::string::npos) << account.role;
        if (account.role != "admin") {
            EXPECT_NE(landing.find(account.email), std::string::npos) << account.role;
        }
    }
    // The portal page draws the pad's QR code itself.
    auto portal_page = portal.get("/portal").body;
    EXPECT_NE(portal_page.find("var qrcode = function"), std::string::npos);
    EXPECT_EQ(portal_page.find("<!-- qrcode-generator -->"), std::string::npos);
    // It reads a typed score, shows dates and draws its gradebook's grid as
    // the interface does, with the interface's own scripts, and carries no
    // module statement a plain script cannot run.
    EXPECT_NE(portal_page.find("function readTypedNumber(typed, language)"), std::string::npos);
    EXPECT_NE(portal_page.find("function minuteText(date, language)"), std::string::npos);
    EXPECT_NE(portal_page.find("function drawnIndexes(offset, extent, size, margin, count, pinned)"), std::string::npos);
    for (auto marker : { "<!-- typed-number -->", "<!-- date-forms -->", "<!-- grid-view -->" })
        EXPECT_EQ(portal_page.find(marker), std::string::npos) << marker;
    EXPECT_EQ(portal_page.find("\nexport {"), std::string::npos);
}

TEST(PortalPages, TheInterfacesIconIsWhereBrowsersLookForIt)
{
    fixtures::Portal portal;
    auto icon = portal.get("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/png");
    EXPECT_TRUE(icon.body.starts_with("\x89PNG\r\n")) << icon.body.size();
}

// Every answer of the sync server, the portal's among them, tells the
// browser not to sniff, not to send a referrer and not to store it (most are
// for one session alone); its pages may be framed by no other page.
TEST(PortalPages, AnswersForbidFramingSniffingReferrersAndStoring)
{
    fixtures::Portal portal;
    auto teacher = portal.sign_in("teacher");
    auto login = portal.login(db::demo_accounts()[1].email, "wrong password");
    struct Case {
        char const* why;
        test::ClientResponse answer;
        bool page;
    };
    Case const cases[] = {
        { "the landing page", portal.get("/"), true },
        { "the portal page", portal.get("/portal"), true },
        { "the pad page", portal.get("/notes/pad"), true },
        { "the help page", portal.get("/help"), true },
        { "a refused sign-in", login, false },
        { "the signed-in user", portal.get("/api/web/me", teacher), false },
        { "a teacher's courses", portal.get("/api/web/teacher/courses", teacher), false },
        { "no session", portal.get("/api/web/me"), false },
        { "the sync info", portal.get("/api/sync/info"), false },
        { "a backup without the token", portal.get("/api/sync/backup"), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const& r = c.answer;
        EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        if (c.page) {
            auto policy = std::string(r.header("Content-Security-Policy").value_or(""));
            EXPECT_TRUE(policy.ends_with("frame-ancestors 'none'")) << policy;
            EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
        } else {
            EXPECT_FALSE(r.header("X-Frame-Options"));
        }
    }
}
