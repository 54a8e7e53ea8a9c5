// The route table: matching with path parameters, merging, 404/405, the
// cross-origin policy and the other headers of every answer, and the guards
// around handlers.
#include "http/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace hv;
using namespace hv::http;

// A handler that answers its own name and the path parameters it received.
static Handler named(std::string name)
{
    // The name is captured by copy because the handler is called after named() has returned.
    return [name](Request const& request) {
        std::string body = name;
        for (auto const& [key, value] : request.path_params)
            body += " " + key + "=" + value;
        return Response::text(200, body);
    };
}

static Request request(std::string method, std::string path, std::vector<Header> headers = {})
{
    Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.headers = std::move(headers);
    return r;
}

TEST(Router, MatchesPatternsWithParameters)
{
    // The routes overlap: "/x/y/x" fits both "/{a}/{b}/x" and "/x/{b}/{c}", and the second wins
    // though it is added later, because its first segment is literal. The choice follows the
    // patterns, not the order of registration.
    Router r;
    r.get("/", named("root"));
    r.get("/portal", named("portal"));
    r.get("/api/web/capture/{session_id}", named("capture-get"));
    r.post("/api/web/capture/{session_id}", named("capture-post"));
    r.post("/api/web/teacher/capture/{session_id}/attach", named("attach"));
    r.get("/items/{id}", named("item"));
    r.get("/items/new", named("new-item"));
    r.get("/{a}/{b}/x", named("params-first"));
    r.get("/x/{b}/{c}", named("literal-first"));
    r.get("/y/z/w", named("all-literal"));
    r.get("/api/student/quiz/{id}", named("quiz"));
    r.post("/api/student/quiz/submit", named("submit"));

    struct Case {
        char const* why;
        char const* method;
        char const* path;
        int status;
        char const* body;
    };
    // Segments are matched left to right, a literal before a parameter, with a step back when the
    // literal leads nowhere: "/y/q/x" first follows the "y" of "/y/z/w", fails on "q" and then
    // takes a=y and b=q. The method comes after that: "/api/student/quiz/submit" fits the literal
    // route, which has no GET, so the answer is 405 and the {id} route is not tried. The path is
    // split before it is decoded, so "a%20b%2Fc" stays one segment though its value holds a slash.
    Case const cases[] = {
        { "root", "GET", "/", 200, "root" },
        { "literal path", "GET", "/portal", 200, "portal" },
        { "a trailing slash is another path", "GET", "/portal/", 404, "" },
        { "parameter", "GET", "/api/web/capture/abc-123", 200, "capture-get session_id=abc-123" },
        { "same path, other method", "POST", "/api/web/capture/abc", 200, "capture-post session_id=abc" },
        { "parameter inside the path", "POST", "/api/web/teacher/capture/s1/attach", 200, "attach session_id=s1" },
        { "parameter is percent-decoded", "GET", "/items/a%20b%2Fc", 200, "item id=a b/c" },
        { "a stray percent stays", "GET", "/items/100%", 200, "item id=100%" },
        { "literal wins over parameter", "GET", "/items/new", 200, "new-item" },
        { "earliest literal wins", "GET", "/x/y/x", 200, "literal-first b=y c=x" },
        { "a literal first segment that leads nowhere gives way", "GET", "/y/q/x", 200, "params-first a=y b=q" },
        { "every segment literal", "GET", "/y/z/w", 200, "all-literal" },
        { "a parameter of another method's route", "GET", "/api/student/quiz/q1", 200, "quiz id=q1" },
        { "the literal is chosen before the method", "GET", "/api/student/quiz/submit", 405, "" },
        { "the literal with its method", "POST", "/api/student/quiz/submit", 200, "submit" },
        { "a parameter needs a segment", "GET", "/items/", 404, "" },
        { "too many segments", "GET", "/items/1/2", 404, "" },
        { "HEAD is served by GET", "HEAD", "/portal", 200, "portal" },
        { "no route at all", "GET", "/nothing", 404, "" },
        { "not a path", "GET", "portal", 404, "" },
        { "methods are case-sensitive", "get", "/portal", 405, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto response = r.handle(request(c.method, c.path));
        EXPECT_EQ(response.status, c.status);
        // For HEAD the router leaves the body of the GET handler in place, so "portal" is expected
        // here; keeping it off the wire is left to the framing, where frame_answer reports no body
        // for HEAD.
        EXPECT_EQ(response.body, c.body);
    }
}

TEST(Router, WrongMethodAnswers405WithAllowAndNoBody)
{
    Router r;
    r.get("/api/sync/backup", named("get"));
    r.post("/api/sync/backup", named("post"));
    r.post("/api/web/login", named("login"));

    auto wrong = r.handle(request("DELETE", "/api/sync/backup"));
    EXPECT_EQ(wrong.status, 405);
    // Allow gathers the methods of the separate routes on this path.
    EXPECT_EQ(wrong.header("Allow"), "GET, POST");
    EXPECT_EQ(wrong.body, "");
    EXPECT_EQ(wrong.content_type, "");

    auto login = r.handle(request("GET", "/api/web/login"));
    EXPECT_EQ(login.status, 405);
    EXPECT_EQ(login.header("Allow"), "POST");

    auto missing = r.handle(request("GET", "/api/web/nothing"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "");
    // An unknown path has no method to offer, so Allow is left out rather than sent empty.
    EXPECT_FALSE(missing.header("Allow"));
}

TEST(Router, RefusesDuplicateAndMalformedRoutes)
{
    struct Case {
        char const* why;
        char const* first;
        char const* second;
    };
    Case const duplicates[] = {
        { "same pattern", "/a/{id}", "/a/{id}" },
        { "parameter names do not make routes different", "/a/{id}", "/a/{other}" },
        { "root twice", "/", "/" },
    };
    for (auto const& c : duplicates) {
        SCOPED_TRACE(c.why);
        Router r;
        r.get(c.first, named("one"));
        // The refused call must leave the router usable, since the POST below goes into the same
        // object. With "/a/{other}" it also shows that two methods may name the same segment
        // differently.
        EXPECT_THROW(r.get(c.second, named("two")), std::invalid_argument);
        // Another method on the same pattern is a separate route.
        EXPECT_NO_THROW(r.post(c.second, named("two")));
    }

    // A pattern begins with a slash, and a segment is either all literal or one whole parameter
    // with a name unique in its pattern. "/a/{x}{y}" and "/a/b{x}" mix inside a segment;
    // "/a/{x}/{x}" would leave two values under one name.
    for (char const* pattern : { "", "portal", "/a/{}", "/a/{x}{y}", "/a/b{x}", "/a/{x}/{x}", "/a/{x" }) {
        SCOPED_TRACE(pattern);
        Router r;
        EXPECT_THROW(r.get(pattern, named("bad")), std::invalid_argument);
    }

    Router left;
    left.get("/api/web/me", named("me"));
    Router right;
    right.get("/api/web/me", named("me again"));
    // A clash found by a merge throws as it does in get(), so neither handler silently replaces
    // the other.
    EXPECT_THROW(left.merge(std::move(right)), std::invalid_argument);
}

TEST(Router, MergeCarriesEveryRouteOfBoth)
{
    Router portal;
    portal.get("/", named("landing"));
    portal.post("/api/web/login", named("login"), { .body_limit = 10 });
    Router sync;
    sync.get("/api/sync/info", named("info"));
    // The merge comes between two additions, so it has to leave a table that still takes routes.
    // portal is moved from and is not used again.
    sync.merge(std::move(portal));
    sync.post("/api/sync/backup", named("backup"), { .body_limit = 512 });

    EXPECT_EQ(sync.handle(request("GET", "/")).body, "landing");
    EXPECT_EQ(sync.handle(request("POST", "/api/web/login")).body, "login");
    EXPECT_EQ(sync.handle(request("GET", "/api/sync/info")).body, "info");
    EXPECT_EQ(sync.handle(request("POST", "/api/sync/backup")).body, "backup");

    // Limits travel with their routes; everything else gets the fallback.
    EXPECT_EQ(sync.check_head(request("POST", "/api/web/login"), 99).body_limit, 10u);
    EXPECT_EQ(sync.check_head(request("POST", "/api/sync/backup"), 99).body_limit, 512u);
    // The path is known but has no GET route, so the 512 of its POST route does not apply: a limit
    // belongs to a method and a path together.
    EXPECT_EQ(sync.check_head(request("GET", "/api/sync/backup"), 99).body_limit, 99u);
    EXPECT_EQ(sync.check_head(request("GET", "/unknown"), 99).body_limit, 99u);
}

TEST(Router, CrossOriginPolicyGrantsEverythingAndAnswersPreflights)
{
    int calls = 0;
    Router r;
    r.post("/api/sync/backup", [&](Request const&) {
        ++calls;
        return Response::empty(200);
    });

    // A preflight is answered by the policy, for any path, before routing.
    for (char const* path : { "/api/sync/backup", "/no/such/route" }) {
        SCOPED_TRACE(path);
        // What makes this a preflight is OPTIONS together with Access-Control-Request-Method,
        // written here in small letters because header names match in any case. The path is not
        // looked up, so the one without a route gets 200 and not 404.
        auto preflight = r.handle(request("OPTIONS", path,
                                          { { "Origin", "http://elsewhere.example" },
                                            { "access-control-request-method", "POST" },
                                            { "Access-Control-Request-Headers", "x-sync-token, content-type" } }));
        EXPECT_EQ(preflight.status, 200);
        EXPECT_EQ(preflight.body, "");
        EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "*");
        EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "*");
        // Browsers do not accept "*" for a request with credentials, so this header beside it
        // would grant nothing.
        EXPECT_FALSE(preflight.header("Access-Control-Allow-Credentials"));
    }
    EXPECT_EQ(calls, 0);

    // A plain OPTIONS is no preflight: routed like any other method.
    EXPECT_EQ(r.handle(request("OPTIONS", "/api/sync/backup")).status, 405);

    // Every other answer, refusals included, carries the grants.
    for (auto const& [method, path] : std::vector<std::pair<char const*, char const*>> {
             { "POST", "/api/sync/backup" }, { "GET", "/api/sync/backup" }, { "GET", "/missing" } }) {
        SCOPED_TRACE(std::string(method) + " " + path);
        auto response = r.handle(request(method, path, { { "Origin", "http://elsewhere.example" } }));
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(response.header("Access-Control-Expose-Headers"), "*");
        EXPECT_FALSE(response.header("Access-Control-Allow-Credentials"));
    }
    // Of the three requests above, the POST alone reached the handler; the others ended as 405 and
    // 404.
    EXPECT_EQ(calls, 1);
}

