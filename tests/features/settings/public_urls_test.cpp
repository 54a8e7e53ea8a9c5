// The public addresses built from the settings.
#include "features/settings/public_urls.h"

#include "features/settings/settings.h"
#include "db/database.h"
#include "fixtures/temp_db.h"

#include <gtest/gtest.h>

using namespace hv;

namespace {

// A member left as nullopt writes no row at all, while a blank string is still handed on to be
// stored. That keeps a missing key and a blank value apart as two different cases.
struct Settings {
    std::optional<char const*> base;
    std::optional<char const*> hub_path;
};

std::unique_ptr<db::Connection> database_with(fixtures::TempDir const& dir, Settings const& settings)
{
    auto conn = fixtures::open_seeded_database(dir);
    // Throws instead of using ASSERT_TRUE because the enclosing function returns a value, and
    // gtest's fatal assertions need a void function.
    auto store = [&](char const* key, std::optional<char const*> value) {
        if (!value)
            return;
        auto done = upsert_setting(*conn, key, *value);
        if (!done.ok())
            throw std::runtime_error(done.error());
    };
    store("public_base_url", settings.base);
    store("public_hub_path", settings.hub_path);
    return conn;
}

} // namespace

TEST(PublicUrls, BuildsAddressesFromTheSettings)
{
    // The two fallbacks differ in shape: local_join is already a whole student address and comes
    // back unchanged, while local_base is only an origin that the webhook path is appended to.
    std::optional<std::string> const local_join = "http://192.168.1.20:8765/student";
    std::optional<std::string> const local_base = "http://192.168.1.20:8766";
    struct Case {
        char const* why;
        Settings settings;
        std::optional<std::string> base;
        std::optional<std::string> student;
        std::optional<std::string> webhook;
    };
    Case const cases[] = {
        { "nothing stored: local addresses", {}, std::nullopt, local_join, "http://192.168.1.20:8766/api/whatsapp/webhook" },
        { "blank base counts as unset", { "  \t ", "/hub" }, std::nullopt, local_join,
          "http://192.168.1.20:8766/api/whatsapp/webhook" },
        { "spaces and slashes are cleaned", { "  https://school.example/x// ", std::nullopt }, "https://school.example/x",
          "https://school.example/x/hub/student", "https://school.example/x/api/whatsapp/webhook" },
        { "a single slash is the empty base", { "/", std::nullopt }, "", "/hub/student", "/api/whatsapp/webhook" },
        { "hub path without its trailing slash", { "https://s.example", "/classes/hub/" }, "https://s.example",
          "https://s.example/classes/hub/student", "https://s.example/api/whatsapp/webhook" },
        { "hub path joined as stored", { "https://s.example", "hub" }, "https://s.example", "https://s.examplehub/student",
          "https://s.example/api/whatsapp/webhook" },
        { "blank hub path is the default", { "https://s.example", "   " }, "https://s.example",
          "https://s.example/hub/student", "https://s.example/api/whatsapp/webhook" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A new database for each case keeps a stored key from leaking into the next one. The
        // connection is declared after the directory, so it is destroyed first.
        fixtures::TempDir dir;
        auto conn = database_with(dir, c.settings);
        EXPECT_EQ(read_public_base_url(*conn), c.base);
        EXPECT_EQ(public_student_url(*conn, local_join), c.student);
        EXPECT_EQ(public_webhook_url(*conn, local_base), c.webhook);
    }
}

TEST(PublicUrls, WithoutAnyAddressThereIsNone)
{
    fixtures::TempDir dir;
    auto conn = database_with(dir, {});
    EXPECT_EQ(public_student_url(*conn, std::nullopt), std::nullopt);
    EXPECT_EQ(public_webhook_url(*conn, std::nullopt), std::nullopt);

    // A failing read counts as unset rather than an error.
    ASSERT_TRUE(conn->exec_batch("DROP TABLE settings").ok());
    // Dropping the table has to come last, as no setting can be read after it.
    EXPECT_EQ(read_public_base_url(*conn), std::nullopt);
    EXPECT_EQ(public_student_url(*conn, "http://lan/student"), "http://lan/student");
}
