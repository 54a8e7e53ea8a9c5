// The live session's PIN and its renewal after too many wrong ones.
#include "app/hub_pin.h"

#include "base/secure_random.h"

#include <cstdio>

namespace hv {

Result<std::string> new_hub_pin()
{
    HV_TRY(auto value, random_below(1'000'000));
    char text[8];
    std::snprintf(text, sizeof text, "%06u", unsigned(value));
    return std::string(text);
}

HubPin::HubPin(std::string pin)
    : m_pin(std::move(pin))
{
}

std::string HubPin::current() const
{
    std::lock_guard lock(m_mutex);
    return m_pin;
}

unsigned HubPin::renewals() const
{
    std::lock_guard lock(m_mutex);
    return m_renewals;
}

unsigned HubPin::wrong() const
{
    std::lock_guard lock(m_mutex);
    return m_wrong;
}

Result<Done> HubPin::renew()
{
    HV_TRY(auto fresh, new_hub_pin());
    m_pin = std::move(fresh);
    m_wrong = 0;
    ++m_renewals;
    return Done {};
}

Result<HubPin::Checked> HubPin::check(std::string_view candidate)
{
    std::lock_guard lock(m_mutex);
    Checked checked;
    // A renewal that could not draw is tried again before anything is
    // checked against the worn PIN.
    if (m_wrong >= max_wrong) {
        HV_CHECK(renew());
        checked.renewed = true;
    }
    if (secrets_equal(candidate, m_pin)) {
        checked.right = true;
        return checked;
    }
    if (++m_wrong >= max_wrong && renew().ok())
        checked.renewed = true;
    return checked;
}

} // namespace hv
