// The textbook catalogue against a loopback HTTPS server that speaks the
// catalogue's format: conversion, the six-hour cache on a clock the test
// moves, the subject filter, and every way a fetch can fail.
#include "features/content/textbooks.h"

#include "fixtures/fake_clock.h"
#include "fixtures/test_app.h"
#include "json/json.h"
#include "net/servers.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace fixtures = hv::fixtures;
namespace test = hv::test;

namespace {

char const* const catalogue = R"({"count":5,"books":[
 {"id":1,"title":"College Physics","slug":"books/college-physics","subjects":["Physics","Science"],
  "book_state":"live","webview_rex_link":null,"high_resolution_pdf_url":"https://cdn.example/cp.pdf","cover":"x"},
 {"title":"Biology 2e","slug":"biology-2e","subjects":["Biology"],"book_state":"new_edition_available",
  "webview_rex_link":" https://read.example/biology ","high_resolution_pdf_url":"  "},
 {"title":"Calculus Volume 1","slug":"books/calculus-volume-1/","subjects":["Mathematics"],"book_state":"live",
  "webview_rex_link":" \t"},
 {"title":"Retired","slug":"retired","subjects":[],"book_state":"retired"},
 {"title":"Capital","slug":"capital","subjects":[],"book_state":"Live"}
]})";

std::string const books_path = "/apps/cms/api/books/";

struct Catalogue {
    test::HttpStandIn site { test::HttpStandIn::Scheme::https };
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };
    hv::OpenStaxCache cache;
    hv::OpenStaxSource source;
    Catalogue()
    {
        source.origin = site.origin();
        // The site's certificate comes from a test authority, so the load fails unless that
        // authority's file is named here.
        source.options.ca_file = test::loopback_certificates().ca_file;
        source.options.total_timeout = std::chrono::seconds(10);
        serve(200, catalogue);
    }

    // May be called again during a test to change what the next fetch gets. delay_ms holds the
    // reply back, which is how the time-out is provoked.
    void serve(int status, std::string body, int delay_ms = 0)
    {
        site.reply({ "GET", books_path, status, std::move(body), {}, delay_ms });
    }
    // Loads within one test share the same cache, source and clock, so a second call shows whether
    // the first one left something usable behind.
    hv::Result<std::vector<hv::OpenStaxBook>> load(std::optional<std::string> subject = std::nullopt)
    {
        return hv::load_openstax_books(source, cache, clock.clock(), subject);
    }
    std::vector<std::string> slugs(std::optional<std::string> subject = std::nullopt)
    {
        auto books = load(std::move(subject));
        // EXPECT does not end the function, so the value is read only after a second check. A
        // failed load is recorded and gives an empty list.
        EXPECT_TRUE(books.ok()) << books.error();
        std::vector<std::string> out;
        if (books.ok()) {
            for (auto const& b : books.value())
                out.push_back(b.slug);
        }
        return out;
    }
    // Counts the requests the site has received; an answer from the cache leaves the number as it
    // was.
    std::size_t fetches() const { return site.requests().size(); }
};

} // namespace

TEST(OpenStaxCatalogue, KeepsLiveBooksAndConvertsThem)
{
    Catalogue c;
    auto books = c.load();
    ASSERT_TRUE(books.ok()) << books.error();
    auto origin = c.site.origin();
    // Three of the five books remain: "retired" is dropped, and so is "Live", as the state is
    // compared with its case. The slug is what follows the last slash, so
    // "books/calculus-volume-1/" gives an empty one. A reading link of blanks counts as missing
    // and is built from origin and slug instead, whereas a real link keeps its surrounding blanks.
    // A blank PDF address becomes null.
    EXPECT_EQ(hv::json::to_text(books.value()),
        R"([{"slug":"college-physics","title":"College Physics","subjects":["Physics","Science"],)"
        R"("read_url":")" + origin + R"(/books/college-physics/pages/1-introduction","pdf_url":"https://cdn.example/cp.pdf"},)"
        R"({"slug":"biology-2e","title":"Biology 2e","subjects":["Biology"],"read_url":" https://read.example/biology ",)"
        R"("pdf_url":null},)"
        R"({"slug":"","title":"Calculus Volume 1","subjects":["Mathematics"],"read_url":")" + origin
            + R"(/books//pages/1-introduction","pdf_url":null}])");

    auto requests = c.site.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, books_path);
    EXPECT_EQ(requests[0].query, "format=json");
}

TEST(OpenStaxCatalogue, CachedForSixHours)
{
    Catalogue c;
    ASSERT_EQ(c.slugs().size(), 3u);
    // From now on the site offers no books, so three books in a later answer can only have come
    // from the cache.
    c.serve(200, R"({"books":[]})");

    // One second short of six hours (6 * 3600 = 21600), so the list is still fresh.
    c.clock.advance(std::chrono::seconds(21599));
    EXPECT_EQ(c.slugs(" physics"), (std::vector<std::string> { "college-physics" }));
    EXPECT_EQ(c.fetches(), 1u);
    // A clock that went back still finds the list fresh.
    c.clock.set("2026-03-01T00:00:00+00:00");
    EXPECT_EQ(c.slugs().size(), 3u);
    EXPECT_EQ(c.fetches(), 1u);

    c.clock.set("2026-03-02T15:00:00+00:00"); // exactly 21600 seconds on
    // The age limit is exclusive: at exactly 21600 seconds the list is fetched again.
    EXPECT_TRUE(c.slugs().empty());
    EXPECT_EQ(c.fetches(), 2u);
    // An empty catalogue is cached like any other, so this second call adds no request.
    EXPECT_TRUE(c.slugs().empty());
    EXPECT_EQ(c.fetches(), 2u);
}

