// Counting connections against the caps, and closing the oldest unfinished
// one, or the fullest address's longest spare one, where a cap is reached.
#include "http/admission.h"

#include <iterator>

namespace hv::http {

Admission::Admission(std::shared_ptr<Admissions> c, std::string p, Address& a, Worker& w)
    : count(std::move(c))
    , peer(std::move(p))
    , address(&a)
    , worker(&w)
{
}

Admission::~Admission()
{
    count->ended(*this);
}

Admissions::Admissions(ServerOptions const& options)
    : m_max_per_address(options.max_connections_per_address)
    , m_max_unfinished_per_address(options.max_unfinished_per_address)
    , m_slots(FairShareOptions { .capacity = options.max_connections, .queue_per_client = 0, .queue_per_address = 0 })
{
}

std::shared_ptr<Admission> Admissions::admit(std::shared_ptr<Admissions> const& count, std::string const& peer,
                                             Worker& worker)
{
    auto& self = *count;
    std::lock_guard lock(self.m_mutex);
    auto& address = self.m_per_address[peer];
    // Those closed to make room are on their way out and hold no place.
    std::optional<FairShare::Place> slot;
    bool room = true;
    if (address.open - address.closing >= self.m_max_per_address)
        room = self.make_room(address.unfinished);
    if (room) {
        slot = self.m_slots.try_take({ peer, {} });
        if (!slot && (self.make_room(self.m_unfinished) || self.make_room_from_fullest()))
            slot = self.m_slots.try_take({ peer, {} });
    }
    if (!slot) {
        if (address.open == 0)
            self.m_per_address.erase(peer);
        return nullptr;
    }
    ++address.open;
    ++self.m_open;
    auto admission = std::make_shared<Admission>(count, peer, address, worker);
    admission->slot = std::move(*slot);
    self.list_unfinished(*admission);
    return admission;
}

bool Admissions::evicted(Admission const& a)
{
    return a.use.load(std::memory_order_acquire) == Admission::Use::closed_for_room;
}

void Admissions::found_unfinished(Admission& a)
{
    std::lock_guard lock(m_mutex);
    if (!in_use_again(a))
        return;
    if (a.in_spare.is_linked())
        a.address->spare.erase(a.address->spare.iterator_to(a));
    a.listed_spare = false;
    if (!a.in_all.is_linked())
        list_unfinished(a);
    // Connections are found so in any order, but placed by their age, so
    // that it is the oldest that go whatever the order.
    auto& list = a.address->unfinished;
    auto at = list.end();
    while (at != list.begin() && std::prev(at)->since > a.since)
        --at;
    list.insert(at, a);
    while (list.size() > m_max_unfinished_per_address)
        make_room(list);
}

bool Admissions::head_arrived(Admission& a)
{
    std::lock_guard lock(m_mutex);
    if (evicted(a))
        return false;
    unlist(a);
    return true;
}

void Admissions::became_spare(Admission& a)
{
    using Use = Admission::Use;
    a.spare_since.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (a.listed_spare) {
        // Fails only when it was closed to make room, which its worker hears.
        auto in_use = Use::in_use;
        a.use.compare_exchange_strong(in_use, Use::spare, std::memory_order_release, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(m_mutex);
    if (evicted(a))
        return;
    a.address->spare.push_back(a);
    a.listed_spare = true;
    a.use.store(Use::spare, std::memory_order_release);
}

bool Admissions::in_use_again(Admission& a)
{
    auto seen = Admission::Use::spare;
    if (a.use.compare_exchange_strong(seen, Admission::Use::in_use, std::memory_order_acq_rel,
                                      std::memory_order_acquire))
        return true;
    return seen != Admission::Use::closed_for_room;
}

void Admissions::wait_until_closed(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_all_closed.wait_for(lock, limit, [&] { return m_open == 0; });
}

void Admissions::ended(Admission& a)
{
    std::lock_guard lock(m_mutex);
    unlist(a);
    if (evicted(a))
        --a.address->closing;
    a.slot.give_back();
    if (--a.address->open == 0)
        m_per_address.erase(a.peer);
    if (--m_open == 0)
        m_all_closed.notify_all();
}

// A connection without a whole head: a new one from its accept, a kept one
// from the first piece of its next head.
void Admissions::list_unfinished(Admission& a)
{
    a.since = m_next_since++;
    m_unfinished.push_back(a);
}

void Admissions::unlist(Admission& a)
{
    if (a.in_all.is_linked())
        m_unfinished.erase(m_unfinished.iterator_to(a));
    if (a.in_address.is_linked())
        a.address->unfinished.erase(a.address->unfinished.iterator_to(a));
    if (a.in_spare.is_linked())
        a.address->spare.erase(a.address->spare.iterator_to(a));
}

// An unfinished connection is in use: none but its own worker, under this
// lock, makes it spare.
template<class List>
bool Admissions::make_room(List& list)
{
    if (list.empty())
        return false;
    Admission& victim = list.front();
    victim.use.store(Admission::Use::closed_for_room, std::memory_order_release);
    close_for_room(victim);
    return true;
}

bool Admissions::make_room_from_fullest()
{
    // The one found may be in use again by now: then the next one, which
    // may be another address's.
    for (;;) {
        // The address chosen is the last one the rule asks about that has one.
        Admission* victim = nullptr;
        m_slots.fullest([&](std::string const& address) {
            auto found = m_per_address.find(address);
            auto* longest = found == m_per_address.end() ? nullptr : longest_spare(found->second.spare);
            if (longest)
                victim = longest;
            return longest != nullptr;
        });
        if (!victim)
            return false;
        auto seen = Admission::Use::spare;
        if (victim->use.compare_exchange_strong(seen, Admission::Use::closed_for_room, std::memory_order_acq_rel)) {
            close_for_room(*victim);
            return true;
        }
    }
}

// Those listed are at most an address's connections, and the list is only
// looked through while the server is full.
Admission* Admissions::longest_spare(AddressSpare& list)
{
    Admission* longest = nullptr;
    std::chrono::steady_clock::rep since = 0;
    for (auto& a : list) {
        if (a.use.load(std::memory_order_acquire) != Admission::Use::spare)
            continue;
        auto became = a.spare_since.load(std::memory_order_relaxed);
        if (!longest || became < since) {
            longest = &a;
            since = became;
        }
    }
    return longest;
}

void Admissions::close_for_room(Admission& victim)
{
    unlist(victim);
    victim.slot.give_back();
    ++victim.address->closing;
    // One that is ending already needs no telling.
    if (auto held = victim.weak_from_this().lock())
        tell_evicted(*victim.worker, std::move(held));
}

} // namespace hv::http
