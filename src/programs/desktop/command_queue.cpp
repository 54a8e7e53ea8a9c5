// The command thread and its queue.
#include "programs/desktop/command_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace hv::desktop {

// Shared with the thread, which outlives the queue object when a task is
// still running at its end.
struct CommandQueue::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopped = false;
    bool busy = false;
};

CommandQueue::CommandQueue()
    : m_shared(std::make_shared<Shared>())
{
    m_thread = std::thread([shared = m_shared] {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(shared->mutex);
                if (std::exchange(shared->busy, false))
                    shared->wake.notify_all();
                shared->wake.wait(lock, [&] { return shared->stopped || !shared->tasks.empty(); });
                if (shared->stopped)
                    return;
                task = std::move(shared->tasks.front());
                shared->tasks.pop_front();
                shared->busy = true;
            }
            task();
        }
    });
}

CommandQueue::~CommandQueue()
{
    bool idle = false;
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->stopped = true;
        m_shared->tasks.clear();
        m_shared->wake.notify_all();
        // A thread that is ending its last command gets a moment to come back.
        idle = m_shared->wake.wait_for(lock, std::chrono::seconds(1), [&] { return !m_shared->busy; });
    }
    // An idle thread ends at once and is waited for, so that it never ends
    // while the process is tearing down; a long command is left to end.
    if (idle)
        m_thread.join();
    else
        m_thread.detach();
}

void CommandQueue::post(Task task)
{
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->stopped)
            return;
        m_shared->tasks.push_back(std::move(task));
    }
    m_shared->wake.notify_one();
}

} // namespace hv::desktop
