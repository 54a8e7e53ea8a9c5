// The bounded pool's queues, taken in turn, and its threads.
#include "base/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace hv {

// Held by the pool and by each of its threads, so a thread that outlives the
// pool (the pool was dropped by one of its own jobs) still finds it.
struct WorkPool::Shared {
    struct Queue {
        std::deque<std::function<void()>> jobs;
        // Jobs of the key queued or running, and running.
        std::size_t held = 0;
        std::size_t running = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<std::string, Queue> queues;
    // The keys with jobs queued, each once, in the order they take turns.
    std::deque<std::string> turns;
    std::size_t queued = 0;
    std::size_t queue_limit = 0;
    std::size_t per_key_limit = 0;
    std::size_t per_key_running = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

// The first key in turn that may start another job now: a keyed one while
// it runs fewer than half the threads.
static std::deque<std::string>::iterator next_turn(WorkPool::Shared& shared)
{
    return std::find_if(shared.turns.begin(), shared.turns.end(), [&](std::string const& key) {
        return key.empty() || shared.per_key_running == 0 || shared.queues[key].running < shared.per_key_running;
    });
}

static void run_jobs(std::shared_ptr<WorkPool::Shared> shared)
{
    for (;;) {
        std::function<void()> job;
        std::string key;
        {
            std::unique_lock lock(shared->mutex);
            auto turn = shared->turns.end();
            shared->wake.wait(lock, [&] {
                turn = next_turn(*shared);
                return turn != shared->turns.end() || (shared->stopping && shared->turns.empty());
            });
            if (turn == shared->turns.end())
                return;
            key = std::move(*turn);
            shared->turns.erase(turn);
            auto& queue = shared->queues[key];
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
            ++queue.running;
            --shared->queued;
            // Back to the end of the line, behind every other key.
            if (!queue.jobs.empty())
                shared->turns.push_back(key);
        }
        try {
            job();
        } catch (...) {
        }
        {
            std::lock_guard lock(shared->mutex);
            auto found = shared->queues.find(key);
            if (found != shared->queues.end()) {
                --found->second.running;
                if (--found->second.held == 0)
                    shared->queues.erase(found);
            }
        }
        // A key held back by its running jobs may take its turn now.
        shared->wake.notify_all();
    }
}

WorkPool::WorkPool(unsigned threads, std::size_t queue_limit, std::size_t per_key_limit)
    : m_shared(std::make_shared<Shared>())
{
    threads = std::max(1u, threads);
    m_shared->queue_limit = queue_limit;
    m_shared->per_key_limit = per_key_limit;
    m_shared->per_key_running = per_key_limit > 0 ? std::max(1u, threads / 2) : 0;
    for (unsigned i = 0; i < threads; ++i)
        m_shared->threads.emplace_back(run_jobs, m_shared);
}

WorkPool::~WorkPool()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        threads = std::move(m_shared->threads);
    }
    m_shared->wake.notify_all();
    for (auto& t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

// Unkeyed jobs share one queue of their own, which has no bound but the
// pool's; keyed ones are kept apart from it by a prefix.
static bool submit(WorkPool::Shared& shared, std::string_view key, std::optional<std::size_t> key_limit,
    std::function<void()> job)
{
    {
        std::lock_guard lock(shared.mutex);
        if (shared.stopping || shared.queued >= shared.queue_limit)
            return false;
        auto found = shared.queues.try_emplace(std::string(key)).first;
        auto& queue = found->second;
        if (key_limit && *key_limit > 0 && queue.held >= *key_limit)
            return false;
        if (queue.jobs.empty())
            shared.turns.push_back(found->first);
        queue.jobs.push_back(std::move(job));
        ++queue.held;
        ++shared.queued;
    }
    shared.wake.notify_one();
    return true;
}

bool WorkPool::try_submit(std::function<void()> job) { return submit(*m_shared, {}, std::nullopt, std::move(job)); }

bool WorkPool::try_submit(std::string_view key, std::function<void()> job)
{
    std::string queue_key;
    queue_key.reserve(key.size() + 1);
    queue_key.append("@").append(key);
    return submit(*m_shared, queue_key, m_shared->per_key_limit, std::move(job));
}

} // namespace hv