TEST(Router, EveryAnswerCarriesTheSharedHeaders)
{
    Router r;
    r.get("/api/data", [](Request const&) { return Response::json(200, "{}"); });
    r.get("/page", [](Request const&) { return Response::html(200, "<p>"); });
    r.get("/page-with-policy", [](Request const&) {
        return Response::html(200, "<p>").with_header("Content-Security-Policy", "default-src 'none'");
    });
    // The type is set by hand to get capitals. Media types compare without regard to case, so this
    // is a page and needs the page headers.
    r.get("/upper-case-page", [](Request const&) {
        auto page = Response::text(200, "<p>");
        page.content_type = "TEXT/HTML";
        return page;
    });
    // "text/htmlx" begins with "text/html", so a plain prefix test would take it for a page.
    r.get("/not-a-page", [](Request const&) {
        auto other = Response::text(200, "x");
        other.content_type = "text/htmlx";
        return other;
    });
    r.get("/icon", [](Request const&) {
        return Response::text(200, "png").with_header("Cache-Control", "public, max-age=86400");
    });
    // The response carries work instead of an answer: the work is given a Reply and calls it with
    // the real response. Here it does so at once, which answer_to relies on.
    r.get("/later", [](Request const&) {
        return Response::later([](Reply reply) { reply(Response::html(200, "<p>")); });
    });
    r.get("/from-pool", [](Request const&) {
        return Response::from_work_pool([] { return Response::html(200, "<p>"); });
    });

    // The answer as the server sends it, a later one once it has come.
    auto answer_to = [&](char const* method, char const* path, std::vector<Header> headers = {}) {
        auto response = r.handle(request(method, path, std::move(headers)));
        // The test plays the server's part and runs the work on this thread. The real answer does
        // not exist when handle() returns, so the shared headers have to be added to what the work
        // gives, for on_pool and pending alike.
        if (response.on_pool)
            return response.on_pool();
        if (response.pending) {
            Response done;
            // `done` is captured by reference and returned right after, so this suits work that
            // replies before pending() returns. A later reply would write to a variable that is
            // gone.
            response.pending([&](Response given) { done = std::move(given); });
            return done;
        }
        return response;
    };
    constexpr char const* none = nullptr;
    struct Case {
        char const* why;
        Response response;
        char const* cache;
        // The page headers; none: not a page, neither is sent.
        char const* policy;
    };
    // A handler's own policy is kept and extended: "default-src 'none'" becomes "default-src
    // 'none'; frame-ancestors 'none'" in one header, not two. Its own Cache-Control stays as it
    // is; "no-store" is for answers that set none.
    Case const cases[] = {
        { "a JSON answer", answer_to("GET", "/api/data"), "no-store", none },
        { "a page", answer_to("GET", "/page"), "no-store", "frame-ancestors 'none'" },
        { "a page with a policy of its own", answer_to("GET", "/page-with-policy"), "no-store",
          "default-src 'none'; frame-ancestors 'none'" },
        { "a media type in capitals", answer_to("GET", "/upper-case-page"), "no-store", "frame-ancestors 'none'" },
        { "a media type that only begins alike", answer_to("GET", "/not-a-page"), "no-store", none },
        { "an answer that says how it may be cached", answer_to("GET", "/icon"), "public, max-age=86400", none },
        { "a deferred page", answer_to("GET", "/later"), "no-store", "frame-ancestors 'none'" },
        { "a page from the work pool", answer_to("GET", "/from-pool"), "no-store", "frame-ancestors 'none'" },
        { "no such route", answer_to("GET", "/missing"), "no-store", none },
        { "a wrong method", answer_to("POST", "/page"), "no-store", none },
        { "a preflight", answer_to("OPTIONS", "/page", { { "Access-Control-Request-Method", "GET" } }), "no-store", none },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto const& response = c.response;
        EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(response.header("Referrer-Policy"), "no-referrer");
        EXPECT_EQ(response.header("Cache-Control"), c.cache);
        EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
        // header() gives the first match, so a duplicate further on would go unseen; counting
        // finds it.
        auto count = [&](std::string_view name) {
            return std::count_if(response.headers.begin(), response.headers.end(),
                                 [&](Header const& h) { return names_equal(h.name, name); });
        };
        EXPECT_EQ(count("Cache-Control"), 1);
        EXPECT_EQ(count("Content-Security-Policy"), c.policy ? 1 : 0);
        if (c.policy) {
            EXPECT_EQ(response.header("Content-Security-Policy"), c.policy);
            EXPECT_EQ(response.header("X-Frame-Options"), "DENY");
        } else {
            EXPECT_FALSE(response.header("X-Frame-Options"));
        }
    }
}

