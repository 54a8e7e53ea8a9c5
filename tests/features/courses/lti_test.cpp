// LTI tools and their launch links, through the dispatcher on a copy of the
// seeded database.
#include "features/courses/lti.h"

#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>

using nlohmann::json;
namespace db = hv::db;
namespace fixtures = hv::fixtures;

namespace {

// The default secret is the word "secret", which the listing test later searches for in the reply
// text. Change the default and that search loses part of its meaning.
json tool_input(std::string const& name, std::string const& url, std::string const& key = "key",
    std::string const& secret = "secret")
{
    return { { "input", { { "name", name }, { "launch_url", url }, { "consumer_key", key }, { "shared_secret", secret } } } };
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. A failed call is recorded and yields JSON null, leaving the caller to carry
// on.
json created(fixtures::TestApp& app, json const& args)
{
    auto tool = app.call("create_lti_tool", args);
    EXPECT_TRUE(tool.ok()) << tool.error();
    return tool.ok() ? *tool : json();
}

} // namespace

// Letters, digits, "-", "." and "_" pass through; other bytes become "%" and two upper-case hex
// digits.
TEST(LtiUrlEncode, KeepsOnlyUnreservedBytes)
{
    struct Case {
        char const* text;
        char const* encoded;
    };
    // The work is done per byte, not per character: the accented letter in the third case is the
    // two bytes C3 AD and becomes "%C3%AD". A space becomes "%20", not "+"; "~" is encoded as
    // "%7E"; and the byte 01 keeps its leading zero as "%01".
    Case const cases[] = {
        { "", "" },
        { "Math & Science 101", "Math%20%26%20Science%20101" },
        { "F\xC3\xADsica", "F%C3%ADsica" },
        { "a=b&c~d+e/f?g#h%", "a%3Db%26c%7Ed%2Be%2Ff%3Fg%23h%25" },
        { "AZaz09-._", "AZaz09-._" },
        { "\xE2\x82\xAC\x01", "%E2%82%AC%01" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hv::lti_url_encode(c.text), c.encoded);
    }
}

// Follows three tools from creation to the listing, then reads the table directly for the one
// value that the replies leave out.
TEST(LtiTools, CreateTrimsListsByteOrderAndNeverAnswersTheSecret)
{
    fixtures::TestApp app;
    app.sign_in("teacher");
    EXPECT_EQ(app.call("list_lti_tools").value(), json::array());

    // Spaces and a tab surround the values, to show that name, address, key and secret are trimmed
    // before they are stored.
    auto alpha = created(app, tool_input("  alpha ", " https://alpha.example/launch\t", "  k1 ", " s1 "));
    EXPECT_EQ(alpha["name"], "alpha");
    EXPECT_EQ(alpha["launch_url"], "https://alpha.example/launch");
    EXPECT_EQ(alpha["consumer_key"], "k1");
    // An upper-case scheme is accepted, and a key made of blanks is trimmed to an empty one
    // without being refused.
    auto beta = created(app, tool_input("Beta", "HTTP://beta.example", "   ", "   "));
    EXPECT_EQ(beta["consumer_key"], "");
    // A second tool may have the same name. This one keeps the default secret, so there is a
    // stored "secret" for the search below to miss.
    created(app, tool_input("Beta", "http://beta.example/again"));

    // The raw text is searched, so a secret would be found under whatever key it appeared, and a
    // key such as "shared_secret" would be found as well.
    auto text = app.call_text("list_lti_tools").value();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("s1"), std::string::npos) << text;
    auto tools = json::parse(text);
    ASSERT_EQ(tools.size(), 3u);
    // Capitals come before small letters in byte order, so both "Beta" tools precede "alpha",
    // which ends up at index 2.
    EXPECT_EQ(tools[0]["name"], "Beta");
    // The creation reply equals the listed row, so it carries no secret either.
    EXPECT_EQ(tools[2], alpha);
    auto in_written_order = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto const& item : in_written_order.at(2).items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "id", "name", "launch_url", "consumer_key", "created_at" }));

    // The lock is taken after the last command and held to the end of the test. The stored secret
    // is "s1", the trimmed form of " s1 ".
    auto db = app.state().db.lock().value();
    EXPECT_EQ(db->query_row("SELECT shared_secret FROM lti_tools WHERE id = ?1", { alpha["id"].get<std::string>() })
                  .value()
                  ->text(0),
        "s1");
}

