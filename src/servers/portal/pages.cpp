// The portal's three pages: the landing page with the sign-in form, the
// portal page of every role and the handwriting pad. Each is one fixed text
// built into the program, answered to anyone; everything a page shows beyond
// it comes from the JSON routes.
#include "servers/portal/portal.h"

#include "assets/assets.h"
#include "assets/page_policy.h"
#include "assets/template.h"
#include "db/schema.h"

#include <string>

namespace hv::assets {
// The files of pages/, embedded at build time.
AssetTable portal_pages();
}

namespace hv {

// The pages load nothing from elsewhere: their scripts and styles are
// inline, allowed by their hashes alone, images are the pad's previews and
// QR code (data addresses) and the only requests go back to this server. An
// AI lab's own site may be framed.
static constexpr char const* page_sources = "img-src 'self' data:; connect-src 'self'; frame-src https:; "
                                            "form-action 'self'; base-uri 'none'";

// A page as it is served, with the policy of its very text.
struct ServedPage {
    Result<std::string> text;
    std::string policy;
};

static ServedPage served(Result<std::string> text)
{
    auto policy = text.ok() ? assets::inline_page_policy(text.value(), page_sources) : std::string();
    return { std::move(text), std::move(policy) };
}

static http::Response page_answer(ServedPage const& page)
{
    if (!page.text.ok())
        return http::Response::empty(500);
    return http::Response::html(200, page.text.value()).with_header("Content-Security-Policy", page.policy);
}

// The demo accounts the sign-in card names, without their passwords.
static Result<std::string> landing_page()
{
    HV_TRY(auto page, assets::embedded_file(assets::portal_pages(), "/landing.html"));
    std::string accounts;
    for (auto const& account : db::demo_accounts()) {
        if (account.role == "admin")
            continue;
        if (!accounts.empty())
            accounts += ", ";
        accounts += account.email + " (" + account.role + ")";
    }
    HV_TRY(auto filled, assets::fill_template(page, { assets::text("demo_accounts", accounts) }));
    return std::move(filled.markup);
}

void add_page_routes(http::Router& r)
{
    // Fixed texts: answered on the thread that reads the request.
    auto const fixed = http::quick_route();
    r.get("/", [](http::Request const&) {
        static ServedPage const page = served(landing_page());
        return page_answer(page);
    }, fixed);
    r.get("/portal", [](http::Request const&) {
        static ServedPage const page = served(assets::embedded_file(assets::portal_pages(), "/portal.html"));
        return page_answer(page);
    }, fixed);
    r.get("/notes/pad", [](http::Request const&) {
        static ServedPage const page = served(assets::embedded_file(assets::portal_pages(), "/pad.html"));
        return page_answer(page);
    }, fixed);
}

} // namespace hv