TEST(Router, HandlerFaultsBecomeAnEmpty500)
{
    Router r;
    // The return type is spelled out because a lambda that just throws is deduced to return void,
    // which is no Response.
    r.get("/throws", [](Request const&) -> Response { throw std::runtime_error("boom"); });
    // Sent as it stands, the line break would end the Set-Cookie line and start a header of its
    // own, so the whole answer becomes a 500.
    r.get("/split", [](Request const&) {
        return Response::empty(200).with_header("Set-Cookie", "a=b\r\nX-Injected: 1");
    });
    r.get("/bad-name", [](Request const&) { return Response::empty(200).with_header("X Bad", "1"); });
    // The content type is held apart from the list of headers, so it needs checking as well; a
    // bare line feed is enough for a refusal.
    r.get("/bad-type", [](Request const&) {
        auto response = Response::text(200, "x");
        response.content_type = "text/plain\nX: 1";
        return response;
    });
    // Tabs, blanks and quotes are legal inside a field value, so the check must let this one
    // through.
    r.get("/fine", [](Request const&) { return Response::empty(200).with_header("Content-Disposition", "attachment;\tfilename=\"a b.exe\""); });

    for (char const* path : { "/throws", "/split", "/bad-name", "/bad-type" }) {
        SCOPED_TRACE(path);
        auto response = r.handle(request("GET", path));
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.body, "");
        // The expected count is taken from add_shared_headers itself, so a new shared header does
        // not break this test. One left over from the handler, such as Set-Cookie, would make the
        // count larger.
        auto shared_only = Response::empty(500);
        add_shared_headers(shared_only);
        EXPECT_EQ(response.headers.size(), shared_only.headers.size()); // only the headers every answer has
    }
    EXPECT_EQ(r.handle(request("GET", "/fine")).status, 200);
}

