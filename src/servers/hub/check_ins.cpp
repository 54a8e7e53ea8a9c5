// The check-ins of one class hub instance.
#include "servers/hub/check_ins.h"

#include "app/access.h"

#include <utility>

namespace hv {

// Keeps two maps in step: places by token, and tokens by name key. A known name gets its earlier
// place back, and a new one must first obtain a share for its address, if need be by removing
// another address's place. Lookups and repeat check-ins stamp places from one rising counter,
// which decides who is removed first.
static http::FairShareOptions place_options(std::size_t places)
{
    http::FairShareOptions options;
    options.capacity = places;
    // A check-in takes a place or is refused; it never waits for one.
    options.queue_per_client = 0;
    options.queue_per_address = 0;
    return options;
}

CheckIns::CheckIns(std::size_t places)
    : m_share(place_options(places))
{
}

std::optional<HubPupil> CheckIns::pupil(std::string_view token)
{
    auto found = m_by_token.find(std::string(token));
    if (found == m_by_token.end())
        return std::nullopt;
    found->second.last_use = ++m_uses;
    return found->second.pupil;
}

std::optional<CheckIn> CheckIns::take(HubPupil pupil, std::string const& address, std::string const& token)
{
    auto key = pupil_name_key(pupil.name);
    if (auto held = m_token_by_name.find(key); held != m_token_by_name.end()) {
        auto& place = m_by_token.at(held->second);
        place.last_use = ++m_uses;
        // The place stays charged to the address that first took it, even when the pupil returns
        // from another one.
        return CheckIn { held->second, place.pupil, false };
    }
    auto share = place_for(address);
    if (!share) {
        m_share.turned_away({ address, {} });
        return std::nullopt;
    }
    // Pupil and key are copied here because both are still needed below.
    m_by_token.emplace(token, Place { pupil, key, std::move(*share), ++m_uses });
    m_token_by_name.emplace(std::move(key), token);
    return CheckIn { token, std::move(pupil), true };
}

std::optional<http::FairShare::Place> CheckIns::place_for(std::string const& address)
{
    if (auto free = m_share.try_take({ address, {} }))
        return free;
    auto fullest = m_share.fullest([&](std::string const& other) { return other != address; });
    // The gap of two stops addresses taking places back and forth: 3 against 1 becomes 2 and 2,
    // while 2 against 1 would only swap and is refused.
    if (!fullest || m_share.held(*fullest) < m_share.held(address) + 2)
        return std::nullopt;
    auto idlest = m_by_token.end();
    for (auto it = m_by_token.begin(); it != m_by_token.end(); ++it) {
        if (it->second.share.address() != *fullest)
            continue;
        if (idlest == m_by_token.end() || it->second.last_use < idlest->second.last_use)
            idlest = it;
    }
    if (idlest == m_by_token.end())
        return std::nullopt;
    // Must precede the second try, which needs the share this frees.
    remove(idlest);
    return m_share.try_take({ address, {} });
}

void CheckIns::give_back(std::string const& token)
{
    if (auto found = m_by_token.find(token); found != m_by_token.end())
        remove(found);
}

void CheckIns::remove(std::unordered_map<std::string, Place>::iterator place)
{
    // The name goes first, since its key is read from the place erased next.
    m_token_by_name.erase(place->second.name_key);
    // Dropping the place gives it back to the share.
    m_by_token.erase(place);
}

} // namespace hv
