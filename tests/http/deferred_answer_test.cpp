// Answers that a handler hands to another thread: the connection waits
// without holding its worker, the answer gets the router's headers, and a
// server that stops while answers are outstanding ends cleanly.
#include "http/server.h"

#include "base/work_pool.h"
#include "http/test_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace hv;
using namespace hv::http;

namespace {

// Replies that a test keeps and calls when it likes.
struct Held {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::promise<void> first;
    bool announced = false;

    void keep(Reply r)
    {
        std::lock_guard lock(mutex);
        replies.push_back(std::move(r));
        if (!announced) {
            announced = true;
            first.set_value();
        }
    }
    void answer_all(Response response)
    {
        std::vector<Reply> now;
        {
            std::lock_guard lock(mutex);
            now = std::move(replies);
        }
        for (auto& r : now)
            r(response);
    }
};

Router router_over(std::shared_ptr<Held> held)
{
    Router r;
    r.get("/slow", [held](Request const&) { return Response::later([held](Reply reply) { held->keep(reply); }); });
    r.get("/fast", [](Request const&) { return Response::text(200, "fast"); });
    return r;
}

} // namespace

TEST(DeferredAnswer, WaitsWithoutHoldingItsWorker)
{
    auto held = std::make_shared<Held>();
    auto ready = held->first.get_future();
    auto server = start_server(router_over(held), { .address = "127.0.0.1", .port = 0, .threads = 1 }).value();
    auto slow = std::async(std::launch::async, [&] { return test::fetch(server.port(), "GET", "/slow"); });
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // The one worker still serves another connection meanwhile.
    auto fast = test::fetch(server.port(), "GET", "/fast");
    EXPECT_EQ(fast.status, 200);
    EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    // Answered from another thread; a second call is ignored.
    std::thread([&] {
        held->answer_all(Response::json(201, "{}").with_header("X-Done", "yes"));
    }).join();
    auto answered = slow.get();
    EXPECT_EQ(answered.status, 201);
    EXPECT_EQ(answered.body, "{}");
    EXPECT_EQ(answered.header("X-Done"), "yes");
    EXPECT_EQ(answered.header("Access-Control-Allow-Origin"), "*");
}

TEST(DeferredAnswer, AnswerThatCannotBeSentBecomes500)
{
    auto held = std::make_shared<Held>();
    auto ready = held->first.get_future();
    auto server = start_server(router_over(held), { .address = "127.0.0.1", .port = 0, .threads = 1 }).value();
    auto slow = std::async(std::launch::async, [&] { return test::fetch(server.port(), "GET", "/slow"); });
    ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    held->answer_all(Response::text(200, "x").with_header("X-Bad", "line\r\nbreak"));
    EXPECT_EQ(slow.get().status, 500);
}

TEST(DeferredAnswer, StoppingWithAnswersOutstandingEndsCleanly)
{
    auto held = std::make_shared<Held>();
    auto ready = held->first.get_future();
    std::future<void> client;
    {
        auto server = start_server(router_over(held),
            { .address = "127.0.0.1", .port = 0, .threads = 1, .stop_timeout = std::chrono::milliseconds(100) })
                          .value();
        auto port = server.port();
        client = std::async(std::launch::async, [port] {
            try {
                test::fetch(port, "GET", "/slow");
            } catch (...) {
            }
        });
        ASSERT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        server.stop();
        // An answer after the stop goes nowhere.
        held->answer_all(Response::text(200, "late"));
    }
    client.get();
    // And one after the server is gone, too.
    held->answer_all(Response::text(200, "later"));
}

TEST(WorkPool, RefusesWhenItsQueueIsFull)
{
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> ran = 0;
    {
        WorkPool pool(1, 2);
        std::promise<void> started;
        EXPECT_TRUE(pool.try_submit([&] {
            started.set_value();
            gate.wait();
            ++ran;
        }));
        started.get_future().wait();
        EXPECT_TRUE(pool.try_submit([&] { ++ran; }));
        EXPECT_TRUE(pool.try_submit([&] { ++ran; }));
        EXPECT_FALSE(pool.try_submit([&] { ++ran; }));
        release.set_value();
    }
    // The pool's end lets the queued jobs finish.
    EXPECT_EQ(ran, 3);
}
