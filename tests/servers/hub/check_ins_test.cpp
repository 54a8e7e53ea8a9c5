// The class hub's check-in places: one per name, and shared among the
// client addresses once none is free.
#include "servers/hub/check_ins.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

enum class Step {
    take,       // a new place
    same,       // the place the name holds already
    refused,    // no place for the address
    use,        // the token of the name's place is used
};

struct Case {
    char const* why;
    Step step;
    char const* address;
    char const* name;
    // The name whose place was taken for this one, if any.
    char const* lost = nullptr;
};

} // namespace

TEST(CheckIns, OnePlacePerNameSharedByAddressOnceFull)
{
    hv::CheckIns check_ins(4);
    Case const cases[] = {
        { "a first check-in", Step::take, "10.0.0.1", "Ada" },
        { "the same name, another spelling", Step::same, "10.0.0.1", "  aDA " },
        { "the same name from another address", Step::same, "10.0.0.2", "ADA" },
        { "a name with a space inside is another", Step::take, "10.0.0.1", "A da" },
        { "one address fills the places", Step::take, "10.0.0.1", "Eve" },
        { "", Step::take, "10.0.0.1", "Finn" },
        { "its pupils at work", Step::use, "10.0.0.1", "A da" },
        { "", Step::use, "10.0.0.1", "Eve" },
        { "", Step::use, "10.0.0.1", "Finn" },
        { "a newcomer elsewhere takes the idlest place of the fullest address", Step::take, "10.0.0.2", "Grace",
            "Ada" },
        { "and another while that address holds two more", Step::take, "10.0.0.2", "Hal", "A da" },
        { "two and two: the newcomer's address is refused", Step::refused, "10.0.0.2", "Ivy" },
        { "a name that holds a place still gets it", Step::same, "10.0.0.1", "eve" },
        // Of two that hold as many, the one turned away lately gives.
        { "a third address takes a place", Step::take, "10.0.0.3", "Kim", "Grace" },
    };
    std::map<std::string, std::string> tokens;
    int drawn = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why[0] ? c.why : c.name);
        if (c.step == Step::use) {
            EXPECT_TRUE(check_ins.pupil(tokens.at(c.name)));
            continue;
        }
        auto token = "token-" + std::to_string(++drawn);
        auto got = check_ins.take({ c.name }, c.address, token);
        if (c.step == Step::refused) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->new_place, c.step == Step::take);
        if (c.step == Step::take) {
            EXPECT_EQ(got->token, token);
            EXPECT_EQ(got->pupil.name, c.name);
            tokens[c.name] = token;
        } else {
            EXPECT_NE(got->token, token);
            EXPECT_EQ(check_ins.pupil(got->token)->name, got->pupil.name);
        }
        if (c.lost) {
            EXPECT_FALSE(check_ins.pupil(tokens.at(c.lost))) << c.lost << "'s place is gone";
            tokens.erase(c.lost);
        }
        EXPECT_LE(check_ins.taken(), 4u);
    }
    // Every place but the lost ones still answers its token.
    for (auto const& [name, token] : tokens)
        EXPECT_EQ(check_ins.pupil(token)->name, name);
    EXPECT_EQ(tokens.size(), 4u);
}

TEST(CheckIns, APlaceGivenBackIsFreeAgainAndForgetsItsName)
{
    hv::CheckIns check_ins(1);
    ASSERT_TRUE(check_ins.take({ "Ada" }, "10.0.0.1", "a"));
    EXPECT_FALSE(check_ins.take({ "Eve" }, "10.0.0.1", "e"));
    check_ins.give_back("a");
    EXPECT_FALSE(check_ins.pupil("a"));
    auto eve = check_ins.take({ "Eve" }, "10.0.0.1", "e");
    ASSERT_TRUE(eve);
    EXPECT_TRUE(eve->new_place);
    // Ada's name holds no place any more: it is refused as any new one.
    EXPECT_FALSE(check_ins.take({ "Ada" }, "10.0.0.1", "a2"));
}
