// The fair share of scarce places: who is granted a place given back, the
// queues of their own, what failing or being turned away costs, and the
// holder that gives first, on a clock the test turns.
#include "http/fair_share.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace hv::http;
using namespace std::chrono_literals;

namespace {

struct Entry {
    char const* label;
    FairClient client;
};

// Every place the test holds, by the label of its holder, and the order in
// which waiting entries were granted.
struct Table {
    FairShare::Clock::time_point now {};
    FairShare share;
    std::map<std::string, std::deque<FairShare::Place>> places;
    std::vector<std::string> granted;

    explicit Table(FairShareOptions options)
        : share(options, [this] { return now; })
    {
    }
    // What still waits is dropped before the places go, whose giving back
    // would grant it into a table half gone.
    ~Table() { share.drop_waiting(); }

    FairShare::Taken take(Entry const& e)
    {
        std::string label = e.label;
        return share.take(e.client, [this, label](FairShare::Place place) {
            granted.push_back(label);
            places[label].push_back(std::move(place));
        });
    }

    void give_back(std::string const& label)
    {
        auto& held = places.at(label);
        ASSERT_FALSE(held.empty()) << label;
        auto place = std::move(held.front());
        held.pop_front();
        place.give_back();
    }
};

FairClient at(char const* address, char const* account = "") { return { address, account }; }

} // namespace

