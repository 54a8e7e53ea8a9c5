// The bounded pool's queue and threads.
#include "base/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace hv {

// Held by the pool and by each of its threads, so a thread that outlives the
// pool (the pool was dropped by one of its own jobs) still finds it.
struct WorkPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t queue_limit = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

static void run_jobs(std::shared_ptr<WorkPool::Shared> shared)
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            if (shared->queue.empty())
                return;
            job = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        try {
            job();
        } catch (...) {
        }
    }
}

WorkPool::WorkPool(unsigned threads, std::size_t queue_limit)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->queue_limit = queue_limit;
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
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

bool WorkPool::try_submit(std::function<void()> job)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopping || m_shared->queue.size() >= m_shared->queue_limit)
            return false;
        m_shared->queue.push_back(std::move(job));
    }
    m_shared->wake.notify_one();
    return true;
}

} // namespace hv
