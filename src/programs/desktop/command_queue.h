// The one thread on which the page's commands run, one at a time and in the
// order they arrive, so that a slow command never holds up the window.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace hv::desktop {

class CommandQueue {
public:
    using Task = std::function<void()>;

    // Starts the thread; throws std::system_error when it cannot.
    CommandQueue();
    // Takes no more tasks: those still waiting are dropped, and a running one
    // finishes on its own. Waits for the thread to end only when it is idle
    // or within a second of being so, so closing the window never waits for
    // a long command (the process ends with the window).
    ~CommandQueue();
    CommandQueue(CommandQueue const&) = delete;
    CommandQueue& operator=(CommandQueue const&) = delete;

    // Queues `task` behind every earlier one and returns at once.
    void post(Task task);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

} // namespace hv::desktop
