// The native roster against the loopback stand-in: comparisons from the
// cache and from the Cloud API, number matching on the last ten digits,
// the unavailable comparisons, the cache refresh, and the synchronisation
// under each combination of its two flags.
#include "features/messaging/roster.h"

#include "features/messaging/db_access.h"
#include "fixtures/fake_clock.h"
#include "fixtures/gradebook_builders.h"
#include "fixtures/test_app.h"
#include "messaging_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using namespace hv;
namespace fixtures = hv::fixtures;
namespace m = hv::messaging_test;

namespace {

constexpr char const* participants_path = "/v21.0/grp-1";
constexpr char const* removal_path = "/v21.0/grp-1/participants";

std::string participants_reply(std::vector<std::string> const& wa_ids)
{
    // Starting from an explicit array matters for an empty list of ids: a default Json would be
    // dumped as null and not as [].
    Json list = Json::array();
    for (auto const& id : wa_ids)
        list.push_back({ { "wa_id", id }, { "name", "x" } });
    return Json { { "id", "grp-1" }, { "participants", list } }.dump();
}

struct Roster {
    fixtures::TestApp app;
    m::CloudApi api;
    fixtures::FakeClock clock { "2026-03-02T09:00:00+00:00" };
    std::string group;

    Roster()
    {
        app.state().clock = clock.clock();
        fixtures::act_as(app, fixtures::demo_user(app, "teacher"));
        api.configure(app);
        group = m::add_group(app, m::demo_course(app), "Class", "custom");
        // The external id grp-1 must agree with the paths above, or the scripted replies would not
        // fit the requests. The cached list is not set here, so it starts as NULL, the state of a
        // link whose roster was never fetched.
        fixtures::exec(app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id,\n"
                            "native_status) VALUES ('l1', ?1, '', '2026-01-01T00:00:00+00:00', 'grp-1', 'active')",
            { group });
    }

    void cache(std::optional<std::string> const& text)
    {
        // There is no WHERE, so the text goes into every link row; the refresh test with two links
        // relies on that. No value is stored as SQL NULL.
        fixtures::exec(app, "UPDATE whatsapp_group_links SET cached_participants_json = ?1", { db::value_of(text) });
    }
    std::string cached()
    {
        // NULL is turned into the word NULL, so a test can tell a list that was never stored from
        // an empty text or from [].
        return fixtures::query_text(app, "SELECT COALESCE(cached_participants_json, 'NULL') FROM whatsapp_group_links");
    }

    Result<Json> diff() { return app.call("get_whatsapp_group_roster_diff", { { "groupId", group } }); }

    std::size_t requests_to(std::string const& method, std::string const& path) const
    {
        std::size_t n = 0;
        // The comparison yields true or false, which adds one or nothing. The recorded path
        // excludes the query string, which the server keeps in a field of its own, so callers pass
        // the bare path.
        for (auto const& r : api.server.requests())
            n += r.method == method && r.path == path;
        return n;
    }
};

// Keeps the order of the array, so comparisons with the result also check the order. Every member
// needs a text under "name": a const lookup does not create a key that is absent, and a value of
// another type throws on conversion.
std::vector<std::string> names(Json const& members)
{
    std::vector<std::string> list;
    for (auto const& member : members)
        list.push_back(member["name"]);
    return list;
}

std::vector<std::string> wa_ids(Json const& participants)
{
    std::vector<std::string> list;
    for (auto const& p : participants)
        list.push_back(p["wa_id"]);
    return list;
}

} // namespace