TEST(Router, BodyOverLimitIsRefusedBeforeTheHandler)
{
    int calls = 0;
    // The reader and the handlers share one counter, so 0 at the end means that a body over the
    // limit was neither parsed nor handled.
    BodyReader<std::string> reader = [&](std::string_view text) -> std::variant<std::string, json::ReadError> {
        ++calls;
        return std::string(text);
    };
    Router r;
    r.route_json<std::string>("POST", "/json", reader, [&](Request const&, std::string) {
        ++calls;
        return Response::empty(200);
    });
    r.post("/plain", [&](Request const&) {
        ++calls;
        return Response::empty(200);
    });

    struct Case {
        char const* why;
        char const* path;
        char const* content_type;
        int status;
        char const* body;
    };
    // The route is checked first (404), then the content type on a JSON route (415), then the size
    // (413). "text/plain" sent to "/json" has two faults and gets 415; the plain route asks for no
    // type, so it goes straight to 413.
    Case const cases[] = {
        { "JSON route, JSON body", "/json", "application/json", 413, "Failed to buffer the request body: length limit exceeded" },
        { "JSON route, content type first", "/json", "text/plain", 415, "Expected request with `Content-Type: application/json`" },
        { "JSON route, no content type", "/json", nullptr, 415, "Expected request with `Content-Type: application/json`" },
        { "plain route", "/plain", "text/plain", 413, "Failed to buffer the request body: length limit exceeded" },
        { "no route: routing first", "/missing", "application/json", 404, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<Header> headers;
        if (c.content_type)
            headers.push_back({ "Content-Type", c.content_type });
        // The router is told that the body was too large and does not measure it: the request here
        // has an empty one.
        auto response = r.handle(request("POST", c.path, headers), BodyStatus::over_limit);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        if (*c.body) {
            EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
        }
    }
    EXPECT_EQ(calls, 0);
}

TEST(Request, LooksUpTheFirstHeaderWithoutRegardToCase)
{
    Request r;
    r.headers = { { "X-Sync-Token", "first" }, { "x-sync-token", "second" }, { "Cookie", "a=1" } };
    // Query names are matched exactly, unlike header names: "course_id" gives its first value c1,
    // passing over c2, and "Course_id" gives c3.
    r.query_params = { { "course_id", "c1" }, { "course_id", "c2" }, { "Course_id", "c3" } };
    EXPECT_EQ(r.header("x-sync-token"), "first");
    EXPECT_EQ(r.header("X-SYNC-TOKEN"), "first");
    EXPECT_EQ(r.header("cookie"), "a=1");
    EXPECT_FALSE(r.header("x-sync-tokens"));
    EXPECT_EQ(r.query_param("course_id"), "c1");
    EXPECT_EQ(r.query_param("Course_id"), "c3");
    EXPECT_FALSE(r.query_param("missing"));
    // Path parameters come from a route match, and this request was built by hand without going
    // through a router.
    EXPECT_FALSE(r.path_param("id"));
}

TEST(Response, JsonErrorIsTheOneKeyObject)
{
    auto r = Response::json_error(401, "Not \"logged\" in");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.content_type, "application/json");
    // The quotes in the message must be escaped, or the first of them would end the JSON string
    // after "Not ".
    EXPECT_EQ(r.body, R"({"error":"Not \"logged\" in"})");
    EXPECT_EQ(Response::empty(200).content_type, "");
    EXPECT_EQ(Response::html(200, "<p>").content_type, "text/html; charset=utf-8");
}
