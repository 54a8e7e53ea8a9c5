// The command thread and its queue.
#include "programs/desktop/command_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hv::desktop {

// Shared with the thread, which outlives the queue object when a task is
// still running at its end.
struct CommandQueue::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopped = false;
};

CommandQueue::CommandQueue()
    : m_shared(std::make_shared<Shared>())
{
    std::thread([shared = m_shared] {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(shared->mutex);
                shared->wake.wait(lock, [&] { return shared->stopped || !shared->tasks.empty(); });
                if (shared->stopped)
                    return;
                task = std::move(shared->tasks.front());
                shared->tasks.pop_front();
            }
            task();
        }
    }).detach();
}

CommandQueue::~CommandQueue()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopped = true;
        m_shared->tasks.clear();
    }
    m_shared->wake.notify_all();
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
