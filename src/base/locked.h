// A value behind a mutex with a poisoned mark, as every shared slot of the
// application uses: when work that holds the lock ends by an exception, the
// mark is set and never cleared, and every later attempt to lock fails.
#pragma once

#include "base/result.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace hv {

inline constexpr char const* poisoned_lock_message = "poisoned lock: another task failed inside";

template<class T>
class Locked {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr))
            , m_lock(std::move(other.m_lock))
            , m_exceptions(other.m_exceptions)
        {
        }
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            // An exception leaving the holder's scope marks the lock, like a
            // thread that panicked while holding it.
            if (m_owner && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned = true;
        }

        T& operator*() const { return m_owner->m_value; }
        T* operator->() const { return &m_owner->m_value; }
        T& get() const { return m_owner->m_value; }

        // Release the lock before the guard ends its scope.
        void unlock()
        {
            if (m_owner && std::uncaught_exceptions() > m_exceptions)
                m_owner->m_poisoned = true;
            m_owner = nullptr;
            m_lock.unlock();
        }

    private:
        friend class Locked;
        Guard(Locked* owner, std::unique_lock<std::mutex> lock)
            : m_owner(owner)
            , m_lock(std::move(lock))
            , m_exceptions(std::uncaught_exceptions())
        {
        }
        Locked* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    Locked() = default;
    explicit Locked(T value)
        : m_value(std::move(value))
    {
    }
    Locked(Locked const&) = delete;
    Locked& operator=(Locked const&) = delete;

    // Waits for the lock. Fails with `poisoned_lock_message` when an earlier
    // holder failed; the failed attempt leaves the lock free again.
    Result<Guard> lock()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_poisoned)
            return Error { poisoned_lock_message, ErrorKind::internal };
        return Guard(this, std::move(lock));
    }


    // Whether a holder has failed, without waiting for the lock: for work
    // that reaches the value's data by another way and must answer alike.
    bool poisoned() const { return m_poisoned.load(); }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned = false; // set under m_mutex, never cleared
    T m_value {};
};

} // namespace hv
