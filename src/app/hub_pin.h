// The PIN of the live class session: one value shared by the class hub
// server, which checks every check-in against it, and the desktop's hub
// state, which shows it to the teacher. After a thousand wrong PINs it
// draws a new one, so no PIN is ever tried more often than that, however
// many guess and however long.
#pragma once

#include "base/result.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hv {

// Six decimal digits from the system's random source, leading zeros kept,
// every one of the million equally likely.
Result<std::string> new_hub_pin();

class HubPin {
public:
    static constexpr unsigned max_wrong = 1000;

    explicit HubPin(std::string pin);
    HubPin(HubPin const&) = delete;
    HubPin& operator=(HubPin const&) = delete;

    // The PIN now.
    std::string current() const;
    // How often the PIN has been replaced after too many wrong ones, and the
    // wrong ones checked against the PIN now.
    unsigned renewals() const;
    unsigned wrong() const;

    struct Checked {
        bool right = false;
        // This check was the wrong one that made a new PIN.
        bool renewed = false;
    };
    // Compares `candidate` with the PIN now, in constant time. A wrong one is
    // counted, and the one that makes `max_wrong` since the PIN was drawn
    // draws the next: a check made at the same moment sees the old PIN or
    // the new one, never a mixture, and so does every reader. Fails only
    // while no new PIN can be drawn (the random source failing); nothing is
    // checked against the worn one meanwhile.
    Result<Checked> check(std::string_view candidate);

private:
    // The caller holds the lock.
    Result<Done> renew();

    mutable std::mutex m_mutex;
    std::string m_pin;
    unsigned m_wrong = 0;
    unsigned m_renewals = 0;
};

// The PIN now of the one shared, none without one.
inline std::optional<std::string> current_pin(std::shared_ptr<HubPin const> const& pin)
{
    if (!pin)
        return std::nullopt;
    return pin->current();
}

} // namespace hv
