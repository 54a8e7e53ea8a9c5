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
        // Nothing is loaded from elsewhere.
        auto policy = std::string(r.header("Content-Security-Policy").value_or(""));
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
        EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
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
}

TEST(PortalPages, TheInterfacesIconIsWhereBrowsersLookForIt)
{
    fixtures::Portal portal;
    auto icon = portal.get("/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/png");
    EXPECT_TRUE(icon.body.starts_with("\x89PNG\r\n")) << icon.body.size();
}
