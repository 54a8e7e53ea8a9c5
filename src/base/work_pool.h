// A few threads of their own that run queued jobs, with a bounded queue: a
// job offered while the queue is full is refused at once instead of waiting,
// so a burst of slow work (password hashing) is turned away rather than
// piling up behind the threads that serve everything else.
//
// Jobs may be offered under a key (the client's address): each key has at
// most `per_key_limit` jobs queued or running, runs on half the threads at
// most, and the threads take the keys' jobs in turn, so one client's burst
// neither fills the queue nor makes another's job wait behind it.
//
//     WorkPool pool(2, 32, 4);
//     if (!pool.try_submit(address, [reply] { reply(check_password()); }))
//         reply(busy_answer());
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace hv {

class WorkPool {
public:
    // `threads` at least 1; `queue_limit` jobs may wait besides those
    // running; `per_key_limit` jobs of one key at most, of which half the
    // threads' worth may run at once (0: no such bounds).
    WorkPool(unsigned threads, std::size_t queue_limit, std::size_t per_key_limit = 0);
    // Lets the jobs already queued run to their end, then lets the threads
    // go. Also safe from inside a job: that thread then ends by itself.
    ~WorkPool();
    WorkPool(WorkPool const&) = delete;
    WorkPool& operator=(WorkPool const&) = delete;

    // False, and the job is dropped unrun, when the queue is full. A job that
    // throws ends quietly; the thread goes on with the next.
    bool try_submit(std::function<void()> job);
    // The same under `key`; also false while the key has its most jobs.
    bool try_submit(std::string_view key, std::function<void()> job);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace hv
