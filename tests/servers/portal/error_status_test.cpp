// What a caller of a portal route sees of a failure's kind, over loopback:
// a refusal of the request is 400 with its reason, a database that another
// program holds locked for longer than the wait is 503 (try again later)
// with the database's own text, and the same request passes once the lock
// is gone. A read that fails is the database's failure too, never a row
// that is not there.
#include "servers/portal/portal_fixture.h"

#include "db/database.h"
#include "fixtures/recovering_program.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace fixtures = hv::fixtures;
using Json = nlohmann::json;

TEST(PortalErrorStatus, ARefusalIs400AndABusyDatabase503)
{
    fixtures::Portal portal;
    auto teacher = portal.sign_in("teacher");
    Json announcement { { "course_id", portal.course_id("Introduction to Science") }, { "title", "Trip" },
        { "body", "Bring boots" } };
    auto post = [&](Json const& body) { return portal.post("/api/web/teacher/announcements", body.dump(), teacher); };

    Json untitled = announcement;
    untitled["title"] = " ";
    auto refused = post(untitled);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"Title is required"})");

    // Another program writes to the file and keeps its write lock.
    auto path = portal.db().lock().value().conn().file_path();
    auto other = hv::db::Connection::open_raw(path);
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(other.value()->begin().ok());
    auto busy = post(announcement);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, R"({"error":"database is locked"})");
    ASSERT_TRUE(other.value()->rollback().ok());

    auto passed = post(announcement);
    EXPECT_EQ(passed.status, 200) << passed.body;
    EXPECT_EQ(Json::parse(passed.body)["title"], "Trip");
}

TEST(PortalErrorStatus, AFailedReadIs503AndOnlyAMissingRowIsNotFound)
{
    fixtures::Portal portal;
    struct Case {
        char const* why;
        std::function<hv::test::ClientResponse()> ask;
        int absent_status;
        char const* absent_body;
    };
    Case const cases[] = {
        { "a capture session looked up on a read connection",
            [&] { return portal.get("/api/web/capture/no-such-session"); }, 400,
            R"({"error":"Capture session not found"})" },
        { "the account of a sign-in, looked up under the lock",
            [&] { return portal.login("nobody@example.org", "whatever1"); }, 401,
            R"({"error":"Invalid email or password"})" },
    };
    auto path = portal.db().lock().value().conn().file_path();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        {
            fixtures::RecoveringProgram held(path);
            auto failed = c.ask();
            EXPECT_EQ(failed.status, 503);
            EXPECT_EQ(failed.body, R"({"error":"database is locked"})");
        }
        auto absent = c.ask();
        EXPECT_EQ(absent.status, c.absent_status);
        EXPECT_EQ(absent.body, c.absent_body);
    }
}
