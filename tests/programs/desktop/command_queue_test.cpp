// The command thread: one task at a time, in arrival order, off the caller's
// thread, and a queue that never waits for a running command when it goes.
#include "programs/desktop/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using hv::desktop::CommandQueue;

TEST(CommandQueue, RunsTasksInArrivalOrderOnOneThreadOfItsOwn)
{
    CommandQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> all_done;
    constexpr int count = 50;
    for (int i = 0; i < count; ++i) {
        queue.post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            if (i == count - 1)
                all_done.set_value();
        });
    }
    all_done.get_future().wait();
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), std::size_t(count));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(order[i], i);
    for (auto const& id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(CommandQueue, PostReturnsWhileATaskRunsAndTheNextWaitsForIt)
{
    CommandQueue queue;
    std::promise<void> first_started, release_first, second_done;
    std::atomic<bool> first_finished = false, second_saw_first_finished = false;
    queue.post([&] {
        first_started.set_value();
        release_first.get_future().wait();
        first_finished = true;
    });
    first_started.get_future().wait();
    // The first task is blocked: posting must still return at once.
    queue.post([&] {
        second_saw_first_finished = first_finished.load();
        second_done.set_value();
    });
    release_first.set_value();
    second_done.get_future().wait();
    EXPECT_TRUE(second_saw_first_finished);
}

TEST(CommandQueue, GoingAwayDropsWaitingTasksWithoutWaitingForTheRunningOne)
{
    std::promise<void> started, release, finished;
    auto waiting_marker = std::make_shared<int>(0);
    {
        CommandQueue queue;
        queue.post([&] {
            started.set_value();
            release.get_future().wait();
            finished.set_value();
        });
        started.get_future().wait();
        queue.post([marker = waiting_marker] { ++*marker; });
        EXPECT_EQ(waiting_marker.use_count(), 2);
    } // returns although the first task is still blocked
    EXPECT_EQ(waiting_marker.use_count(), 1) << "the waiting task was dropped with the queue";
    release.set_value();
    finished.get_future().wait();
    EXPECT_EQ(*waiting_marker, 0);
}

TEST(CommandQueue, GoingAwayWhileIdleWaitsForItsThreadToEnd)
{
    // What the thread holds of its own (a library's per-thread state) is
    // released before the queue is gone, not while the process ends.
    static std::atomic<bool> released = false;
    struct PerThread {
        ~PerThread() { released = true; }
    };
    {
        CommandQueue queue;
        std::promise<void> done;
        queue.post([&] {
            thread_local PerThread held;
            (void)held;
            done.set_value();
        });
        done.get_future().wait();
        EXPECT_FALSE(released);
    }
    EXPECT_TRUE(released);
}