// Checks the matching rules with members whose numbers are written in different ways. With code
// 44, Ada normalises to 447700900123 and Bea to 4407700900123, yet both end in 7700900123 and so
// match the same participant.
TEST(RosterDiff, MatchesOnTheLastTenDigits)
{
    Roster r;
    fixtures::exec(r.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_country_code', '44')");
    auto ada = m::add_member(r.app, r.group, "Ada", "+44 (7700) 900-123", std::nullopt);
    m::add_member(r.app, r.group, "Bea", "07700 900123", std::nullopt); // national, matched by its last ten digits
    m::add_member(r.app, r.group, "Cid", "7700900124", std::nullopt);   // ten digits, the country code put before them
    m::add_member(r.app, r.group, "Dee", std::nullopt, std::nullopt);
    m::add_member(r.app, r.group, "Eve", "12-34", std::nullopt); // does not normalise: compared as stored
    // Unknown fields are ignored, and a participant written as a one-element array is read as its
    // id. An empty id and "abc" are valid entries that have no digits, so they match nobody and
    // are listed as only in WhatsApp.
    r.cache(R"([{"wa_id":"447700900123"},{"wa_id":"447700900124","extra":1},{"wa_id":""},{"wa_id":"abc"},["1234"]])");

    // The raw text is fetched as well as parsed, because nlohmann::json sorts object keys and
    // would hide the order of the fields that the checks further down rely on.
    auto diff = r.app.call_text("get_whatsapp_group_roster_diff", { { "groupId", r.group } });
    ASSERT_TRUE(diff.ok()) << diff.error();
    auto d = Json::parse(diff.value());
    EXPECT_TRUE(d["native_available"]);
    EXPECT_EQ(d["matched_count"], 4); // two members on one number count twice; "12-34" matches "1234"
    EXPECT_EQ(names(d["only_in_halvorn"]), std::vector<std::string> { "Dee" });
    EXPECT_EQ(wa_ids(d["only_in_whatsapp"]), (std::vector<std::string> { "", "abc" }));
    EXPECT_EQ(d["whatsapp_participants"].size(), 5u);
    EXPECT_EQ(d["message"], "4 matched, 1 only in Halvorn, 2 only in WhatsApp. (cached roster)");
    EXPECT_NE(diff.value().find(R"({"user_id":")" + ada
                  + R"(","name":"Ada","phone":"+44 (7700) 900-123","normalized_phone":"447700900123"})"),
        std::string::npos);
    // Eve's four digits are too few to normalise, so the field is written as null and not left
    // out, although she was matched by her stored number.
    EXPECT_NE(diff.value().find(R"("name":"Eve","phone":"12-34","normalized_phone":null})"), std::string::npos);
    EXPECT_TRUE(diff.value().starts_with(R"({"group_id":")" + r.group + R"(","native_available":true,"halvorn_members":[)"));
    // The cached list was usable, so no request at all may have gone out.
    EXPECT_TRUE(r.api.server.requests().empty());

    // Cid's participant now lacks the country code and still matches on ten digits. With Dee gone
    // both one-sided lists are empty, which replaces the counts in the message with the sentence
    // that the rosters match.
    r.cache(R"([{"wa_id":"447700900123"},{"wa_id":"7700900124"},{"wa_id":"1234"}])");
    fixtures::exec(r.app, "DELETE FROM whatsapp_group_members WHERE user_id = (SELECT id FROM users WHERE name = 'Dee')");
    EXPECT_EQ(r.diff().value()["message"], "Roster matches native WhatsApp group. (cached roster)");
}

// An unavailable comparison is a successful answer with a reason in its message, never an error.
// All local members are then listed as unmatched and nothing is requested.
TEST(RosterDiff, WithoutANativeRoster)
{
    Roster r;
    m::add_member(r.app, r.group, "Ada", "5550000001", std::nullopt);
    m::add_member(r.app, r.group, "Bea", std::nullopt, std::nullopt);
    r.cache(R"([{"wa_id":"15550000001"}])");
    auto const no_native = "No native WhatsApp group linked. Link or create a native group first.";
    struct Case {
        char const* why;
        char const* sql;
        std::string group;
        char const* message;
        std::size_t members;
    };
    // In this order: the link is looked at before the configuration.
    Case const cases[] = {
        { "no configuration, even with a cached roster", "DELETE FROM settings WHERE key = 'whatsapp_phone_number_id'",
            r.group, "WhatsApp Business API is not configured", 2 },
        { "an empty native id", "UPDATE whatsapp_group_links SET external_group_id = ''", r.group, no_native, 2 },
        { "no native id", "UPDATE whatsapp_group_links SET external_group_id = NULL", r.group, no_native, 2 },
        { "no link", "DELETE FROM whatsapp_group_links", r.group, no_native, 2 },
        { "no such group", "UPDATE settings SET value = value WHERE 0", "nothing", no_native, 0 },
    };
    // The statements pile up on one database: the configuration deleted by the first case is still
    // gone in the next ones, which nevertheless report the link. The last case changes nothing in
    // the database and only asks for a group that does not exist.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        fixtures::exec(r.app, c.sql);
        auto d = r.app.call("get_whatsapp_group_roster_diff", { { "groupId", c.group } });
        ASSERT_TRUE(d.ok()) << d.error();
        // The two member lists are each expected to equal the other, which forces them to be
        // identical without spelling out the members. Since that would also hold for two wrong
        // lists of the same content, the number of members is checked separately below.
        EXPECT_EQ(d.value(), (Json { { "group_id", c.group }, { "native_available", false },
                                 { "halvorn_members", d.value()["only_in_halvorn"] },
                                 { "whatsapp_participants", Json::array() }, { "matched_count", 0 },
                                 { "only_in_halvorn", d.value()["halvorn_members"] },
                                 { "only_in_whatsapp", Json::array() }, { "message", c.message } }));
        EXPECT_EQ(d.value()["halvorn_members"].size(), c.members);
    }
    EXPECT_TRUE(r.api.server.requests().empty());
}

