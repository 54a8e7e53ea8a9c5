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
    std::lock_guard lock(m_mutex);
    return a.evicted;
}

void Admissions::found_unfinished(Admission& a)
{
    std::lock_guard lock(m_mutex);
    if (a.evicted)
        return;
    if (a.in_spare.is_linked())
        a.address->spare.erase(a.address->spare.iterator_to(a));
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
    if (a.evicted)
        return false;
    unlist(a);
    return true;
}

void Admissions::became_spare(Admission& a)
{
    std::lock_guard lock(m_mutex);
    if (!a.evicted && !a.in_spare.is_linked())
        a.address->spare.push_back(a);
}

bool Admissions::in_use_again(Admission& a)
{
    std::lock_guard lock(m_mutex);
    if (a.evicted)
        return false;
    unlist(a);
    return true;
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
    if (a.evicted)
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

template<class List>
bool Admissions::make_room(List& list)
{
    if (list.empty())
        return false;
    Admission& victim = list.front();
    unlist(victim);
    victim.evicted = true;
    victim.slot.give_back();
    ++victim.address->closing;
    // One that is ending already needs no telling.
    if (auto held = victim.weak_from_this().lock())
        tell_evicted(*victim.worker, std::move(held));
    return true;
}

bool Admissions::make_room_from_fullest()
{
    auto fullest = m_slots.fullest([this](std::string const& address) {
        auto found = m_per_address.find(address);
        return found != m_per_address.end() && !found->second.spare.empty();
    });
    return fullest && make_room(m_per_address[*fullest].spare);
}

} // namespace hv::http