TEST(OpenStaxCatalogue, SubjectFilter)
{
    Catalogue c;
    using Slugs = std::vector<std::string>;
    struct Case {
        char const* why;
        std::optional<std::string> subject;
        Slugs slugs;
    };
    // The empty slug is the one of "Calculus Volume 1", whose path ends in a slash.
    Slugs const all { "college-physics", "biology-2e", "" };
    // The case "e" needs both ways of matching: "Science" and "Mathematics" contain the letter,
    // but the subject "Biology" does not, and that book is found through its title "Biology 2e". A
    // blank subject filters nothing, just like an absent one.
    Case const cases[] = {
        { "trimmed and lower-cased", " \u00a0PHYSICS\t", { "college-physics" } },
        { "a substring of a subject", "bio", { "biology-2e" } },
        { "the title when no subject has it", "calculus", { "" } },
        { "a subject or else the title", "e", all },
        { "no hit", "chemistry", {} },
        { "blank", "   ", all },
        { "empty", "", all },
        { "none", std::nullopt, all },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.why);
        EXPECT_EQ(c.slugs(k.subject), k.slugs);
    }
    // Eight loads with different subjects cost one request, since the cache holds the whole list
    // and not a filtered one.
    EXPECT_EQ(c.fetches(), 1u);
}

TEST(OpenStaxCatalogue, FailuresLeaveTheCacheAsItWas)
{
    Catalogue c;
    ASSERT_TRUE(c.load().ok());
    // Taken before the clock moves, so it equals the time of the one good fetch.
    auto const filled_at = c.clock.now();
    // Seven hours exceed the six the cache allows, which makes the loads below go to the site.
    c.clock.advance(std::chrono::hours(7));
    std::string const url = c.site.url(books_path) + "?format=json";
    struct Case {
        char const* why;
        int status;
        std::string body;
        std::string message; // the start of the refusal
        char const* detail = ""; // somewhere after it
    };
    // Failures fall into three groups: error statuses name the address and the status, a 204 has a
    // message of its own, and a 200 with an unusable body is reported as an invalid response. One
    // faulty book is enough to refuse the whole catalogue.
    Case const cases[] = {
        { "server error", 503, "down", "Could not reach OpenStax catalog: " + url + ": status code 503" },
        { "not found", 404, "", "Could not reach OpenStax catalog: " + url + ": status code 404" },
        { "no content", 204, "", "OpenStax catalog returned HTTP 204" },
        { "not JSON", 200, "<html>", "Invalid OpenStax catalog response: " },
        { "no books", 200, R"({"items":[]})", "Invalid OpenStax catalog response: ", "missing field `books`" },
        { "a book without its state", 200, R"({"books":[{"title":"A","slug":"a","subjects":[]}]})",
            "Invalid OpenStax catalog response: ", "missing field `book_state`" },
        { "subjects of the wrong type", 200,
            R"({"books":[{"title":"A","slug":"a","subjects":"Maths","book_state":"live"}]})",
            "Invalid OpenStax catalog response: " },
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.why);
        c.serve(k.status, k.body);
        auto books = c.load();
        ASSERT_FALSE(books.ok());
        EXPECT_TRUE(books.error().starts_with(k.message)) << books.error();
        // The search starts behind the expected prefix. Where detail is empty it succeeds at once,
        // so those cases check the prefix alone.
        EXPECT_NE(books.error().find(k.detail, k.message.size()), std::string::npos) << books.error();
        if (k.status == 204) {
            EXPECT_EQ(books.error(), k.message);
        }
        // The expired list stays stored, and is not answered in place of the error.
        auto entry = c.cache.entry.lock();
        ASSERT_TRUE(entry.ok() && *entry.value());
        EXPECT_EQ((*entry.value())->fetched_at, filled_at);
        EXPECT_EQ((*entry.value())->books.size(), 3u);
    }
}

TEST(OpenStaxCatalogue, SlowSiteEndsAtTheTimeOut)
{
    Catalogue c;
    // Overrides the ten seconds set by the constructor. The site waits 5000 ms, far beyond these
    // 300 ms.
    c.source.options.total_timeout = std::chrono::milliseconds(300);
    c.serve(200, catalogue, 5000);
    auto books = c.load();
    ASSERT_FALSE(books.ok());
    EXPECT_TRUE(books.error().starts_with("Could not reach OpenStax catalog: " + c.site.url(books_path))) << books.error();
    EXPECT_NE(books.error().find("timed out"), std::string::npos) << books.error();
    auto entry = c.cache.entry.lock();
    ASSERT_TRUE(entry.ok());
    // Nothing had been loaded before, so the entry must still be unset: a failed fetch stores
    // nothing.
    EXPECT_FALSE(entry.value()->has_value());
}

TEST(OpenStaxCatalogue, CertificateIsVerified)
{
    Catalogue c;
    c.source.options.ca_file.clear(); // the system's authorities do not know the test CA
    auto books = c.load();
    ASSERT_FALSE(books.ok());
    // Makes sure the load failed over the certificate and not for some other reason, such as a
    // refused connection.
    EXPECT_NE(books.error().find("SSL certificate"), std::string::npos) << books.error();
    EXPECT_TRUE(books.error().starts_with("Could not reach OpenStax catalog: ")) << books.error();
}

TEST(OpenStaxCatalogue, CommandSubjectArgument)
{
    fixtures::TestApp app;
    auto refused = app.call("list_openstax_books", { { "subject", true } });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
        "invalid args `subject` for command `list_openstax_books`: invalid type: boolean `true`, expected a string");
}
