// The pool's bounds and the turns its keys take, with jobs that the test
// holds until it lets them go.
#include "base/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using hv::WorkPool;

namespace {

// Jobs that wait until the test opens the gate, and the order they ran in.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::size_t started = 0;
    std::size_t ran_count = 0;
    std::vector<std::string> began;
    std::vector<std::string> ran;

    std::function<void()> job(std::string name)
    {
        return [this, name] {
            std::unique_lock lock(mutex);
            ++started;
            began.push_back(name);
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            ran.push_back(name);
            ran_count = ran.size();
            changed.notify_all();
        };
    }
    void let_go()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    // Until `started` or `ran` holds `wanted`.
    void wait_for(std::size_t const& count, std::size_t wanted)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return count >= wanted; });
    }
    void wait_started(std::size_t wanted) { wait_for(started, wanted); }
    void wait_ran(std::size_t wanted) { wait_for(ran_count, wanted); }
};

} // namespace

TEST(WorkPool, EachKeyHasAShareAndTheKeysTakeTurns)
{
    Gate gate;
    {
        WorkPool pool(1, 64, 3);
        // The one thread holds the first of the flood; two more of its jobs
        // wait, a fourth is refused, and the queue still takes others'.
        ASSERT_TRUE(pool.try_submit("flood", gate.job("flood 1")));
        gate.wait_started(1);
        ASSERT_TRUE(pool.try_submit("flood", gate.job("flood 2")));
        ASSERT_TRUE(pool.try_submit("flood", gate.job("flood 3")));
        EXPECT_FALSE(pool.try_submit("flood", gate.job("flood 4")));
        ASSERT_TRUE(pool.try_submit("pupil", gate.job("pupil")));
        ASSERT_TRUE(pool.try_submit(gate.job("unkeyed")));
        gate.let_go();
        gate.wait_ran(5);
    }
    // Each key in turn: the pupil's job waited for one of the flood's, not
    // for all of them.
    std::vector<std::string> order { "flood 1", "flood 2", "pupil", "unkeyed", "flood 3" };
    EXPECT_EQ(gate.ran, order);
}

TEST(WorkPool, AFullQueueRefusesEveryKeyAndAnEndedJobFreesItsShare)
{
    Gate gate;
    WorkPool pool(1, 2, 1);
    ASSERT_TRUE(pool.try_submit("a", gate.job("a 1")));
    gate.wait_started(1);
    // Running, "a 1" holds the share of its key.
    EXPECT_FALSE(pool.try_submit("a", gate.job("a 2")));
    ASSERT_TRUE(pool.try_submit("b", gate.job("b 1")));
    ASSERT_TRUE(pool.try_submit("c", gate.job("c 1")));
    // Two wait: the queue is full for every key.
    EXPECT_FALSE(pool.try_submit("d", gate.job("d 1")));
    EXPECT_FALSE(pool.try_submit(gate.job("unkeyed")));
    gate.let_go();
    gate.wait_ran(3);
    // "a 1" ended before "b 1" began, on the one thread.
    EXPECT_TRUE(pool.try_submit("a", gate.job("a 3")));
    gate.wait_ran(4);
    EXPECT_EQ(gate.ran.back(), "a 3");
}

TEST(WorkPool, OneKeyRunsOnHalfTheThreadsAtMost)
{
    Gate gate;
    {
        WorkPool pool(2, 64, 8);
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(pool.try_submit("flood", gate.job("flood " + std::to_string(i))));
        gate.wait_started(1);
        // The second thread stays free for another key's job.
        ASSERT_TRUE(pool.try_submit("pupil", gate.job("pupil")));
        gate.wait_started(2);
        EXPECT_EQ(gate.began, (std::vector<std::string> { "flood 1", "pupil" }));
        gate.let_go();
        gate.wait_ran(4);
    }
}
