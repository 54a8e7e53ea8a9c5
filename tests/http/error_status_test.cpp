// The one map from a failure's kind to the status a server answers it with,
// and the answer built from an error.
#include "http/error_status.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace hv;

TEST(ErrorStatus, EachKindHasItsStatus)
{
    struct Case {
        ErrorKind kind;
        int status;
    };
    // A route's refusals of every kind are 400 with their reason: 403 is the
    // role gate's and 404 the router's. The system's failures are 5xx, 503
    // where a later try may pass.
    Case const cases[] = {
        { ErrorKind::refused, 400 },
        { ErrorKind::not_found, 400 },
        { ErrorKind::denied, 400 },
        { ErrorKind::conflict, 400 },
        { ErrorKind::unavailable, 503 },
        { ErrorKind::internal, 500 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(http::status_of(c.kind), c.status);
        auto answer = http::error_answer(Error { "Why \"it\" failed", c.kind });
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json({ { "error", "Why \"it\" failed" } }));
    }
}