// Walks through the cached values that cannot be used, each of which must lead to exactly one
// request, and then through a reply without participants and a refused one.
TEST(RosterDiff, AsksTheCloudApiOnlyWithoutACachedRoster)
{
    Roster r;
    m::add_member(r.app, r.group, "Ada", "5550000001", std::nullopt);
    // The list sits under "data" here, while participants_reply puts it directly under
    // "participants"; both forms are accepted. Entries without an id or with a number as id are
    // skipped, so two of the four remain.
    r.api.server.reply({ "GET", participants_path, 200,
        R"({"participants":{"data":[{"wa_id":"15550000001"},{"name":"no id"},{"wa_id":7},{"wa_id":"19990000009"}]}})" });
    struct Case {
        char const* why;
        std::optional<std::string> cached;
    };
    // One bad entry spoils a whole cached list, as the last case shows, whereas a bad entry in a
    // reply from the API is merely skipped.
    Case const cases[] = {
        { "never fetched", std::nullopt },
        { "a text of blanks", " \n " },
        { "not a list", R"({"wa_id":"1"})" },
        { "a participant without its id", R"([{"id":"15550000001"}])" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        r.cache(c.cached);
        // Forgetting the earlier requests lets each case count from zero, so the later check for
        // one request covers this case alone.
        r.api.server.clear_requests();
        auto d = r.diff();
        ASSERT_TRUE(d.ok()) << d.error();
        // The message says "cached roster" even right after a fetch. Of the two ids kept,
        // 15550000001 is Ada's number with the default code 1, and the other belongs to nobody.
        EXPECT_EQ(d.value()["message"], "1 matched, 0 only in Halvorn, 1 only in WhatsApp. (cached roster)");
        EXPECT_EQ(r.requests_to("GET", participants_path), 1u);
        EXPECT_EQ(r.api.server.requests().front().query, "fields=participants");
        // What is stored is reduced to the ids, not the reply as received.
        EXPECT_EQ(r.cached(), R"([{"wa_id":"15550000001"},{"wa_id":"19990000009"}])");
        // Now from the cache.
        ASSERT_TRUE(r.diff().ok());
        // The count covers both comparisons, so it would be 2 if the second had ignored the stored
        // list.
        EXPECT_EQ(r.requests_to("GET", participants_path), 1u);
    }
    EXPECT_EQ(fixtures::query_text(r.app, "SELECT roster_synced_at FROM whatsapp_group_links"), "2026-03-02T09:00:00+00:00");

    // A reply without a list: nobody is in the group.
    r.cache(std::nullopt);
    r.api.server.reply({ "GET", participants_path, 200, R"({"id":"grp-1"})" });
    EXPECT_EQ(r.diff().value()["message"], "0 matched, 1 only in Halvorn, 0 only in WhatsApp. (cached roster)");
    EXPECT_EQ(r.cached(), "[]");

    // A refused request is an unavailable comparison, and nothing is stored.
    r.cache(std::nullopt);
    r.api.server.reply({ "GET", participants_path, 401, R"({"error":"bad token"})" });
    auto refused = r.diff();
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_FALSE(refused.value()["native_available"]);
    EXPECT_EQ(refused.value()["message"], R"(WhatsApp API error (401): {"error":"bad token"})");
    EXPECT_EQ(r.cached(), "NULL");
}

// Two app groups may link to the same native group, and a refresh is keyed by the native id. Both
// rows must receive the new list, and a failed refresh must leave the old one in place.
TEST(RosterCache, RefreshReplacesTheListOfEveryLinkOfThatGroup)
{
    Roster r;
    auto other = m::add_group(r.app, m::demo_course(r.app), "Same group", "custom");
    fixtures::exec(r.app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, linked_at, external_group_id)\n"
                          "VALUES ('l2', ?1, '', 'x', 'grp-1')",
        { other });
    // Gives both links a recognisable old list, so the failed refresh below can be seen to keep
    // it.
    r.cache(R"([{"wa_id":"1"}])");
    auto access = lock_for_each_step(r.app.state().db);

    r.api.server.reply({ "GET", participants_path, 500, "down" });
    EXPECT_EQ(refresh_cached_roster(access, "grp-1", r.clock.clock()).error(), "WhatsApp API error (500): down");
    EXPECT_EQ(r.cached(), R"([{"wa_id":"1"}])");

    r.api.server.reply({ "GET", participants_path, 200, participants_reply({ "15550000001", "15550000002" }) });
    ASSERT_TRUE(refresh_cached_roster(access, "grp-1", r.clock.clock()).ok());
    // The order in which the rows are joined does not matter, since both lists have to be the same
    // text.
    EXPECT_EQ(fixtures::query_text(r.app, "SELECT group_concat(cached_participants_json, ' ') FROM whatsapp_group_links"),
        R"([{"wa_id":"15550000001"},{"wa_id":"15550000002"}] [{"wa_id":"15550000001"},{"wa_id":"15550000002"}])");

    fixtures::exec(r.app, "DELETE FROM settings WHERE key = 'whatsapp_access_token'");
    EXPECT_EQ(refresh_cached_roster(access, "grp-1", r.clock.clock()).error(), "WhatsApp access token is missing");
}

