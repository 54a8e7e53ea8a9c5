// The pool's bounds and the turns its keys take, with jobs that the test
// holds until it lets them go (a wait that fails goes on to let them go, so
// that the pool can end).
#include "base/work_pool.h"

#include "fixtures/gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using hv::WorkPool;
using hv::fixtures::Gate;

TEST(WorkPool, EachKeyHasAShareAndTheKeysTakeTurns)
{
    Gate gate;
    {
        WorkPool pool(1, 64, 3);
        // The one thread holds the first of the flood; two more of its jobs
        // wait, a fourth is refused, and the queue still takes others'.
        ASSERT_TRUE(pool.try_submit("flood", gate.job("flood 1")));
        EXPECT_TRUE(gate.wait_arrived(1));
        ASSERT_TRUE(pool.try_submit("flood", gate.job("flood 2")));
        ASSERT_TRUE(pool.try_submit("flood", gate.job("flood 3")));
        EXPECT_FALSE(pool.try_submit("flood", gate.job("flood 4")));
        ASSERT_TRUE(pool.try_submit("pupil", gate.job("pupil")));
        ASSERT_TRUE(pool.try_submit(gate.job("unkeyed")));
        gate.let_go();
        ASSERT_TRUE(gate.wait_passed(5));
    }
    // Each key in turn: the pupil's job waited for one of the flood's, not
    // for all of them.
    std::vector<std::string> order { "flood 1", "flood 2", "pupil", "unkeyed", "flood 3" };
    EXPECT_EQ(gate.passed(), order);
}

TEST(WorkPool, AFullQueueRefusesEveryKeyAndAnEndedJobFreesItsShare)
{
    Gate gate;
    WorkPool pool(1, 2, 1);
    ASSERT_TRUE(pool.try_submit("a", gate.job("a 1")));
    EXPECT_TRUE(gate.wait_arrived(1));
    // Running, "a 1" holds the share of its key.
    EXPECT_FALSE(pool.try_submit("a", gate.job("a 2")));
    ASSERT_TRUE(pool.try_submit("b", gate.job("b 1")));
    ASSERT_TRUE(pool.try_submit("c", gate.job("c 1")));
    // Two wait: the queue is full for every key.
    EXPECT_FALSE(pool.try_submit("d", gate.job("d 1")));
    EXPECT_FALSE(pool.try_submit(gate.job("unkeyed")));
    gate.let_go();
    ASSERT_TRUE(gate.wait_passed(3));
    // "a 1" ended before "b 1" began, on the one thread.
    EXPECT_TRUE(pool.try_submit("a", gate.job("a 3")));
    ASSERT_TRUE(gate.wait_passed(4));
    EXPECT_EQ(gate.passed().back(), "a 3");
}

TEST(WorkPool, OneKeyRunsOnHalfTheThreadsAtMost)
{
    Gate gate;
    {
        WorkPool pool(2, 64, 8);
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(pool.try_submit("flood", gate.job("flood " + std::to_string(i))));
        EXPECT_TRUE(gate.wait_arrived(1));
        // The second thread stays free for another key's job.
        ASSERT_TRUE(pool.try_submit("pupil", gate.job("pupil")));
        EXPECT_TRUE(gate.wait_arrived(2));
        EXPECT_EQ(gate.arrived(), (std::vector<std::string> { "flood 1", "pupil" }));
        gate.let_go();
        ASSERT_TRUE(gate.wait_passed(4));
    }
}
