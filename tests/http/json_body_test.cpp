// Which requests carry JSON, and the refusals of bodies and query strings.
#include "http/json_body.h"
#include "http/router.h"

#include <gtest/gtest.h>

using namespace hv;
using namespace hv::http;

TEST(JsonBody, RecognisesJsonMediaTypes)
{
    struct Case {
        char const* content_type;
        bool json;
    };
    // The type has to be application and the subtype json or something ending in +json, in any
    // letter case: "vnd.api+json" passes, "json+xml" and "jsonx" do not. Parameters must be well
    // formed too, so "charset" without a value or with an unclosed quote spoils a type that would
    // otherwise match, and so does a second type after a comma.
    Case const cases[] = {
        { "application/json", true },
        { "application/JSON", true },
        { "Application/Json", true },
        { "application/json; charset=utf-8", true },
        { "application/json;charset=\"utf-8\"", true },
        { "application/json ;\tcharset=utf-8 ", true },
        { " application/json", true },
        { "application/vnd.api+json", true },
        { "application/problem+JSON", true },
        { "text/plain", false },
        { "text/json", false },
        { "application/jsonx", false },
        { "application/json+xml", false },
        { "application/x-www-form-urlencoded", false },
        { "application", false },
        { "application/", false },
        { "/json", false },
        { "application/json; charset", false },
        { "application/json; charset=\"utf-8", false },
        { "application/json, text/plain", false },
        { "application/json\xc3\xa9", false },
        { "application/json\x01", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content_type);
        EXPECT_EQ(is_json_media_type(c.content_type), c.json);
    }
}

// Stands in for a record reader: "ok" reads, anything else fails the way the
// text says.
static std::variant<std::string, json::ReadError> fake_reader(std::string_view text)
{
    if (text == "ok")
        return std::string("read");
    if (text.empty())
        return json::ReadError { json::ReadError::Kind::syntax, "EOF while parsing a value", 1, 0, {} };
    if (text == "{\"course_id\":\"c\"}")
        return json::ReadError { json::ReadError::Kind::data, "missing field `title`", 1, 18, {} };
    return json::ReadError { json::ReadError::Kind::data, "answers[1].selected_index: invalid type: string \"2\", expected i64", 1, 40, {} };
}

TEST(JsonBody, RefusesInTheOrderContentTypeSyntaxFit)
{
    struct Case {
        char const* why;
        char const* content_type;
        char const* body;
        int status;
        char const* message;
    };
    // The second case has two faults. Its empty body alone would give 400, as the third case
    // shows, so the 415 proves that the content type is checked first.
    Case const cases[] = {
        { "no content type, good body", nullptr, "ok", 415, "Expected request with `Content-Type: application/json`" },
        { "text/plain, bad body: content type first", "text/plain", "", 415,
          "Expected request with `Content-Type: application/json`" },
        { "empty body", "application/json", "", 400,
          "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0" },
        { "missing field", "application/json", "{\"course_id\":\"c\"}", 422,
          "Failed to deserialize the JSON body into the target type: missing field `title` at line 1 column 18" },
        { "field path", "application/json; charset=utf-8", "x", 422,
          "Failed to deserialize the JSON body into the target type: answers[1].selected_index: invalid type: "
          "string \"2\", expected i64 at line 1 column 40" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Request request;
        request.method = "POST";
        // A null type stands for a request without the header, so it is left out rather than sent
        // empty.
        if (c.content_type)
            request.headers.push_back({ "content-type", c.content_type });
        request.body = c.body;
        auto read = read_json_body<std::string>(request, fake_reader);
        // The test stops here on the wrong alternative, since std::get below would throw.
        ASSERT_TRUE(std::holds_alternative<BodyRefusal>(read));
        auto response = std::get<BodyRefusal>(read).response();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.message);
        EXPECT_EQ(response.content_type, "text/plain; charset=utf-8");
    }
}

TEST(JsonBody, FirstContentTypeHeaderDecides)
{
    Request request;
    request.headers = { { "Content-Type", "text/plain" }, { "Content-Type", "application/json" } };
    request.body = "ok";
    // The JSON type is there but comes second, so it does not count. After the swap the same body
    // is read, which shows that the order alone made the difference.
    EXPECT_FALSE(declares_json(request));
    std::swap(request.headers[0], request.headers[1]);
    auto read = read_json_body<std::string>(request, fake_reader);
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_EQ(std::get<std::string>(read), "read");
}

TEST(JsonBody, JsonRouteHandsTheRecordToItsHandler)
{
    Router r;
    r.route_json<std::string>("POST", "/api/web/login", fake_reader,
                              [](Request const& request, std::string record) {
                                  // The handler may dereference the header because its request
                                  // carries X-Tag; without it the optional would be empty.
                                  return Response::text(200, record + " " + std::string(*request.header("X-Tag")));
                              });
    Request good;
    good.method = "POST";
    good.path = "/api/web/login";
    good.headers = { { "Content-Type", "application/json" }, { "X-Tag", "tagged" } };
    good.body = "ok";
    // Copied from the good request and then given an empty body, so its 400 comes from the
    // reader's syntax error; a missing content type would have given 415.
    auto bad = good;
    bad.body = "";

    auto answered = r.handle(good);
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, "read tagged");
    EXPECT_EQ(r.handle(bad).status, 400);
}

TEST(JsonBody, QueryRefusalIsPlainText)
{
    // The caller's message goes in after a fixed prefix, with no line or column. A query that
    // lacks a field is 400, where a JSON body that lacks one is 422.
    auto r = query_refusal("missing field `course_id`");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(r.body, "Failed to deserialize query string: missing field `course_id`");
}