// The cached list has Ada and a stranger but not Bea, so each run has exactly one member to invite
// and one participant to remove. The flags alone decide which of the two happens; the refresh
// happens in all four cases.
TEST(RosterSync, EachCombinationOfTheFlags)
{
    struct Case {
        char const* why;
        bool send_invites;
        bool remove_orphans;
        std::size_t invites;
        std::size_t removals;
        char const* message;
    };
    Case const cases[] = {
        { "neither: only the refresh", false, false, 0, 0,
            "Invites sent: 0. Removed from WhatsApp: 0. Roster matches native WhatsApp group. (cached roster)" },
        { "invites", true, false, 1, 0,
            "Invites sent: 1. Removed from WhatsApp: 0. Roster matches native WhatsApp group. (cached roster)" },
        { "removals", false, true, 0, 1,
            "Invites sent: 0. Removed from WhatsApp: 1. Roster matches native WhatsApp group. (cached roster)" },
        { "both", true, true, 1, 1,
            "Invites sent: 1. Removed from WhatsApp: 1. Roster matches native WhatsApp group. (cached roster)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A new app for each case, because a run stores messages and replaces the cached list,
        // which would change what the next case finds.
        Roster r;
        fixtures::exec(r.app, "INSERT INTO settings (key, value) VALUES ('whatsapp_group_invite_template_name', 'join')");
        m::add_member(r.app, r.group, "Ada", "5550000001", true);
        auto bea = m::add_member(r.app, r.group, "Bea", "5550000002", true);
        r.cache(R"([{"wa_id":"15550000001"},{"wa_id":"19990000009"}])");
        // The group as the refresh finds it afterwards.
        r.api.server.reply({ "GET", participants_path, 200, participants_reply({ "15550000001", "15550000002" }) });
        r.api.server.reply({ "DELETE", removal_path, 200, "" });

        auto synced = r.app.call("sync_native_whatsapp_group_roster",
            { { "input", { { "group_id", r.group }, { "send_invites", c.send_invites }, { "remove_orphans", c.remove_orphans } } } });
        ASSERT_TRUE(synced.ok()) << synced.error();
        auto const& s = synced.value();
        EXPECT_EQ(s["message"], c.message);
        EXPECT_EQ(s["invites"]["sent"], c.invites);
        EXPECT_EQ(s["removed"], c.removals);
        EXPECT_EQ(s["remove_errors"], Json::array());
        EXPECT_EQ(s["diff"]["matched_count"], 2);
        EXPECT_EQ(r.api.message_bodies().size(), c.invites);
        if (c.invites) {
            // The recipient is Bea's stored 5550000002 with the default country code 1 in front.
            EXPECT_NE(r.api.message_bodies()[0].find(R"("to":"15550000002")"), std::string::npos);
        }
        // An invite also leaves a row for its member among the outbound messages. Without rows
        // group_concat gives NULL, hence the COALESCE to an empty text.
        EXPECT_EQ(fixtures::query_text(r.app, "SELECT COALESCE(group_concat(user_id), '') FROM whatsapp_outbound_messages"),
            c.invites ? bea : "");
        // The number of requests is checked before their contents, since the loop below would pass
        // silently if no DELETE had been sent.
        ASSERT_EQ(r.requests_to("DELETE", removal_path), c.removals);
        if (c.removals) {
            for (auto const& q : r.api.server.requests()) {
                if (q.method == "DELETE") {
                    EXPECT_EQ(q.body, R"({"messaging_product":"whatsapp","participants":[{"user":"19990000009"}]})");
                }
            }
        }
        // A single fetch shows that the first comparison came from the cache, and that only the
        // refresh at the end asked the API.
        EXPECT_EQ(r.requests_to("GET", participants_path), 1u);
        EXPECT_EQ(r.cached(), R"([{"wa_id":"15550000001"},{"wa_id":"15550000002"}])");
    }
}

// The steps build on each other: each run leaves a cached list that decides what the next one has
// to do.
TEST(RosterSync, PartialOutcomesAndRefusals)
{
    Roster r;
    m::add_member(r.app, r.group, "Ada", "5550000001", true);
    r.cache(R"([{"wa_id":"15550000001"}])");
    auto sync = [&](Json flags) {
        Json input { { "group_id", r.group } };
        // Flags that a call does not give stay out of the input, and an absent flag counts as
        // false.
        input.update(flags);
        return r.app.call("sync_native_whatsapp_group_roster", { { "input", input } });
    };

    // Invites without a template fail the run, even with nobody to invite.
    EXPECT_EQ(sync({ { "send_invites", true } }).error(), "Group invite template is not configured");
    EXPECT_TRUE(r.api.server.requests().empty());

    // Nobody to remove: no request.
    r.api.server.reply({ "GET", participants_path, 200, participants_reply({ "15550000001", "19990000009" }) });
    // The cached list holds only Ada at the start, so there is nobody to remove. The refresh then
    // brings in 19990000009, too late for this run, and it becomes the orphan that the next run
    // tries to remove.
    auto nothing = sync({ { "remove_orphans", true } });
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_EQ(nothing.value()["removed"], 0);
    EXPECT_EQ(r.requests_to("DELETE", removal_path), 0u);
    EXPECT_EQ(nothing.value()["diff"]["message"], "1 matched, 0 only in Halvorn, 1 only in WhatsApp. (cached roster)");

    // A refused removal is reported and the run goes on.
    r.api.server.reply({ "DELETE", removal_path, 403, "not an admin" });
    auto refused = sync({ { "remove_orphans", true } });
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused.value()["removed"], 0);
    EXPECT_EQ(refused.value()["remove_errors"], Json::array({ "WhatsApp API error (403): not an admin" }));
    // Two fetches over the two runs: the refresh still takes place after the refused removal.
    EXPECT_EQ(r.requests_to("GET", participants_path), 2u);

    // Without a native roster the comparison alone, whatever the flags.
    fixtures::exec(r.app, "UPDATE whatsapp_group_links SET external_group_id = NULL");
    r.api.server.clear_requests();
    // Although no invite template is set, this does not fail as the first call did, so the link is
    // checked before the template.
    auto unavailable = sync({ { "send_invites", true }, { "remove_orphans", true } });
    ASSERT_TRUE(unavailable.ok()) << unavailable.error();
    auto const no_native = "No native WhatsApp group linked. Link or create a native group first.";
    EXPECT_EQ(unavailable.value()["message"], no_native);
    EXPECT_EQ(unavailable.value()["diff"]["message"], no_native);
    EXPECT_EQ(unavailable.value()["invites"], (Json { { "sent", 0 }, { "failed", 0 }, { "skipped", 0 }, { "errors", Json::array() } }));
    EXPECT_TRUE(r.api.server.requests().empty());

    // Leaving a flag out is allowed, but an explicit null is refused while the arguments are read.
    EXPECT_EQ(r.app.call("sync_native_whatsapp_group_roster", { { "input", { { "group_id", r.group }, { "send_invites", nullptr } } } }).error(),
        "invalid args `input` for command `sync_native_whatsapp_group_roster`: invalid type: null, expected a boolean");
}
