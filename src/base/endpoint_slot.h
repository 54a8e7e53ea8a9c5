// A process-wide value read afresh by every use and replaced whole: where a
// feature reaches an outside service (its addresses, trust store and time
// limits). The published defaults fill it; tests point it at loopback
// stand-ins with a private authority.
#pragma once

#include <mutex>
#include <utility>

namespace hv {

template<class T>
class EndpointSlot {
public:
    // A copy, so that a request keeps what it started with while a test
    // replaces the value.
    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

} // namespace hv
