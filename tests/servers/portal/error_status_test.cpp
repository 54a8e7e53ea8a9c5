// What a caller of a portal route sees of a failure's kind, over loopback:
// a refusal of the request is 400 with its reason, a database that another
// program holds locked for longer than the wait is 503 (try again later)
// with the database's own text, and the same request passes once the lock
// is gone.
#include "servers/portal/portal_fixture.h"

#include "db/database.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