TEST(FairShare, GrantsAPlaceGivenBackInTheOrderOfTheRule)
{
    struct Case {
        char const* why;
        std::size_t capacity;
        std::size_t queue_per_client;
        // Taken before anything waits: each entry as many times as given.
        std::vector<std::pair<Entry, int>> holding;
        std::vector<FairClient> failed;
        std::vector<Entry> waiting;
        // Places given back, by the label of their holder, one by one.
        std::vector<char const*> releases;
        std::vector<std::string> granted;
        std::vector<std::string> refused;
    };
    Case const cases[] = {
        { "addresses take turns, whatever order their entries came in", 1, 16,
            { { { "x", at("192.0.2.9") }, 1 } }, {},
            { { "a1", at("192.0.2.1") }, { "a2", at("192.0.2.1") }, { "b1", at("192.0.2.2") },
                { "c1", at("192.0.2.3") } },
            { "x", "a1", "b1", "c1" }, { "a1", "b1", "c1", "a2" }, {} },
        { "an address under its share goes before one holding its share", 4, 16,
            { { { "a", at("192.0.2.1") }, 3 }, { { "b", at("192.0.2.2") }, 1 } }, {},
            { { "a-next", at("192.0.2.1") }, { "b-next", at("192.0.2.2") } },
            { "a", "a" }, { "b-next", "a-next" }, {} },
        { "a client that failed lately goes after one that did not", 1, 16,
            { { { "x", at("192.0.2.9") }, 1 } }, { at("192.0.2.1", "eve") },
            { { "eve", at("192.0.2.1", "eve") }, { "ada", at("192.0.2.2", "ada") } },
            { "x", "ada" }, { "ada", "eve" }, {} },
        { "a classmate of a failing pupil goes between the clean and the failing", 1, 16,
            { { { "x", at("192.0.2.9") }, 1 } }, { at("192.0.2.1", "pupil") },
            { { "pupil", at("192.0.2.1", "pupil") }, { "classmate", at("192.0.2.1", "classmate") },
                { "other", at("192.0.2.2", "other") } },
            { "x", "other", "classmate" }, { "other", "classmate", "pupil" }, {} },
        { "the accounts of one address share its turn", 1, 16,
            { { { "x", at("192.0.2.9") }, 1 } }, {},
            { { "a1", at("192.0.2.1", "one") }, { "a2", at("192.0.2.1", "two") },
                { "a3", at("192.0.2.1", "three") }, { "b1", at("192.0.2.2", "four") } },
            { "x", "a1", "b1", "a2" }, { "a1", "b1", "a2", "a3" }, {} },
        { "a full queue refuses its client alone, who then goes after the others", 1, 1,
            { { { "x", at("192.0.2.9") }, 1 } }, {},
            { { "t1", at("192.0.2.1") }, { "t2", at("192.0.2.1") }, { "u1", at("192.0.2.2") } },
            { "x", "u1" }, { "u1", "t1" }, { "t2" } },
        { "one client alone may take every place", 3, 16, {}, {},
            { { "a1", at("192.0.2.1") }, { "a2", at("192.0.2.1") }, { "a3", at("192.0.2.1") },
                { "a4", at("192.0.2.1") } },
            { "a1" }, { "a1", "a2", "a3", "a4" }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        Table t({ .capacity = c.capacity, .queue_per_client = c.queue_per_client });
        for (auto const& [entry, count] : c.holding)
            for (int i = 0; i < count; ++i)
                ASSERT_EQ(t.take(entry), FairShare::Taken::now);
        t.granted.clear();
        for (auto const& client : c.failed)
            t.share.failed(client);
        std::vector<std::string> refused;
        for (auto const& entry : c.waiting)
            if (t.take(entry) == FairShare::Taken::refused)
                refused.push_back(entry.label);
        for (auto const* label : c.releases)
            t.give_back(label);
        EXPECT_EQ(t.granted, c.granted);
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(FairShare, FailuresAndTurnAwaysCountOnlyLately)
{
    Table t({ .capacity = 1, .queue_per_client = 1, .lately = 60s });
    ASSERT_EQ(t.take({ "x", at("192.0.2.9") }), FairShare::Taken::now);
    t.granted.clear();
    // A full queue turns the client away, and that marks it and its address.
    EXPECT_EQ(t.take({ "a1", at("192.0.2.1", "ann") }), FairShare::Taken::queued);
    EXPECT_EQ(t.take({ "a2", at("192.0.2.1", "ann") }), FairShare::Taken::refused);
    EXPECT_TRUE(t.share.behind(at("192.0.2.1", "ann")));
    EXPECT_TRUE(t.share.behind(at("192.0.2.1", "bob")));
    EXPECT_FALSE(t.share.behind(at("192.0.2.2", "ann")));
    // Another address, another account of the same address: queues of their own.
    EXPECT_EQ(t.take({ "b1", at("192.0.2.2") }), FairShare::Taken::queued);
    EXPECT_EQ(t.take({ "c1", at("192.0.2.1", "cid") }), FairShare::Taken::queued);

    // A minute later, all are equal again: the turns decide.
    t.now += 61s;
    EXPECT_FALSE(t.share.behind(at("192.0.2.1", "ann")));
    t.give_back("x");
    t.give_back("a1");
    t.give_back("b1");
    EXPECT_EQ(t.granted, (std::vector<std::string> { "a1", "b1", "c1" }));

    // A right credential clears the client, not its address: it now goes
    // before a client of its address that failed itself.
    t.granted.clear();
    t.share.failed(at("192.0.2.1", "ann"));
    t.share.failed(at("192.0.2.1", "eve"));
    t.share.passed(at("192.0.2.1", "ann"));
    EXPECT_TRUE(t.share.behind(at("192.0.2.1", "ann")));
    EXPECT_EQ(t.take({ "eve", at("192.0.2.1", "eve") }), FairShare::Taken::queued);
    EXPECT_EQ(t.take({ "ann", at("192.0.2.1", "ann") }), FairShare::Taken::queued);
    t.give_back("c1");
    t.give_back("ann");
    EXPECT_EQ(t.granted, (std::vector<std::string> { "ann", "eve" }));
}

TEST(FairShare, AfterALongWaitANewcomerGoesFirstButStillBehindTheFailing)
{
    Table t({ .capacity = 1, .crowded_after = 1s });
    ASSERT_EQ(t.take({ "x", at("192.0.2.9") }), FairShare::Taken::now);
    t.granted.clear();
    // A flood whose every address came at once; the first has failed since.
    for (auto const* label : { "f1", "f2", "f3" })
        ASSERT_EQ(t.take({ label, at(label, "teacher") }), FairShare::Taken::queued);
    t.share.failed(at("f1", "teacher"));
    // Half a second on, the line is not yet crowded: a newcomer goes last.
    t.now += 500ms;
    ASSERT_EQ(t.take({ "early", at("192.0.2.1", "teacher") }), FairShare::Taken::queued);
    // A second on, it is: the next newcomer goes before every clean one, and
    // one whose address failed lately still goes after them.
    t.now += 1s;
    t.share.failed(at("192.0.2.3", "mallory"));
    ASSERT_EQ(t.take({ "eve", at("192.0.2.3", "eve") }), FairShare::Taken::queued);
    ASSERT_EQ(t.take({ "teacher", at("192.0.2.2", "teacher") }), FairShare::Taken::queued);
    for (auto const* label : { "x", "teacher", "f2", "f3", "early", "eve" })
        t.give_back(label);
    EXPECT_EQ(t.granted, (std::vector<std::string> { "teacher", "f2", "f3", "early", "eve", "f1" }));

    // Once nothing waits, the line starts afresh: newcomers go last again.
    t.granted.clear();
    ASSERT_EQ(t.take({ "a", at("192.0.2.4") }), FairShare::Taken::queued);
    t.now += 500ms;
    ASSERT_EQ(t.take({ "b", at("192.0.2.5") }), FairShare::Taken::queued);
    t.give_back("f1");
    EXPECT_EQ(t.granted, (std::vector<std::string> { "a" }));
}

TEST(FairShare, AGrantWhoseClientHasGoneHandsThePlaceOnAtOnce)
{
    // Two thousand entries whose clients left while they waited: each drops
    // its place as it is granted, and the last, who stayed, gets it, with
    // no grant nested in another.
    FairShare share({ .capacity = 1, .queue_per_client = 1, .queue_per_address = 1 });
    std::optional<FairShare::Place> first;
    ASSERT_EQ(share.take(at("192.0.2.1"), [&](FairShare::Place p) { first = std::move(p); }), FairShare::Taken::now);
    int dropped = 0;
    for (int i = 0; i < 2000; ++i) {
        auto address = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        ASSERT_EQ(share.take({ address, "" }, [&](FairShare::Place) { ++dropped; }), FairShare::Taken::queued);
    }
    std::optional<FairShare::Place> last;
    ASSERT_EQ(share.take(at("192.0.2.2"), [&](FairShare::Place p) { last = std::move(p); }), FairShare::Taken::queued);
    first.reset();
    EXPECT_EQ(dropped, 2000);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(last->address(), "192.0.2.2");
    EXPECT_EQ(share.in_use(), 1u);
    EXPECT_EQ(share.waiting(), 0u);
    last.reset();
    EXPECT_EQ(share.in_use(), 0u);
}

TEST(FairShare, TheFullestAddressGivesFirst)
{
    FairShare::Clock::time_point now {};
    FairShare share({ .capacity = 11 }, [&] { return now; });
    std::vector<FairShare::Place> held;
    auto hold = [&](char const* address, int count) {
        for (int i = 0; i < count; ++i)
            held.push_back(std::move(*share.try_take(at(address))));
    };
    hold("192.0.2.1", 3);
    hold("192.0.2.2", 4);
    hold("192.0.2.3", 2);
    auto any = [](std::string const&) { return true; };
    EXPECT_EQ(share.fullest(any), "192.0.2.2");
    // Only those that can give are asked.
    EXPECT_EQ(share.fullest([](std::string const& a) { return a != "192.0.2.2"; }), "192.0.2.1");
    EXPECT_EQ(share.fullest([](std::string const&) { return false; }), std::nullopt);
    // Among equals, the one that failed lately.
    hold("192.0.2.3", 2);
    share.failed(at("192.0.2.3"));
    EXPECT_EQ(share.fullest(any), "192.0.2.3");
    EXPECT_EQ(share.held("192.0.2.3"), 4u);
    EXPECT_EQ(share.in_use(), 11u);
    // The table is full: nothing more is taken without a place given back.
    EXPECT_EQ(share.try_take(at("192.0.2.4")), std::nullopt);
    held.pop_back();
    EXPECT_TRUE(share.try_take(at("192.0.2.4")).has_value());
}

TEST(FairShare, APlaceTellsItsTableHowItsCheckWentAndATableThatGoesDropsWhatWaits)
{
    FairShare share({ .capacity = 1 });
    std::optional<FairShare::Place> held;
    auto keep = [&](FairShare::Place p) { held = std::move(p); };
    ASSERT_EQ(share.take(at("192.0.2.1", "eve"), keep), FairShare::Taken::now);
    held->failed();
    EXPECT_TRUE(share.behind(at("192.0.2.1", "eve")));
    held->passed();
    // The client is clear; its address stays behind a while.
    EXPECT_TRUE(share.behind(at("192.0.2.1", "ann")));

    bool ran = false;
    auto watched = std::make_shared<int>(0);
    ASSERT_EQ(share.take(at("192.0.2.2"), [&ran, watched](FairShare::Place) { ran = true; }), FairShare::Taken::queued);
    EXPECT_EQ(watched.use_count(), 2);
    share.drop_waiting();
    // What the grant held is let go, and it never runs.
    EXPECT_EQ(watched.use_count(), 1);
    EXPECT_EQ(share.waiting(), 0u);
    held.reset();
    EXPECT_FALSE(ran);
    EXPECT_EQ(share.in_use(), 0u);
}

TEST(FairShare, AShareIsAnEvenPartRoundedUpAndAtLeastOne)
{
    struct Case {
        std::size_t capacity, clients, share;
    };
    Case const cases[] = { { 8, 1, 8 }, { 8, 3, 3 }, { 8, 8, 1 }, { 8, 300, 1 }, { 16, 0, 16 }, { 1, 2, 1 } };
    for (auto const& c : cases)
        EXPECT_EQ(share_of(c.capacity, c.clients), c.share) << c.capacity << " among " << c.clients;
}
