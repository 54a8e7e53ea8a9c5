// A few threads of their own that run queued jobs, with a bounded queue: a
// job offered while the queue is full is refused at once instead of waiting,
// so a burst of slow work (password hashing) is turned away rather than
// piling up behind the threads that serve everything else.
//
//     WorkPool pool(2, 32);
//     if (!pool.try_submit([reply] { reply(check_password()); }))
//         reply(busy_answer());
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace hv {

class WorkPool {
public:
    // `threads` at least 1; `queue_limit` jobs may wait besides those running.
    WorkPool(unsigned threads, std::size_t queue_limit);
    // Lets the jobs already queued run to their end, then lets the threads
    // go. Also safe from inside a job: that thread then ends by itself.
    ~WorkPool();
    WorkPool(WorkPool const&) = delete;
    WorkPool& operator=(WorkPool const&) = delete;

    // False, and the job is dropped unrun, when the queue is full. A job that
    // throws ends quietly; the thread goes on with the next.
    bool try_submit(std::function<void()> job);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace hv