TEST(LtiTools, CreateRefusesAddressesThatAreNotWebAddresses)
{
    fixtures::TestApp app;
    app.sign_in("admin");
    // Covers blank text, other schemes, a scheme with no host, a space or control character inside
    // the address, and an address without a scheme. They share one message.
    char const* const refused[] = { "", "   ", "javascript:alert(1)", "file:///etc/passwd", "ftp://tool.example",
        "https://", "https://tool.example/a b", "https://tool.example/\x01", "tool.example/launch" };
    for (char const* url : refused) {
        SCOPED_TRACE(url);
        EXPECT_EQ(app.call("create_lti_tool", tool_input("Tool", url)).error(),
            "Launch URL must be an http:// or https:// address");
    }
    // None of the refused calls left a tool behind.
    EXPECT_EQ(app.call("list_lti_tools").value(), json::array());
    // A missing launch_url is a different failure from an empty one: it is reported while the
    // arguments are read, not by the address check.
    auto missing = app.call("create_lti_tool", { { "input", { { "name", "Tool" } } } });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("invalid args `input` for command `create_lti_tool`: ", 0), 0u) << missing.error();
}

TEST(LtiTools, DeleteTakesTheIdAsGiven)
{
    fixtures::TestApp app;
    app.sign_in("teacher");
    auto tool = created(app, tool_input("Tool", "https://tool.example"));
    auto id = tool["id"].get<std::string>();
    // Ids that match no tool are answered with null, as a real deletion is, so the list size is
    // what shows that nothing was removed. The trailing space proves that the id is not trimmed.
    for (auto const& other : { std::string("nothing"), id + " " }) {
        SCOPED_TRACE(other);
        EXPECT_EQ(app.call("delete_lti_tool", { { "id", other } }).value(), nullptr);
        EXPECT_EQ(app.call("list_lti_tools").value().size(), 1u);
    }
    EXPECT_EQ(app.call("delete_lti_tool", { { "id", id } }).value(), nullptr);
    EXPECT_EQ(app.call("list_lti_tools").value(), json::array());
}

