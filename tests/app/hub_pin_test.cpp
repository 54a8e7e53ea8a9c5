// The live session's PIN: what counts as it, and its renewal after a
// thousand wrong ones, also with many check-ins at once.
#include "app/hub_pin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using hv::HubPin;

TEST(HubPin, OnlyTheSameSixDigitsPass)
{
    HubPin pin("042517");
    struct Case {
        char const* candidate;
        bool right;
    };
    // Each wrong candidate is a near miss: a lost leading zero would pass a comparison as numbers,
    // the leading space a trimming one, and the seventh digit a prefix one.
    Case const cases[] = {
        { "042517", true },
        { "42517", false },
        { " 042517", false },
        { "0425170", false },
        { "042518", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.candidate);
        auto checked = pin.check(c.candidate);
        ASSERT_TRUE(checked.ok());
        EXPECT_EQ(checked->right, c.right);
        EXPECT_FALSE(checked->renewed);
    }
    EXPECT_EQ(hv::current_pin(std::make_shared<HubPin>("123456")), "123456");
    EXPECT_EQ(hv::current_pin(nullptr), std::nullopt);
}

TEST(HubPin, TheThousandthWrongPinDrawsANewOne)
{
    HubPin pin("042517");
    for (unsigned i = 1; i < HubPin::max_wrong; ++i)
        ASSERT_FALSE(pin.check("999999")->renewed) << i;
    // A right one in between counts nothing.
    EXPECT_TRUE(pin.check("042517")->right);
    // The loop stops one short of the limit, and the right PIN neither adds to the count nor
    // resets it, so the next wrong one must renew.
    EXPECT_EQ(pin.wrong(), HubPin::max_wrong - 1);
    EXPECT_EQ(pin.renewals(), 0u);
    auto last = pin.check("999999");
    EXPECT_FALSE(last->right);
    EXPECT_TRUE(last->renewed);
    EXPECT_EQ(pin.renewals(), 1u);
    EXPECT_EQ(pin.wrong(), 0u);
    // The new PIN is drawn by the class, so only its form can be checked: six characters, all
    // digits.
    auto fresh = pin.current();
    EXPECT_EQ(fresh.size(), 6u);
    EXPECT_EQ(fresh.find_first_not_of("0123456789"), std::string::npos) << fresh;
    EXPECT_TRUE(pin.check(fresh)->right);
    // The new PIN has its own thousand.
    for (unsigned i = 1; i < HubPin::max_wrong; ++i)
        ASSERT_FALSE(pin.check(fresh == "999999" ? "000000" : "999999")->renewed) << i;
    // The loop picks "000000" if the drawn PIN happens to be "999999", so every try is wrong, yet
    // one too few to renew.
    EXPECT_EQ(pin.current(), fresh);
}

TEST(HubPin, ChecksAtOnceNeverTryOnePinMoreThanAThousandTimes)
{
    HubPin pin("042517");
    constexpr int threads = 8;
    std::atomic<unsigned> renewed { 0 };
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&] {
            for (unsigned i = 0; i < HubPin::max_wrong; ++i) {
                // Never right: a seventh digit.
                if (pin.check("0000000")->renewed)
                    ++renewed;
            }
        });
    }
    // The threads hold references to `pin` and `renewed`, so they must end before the totals are
    // read.
    for (auto& t : running)
        t.join();
    // Eight threads make 8 × `max_wrong` wrong checks, so exactly eight renew; a lost or doubled
    // count would change that.
    EXPECT_EQ(renewed.load(), unsigned(threads));
    EXPECT_EQ(pin.renewals(), unsigned(threads));
}