// Builds a link for each case and compares it whole, so the order of the parameters, their
// encoding and the way they are joined to the address are all fixed.
TEST(LtiLaunch, EncodesEveryValueItCarries)
{
    fixtures::TestApp app;
    app.sign_in("teacher");
    struct Case {
        char const* why;
        std::string launch_url;
        std::string consumer_key;
        std::string course_id;
        std::string title;
        std::string link;
    };
    // The part common to the expected links, ending where the encoded course id follows.
    std::string const params = "lti_message_type=basic-lti-launch-request&resource_link_id=";
    Case const cases[] = {
        { "plain values", "https://tool.example/launch", "key1", "c-1", "Maths",
            "https://tool.example/launch?" + params + "c-1&context_title=Maths&oauth_consumer_key=key1" },
        { "title with ampersand and spaces", "https://t.example", "k", "c2", "Math & Science 101",
            "https://t.example?" + params + "c2&context_title=Math%20%26%20Science%20101&oauth_consumer_key=k" },
        { "key and course id with & = ~ and a space", "http://t.example/l", "a&b=c ~d", "id&x=1 ~",
            "F\xC3\xADsica",
            "http://t.example/l?" + params
                + "id%26x%3D1%20%7E&context_title=F%C3%ADsica&oauth_consumer_key=a%26b%3Dc%20%7Ed" },
        { "an address with a query of its own", "https://t.example/l?tenant=9", "k", "c4", "T",
            "https://t.example/l?tenant=9&" + params + "c4&context_title=T&oauth_consumer_key=k" },
        { "an address ending in its query's separator", "https://t.example/l?", "k", "c5", "T",
            "https://t.example/l?" + params + "c5&context_title=T&oauth_consumer_key=k" },
        { "an address with a fragment", "https://t.example/l?a=1#top", "k", "c6", "T",
            "https://t.example/l?a=1&" + params + "c6&context_title=T&oauth_consumer_key=k#top" },
        { "non-ASCII and an empty title", "https://t.example", "\xC3\xA9", "\xE2\x82\xAC", "",
            "https://t.example?" + params + "%E2%82%AC&context_title=&oauth_consumer_key=%C3%A9" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // Tools pile up under the same name from case to case, so the launch below uses the id
        // returned here.
        auto tool = created(app, tool_input("Tool", c.launch_url, c.consumer_key));
        // A course of the teacher's school: another school's is refused.
        fixtures::exec(app, "INSERT INTO courses (id, title, code, created_at, updated_at, school_id) "
                            "VALUES (?1, ?2, 'X', 'now', 'now', ?3)",
            { c.course_id, c.title, fixtures::main_school(app) });
        auto link = app.call("get_lti_launch_url", { { "toolId", tool["id"] }, { "courseId", c.course_id } });
        ASSERT_TRUE(link.ok()) << link.error();
        EXPECT_EQ(*link, c.link);
    }
}

// Goes from nobody signed in, to a parent, to a teacher, because the answers depend on the caller
// before they depend on the arguments.
TEST(LtiLaunch, Refusals)
{
    fixtures::TestApp app;
    // A tool that came in by a backup, where nothing checked its address.
    auto school = fixtures::main_school(app);
    // Written past create_lti_tool, which would refuse this address. The INSERT names no columns,
    // so its values must follow the table's column order and cover every column.
    fixtures::exec(app, "INSERT INTO lti_tools VALUES ('script', 'Bad', 'javascript:alert(1)', 'k', 's', 'now', ?1)",
        { school });
    fixtures::exec(app, "INSERT INTO lti_tools VALUES ('good', 'Good', 'https://tool.example', 'k', 's', 'now', ?1)",
        { school });
    std::string course;
    {
        // The inner block releases the database lock before the launches below go through the
        // dispatcher.
        auto db = app.state().db.lock().value();
        course = db->query_row("SELECT id FROM courses").value()->text(0);
    }
    auto launch = [&](json args) { return app.call("get_lti_launch_url", std::move(args)); };

    EXPECT_EQ(launch({ { "toolId", "good" }, { "courseId", course } }).error(), "Not authenticated");
    // The ids and the tool input are valid, so the parent's role alone explains these four
    // refusals.
    app.sign_in("parent");
    EXPECT_EQ(launch({ { "toolId", "good" }, { "courseId", course } }).error(), "Access denied");
    EXPECT_EQ(app.call("list_lti_tools").error(), "Access denied");
    EXPECT_EQ(app.call("delete_lti_tool", { { "id", "good" } }).error(), "Access denied");
    EXPECT_EQ(app.call("create_lti_tool", tool_input("T", "https://t.example")).error(), "Access denied");

    app.sign_in("teacher");
    struct Case {
        char const* why;
        json args;
        char const* error;
    };
    // When both ids are unknown the tool is reported, so it is looked up before the course. The
    // last case has a valid tool id and course, and shows that the address is checked again at
    // launch and not just at creation.
    Case const cases[] = {
        { "unknown tool and course", { { "toolId", "none" }, { "courseId", "none" } }, "LTI tool not found" },
        { "unknown course", { { "toolId", "good" }, { "courseId", "none" } }, "Course not found" },
        { "the tool id untrimmed", { { "toolId", "good " }, { "courseId", course } }, "LTI tool not found" },
        { "a stored address that is no web address", { { "toolId", "script" }, { "courseId", course } },
            "Launch URL must be an http:// or https:// address" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(launch(c.args).error(), c.error);
    }
    // With both arguments absent the error names toolId; courseId is reported once toolId is
    // present.
    auto neither = launch(json::object());
    ASSERT_FALSE(neither.ok());
    EXPECT_EQ(neither.error().rfind("invalid args `toolId` for command `get_lti_launch_url`: ", 0), 0u) << neither.error();
    auto no_course = launch({ { "toolId", "good" } });
    ASSERT_FALSE(no_course.ok());
    EXPECT_EQ(no_course.error().rfind("invalid args `courseId` for command `get_lti_launch_url`: ", 0), 0u)
        << no_course.error();
}
