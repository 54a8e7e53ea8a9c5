// The shared places, the clients' queues, and the order in which a place
// given back is granted.
#include "http/fair_share.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hv::http {

// A client's key: its address, or the address and the account apart by a
// byte that no address text holds.
static std::string key_of(FairClient const& client)
{
    // Without an account the key is the address itself, so the client and its address then share
    // one entry in the marks.
    if (client.account.empty())
        return client.address;
    return client.address + '\n' + client.account;
}

// Divides rounding up: 10 places among 3 clients give (10 + 2) / 3 = 4 each. No clients count as
// one, and the share is at least 1.
std::size_t share_of(std::size_t capacity, std::size_t clients)
{
    clients = std::max<std::size_t>(clients, 1);
    return std::max<std::size_t>((capacity + clients - 1) / clients, 1);
}

// The table behind a FairShare and its places. Each place holds a shared pointer to it, so it
// outlives the FairShare while a place is out. The mutex guards the counts, queues and marks;
// methods here other than give_back expect the caller to hold it.
struct FairShare::State : std::enable_shared_from_this<State> {
    // Kept only while it holds a place or has a grant waiting; forget_if_idle drops it after that.
    struct Client {
        std::string address;
        std::deque<Grant> waiting;
        std::size_t held = 0;
    };
    struct Address {
        std::size_t held = 0;
        std::size_t waiting = 0;
        // Its clients with entries waiting, each once, in their turn.
        std::deque<std::string> turns;
    };

    State(FairShareOptions o, std::function<Clock::time_point()> clock)
        : options(o)
        , now(clock ? std::move(clock) : std::function<Clock::time_point()>(Clock::now))
    {
        // With a capacity of 0 no place could ever be handed out, and everyone would queue for
        // good.
        options.capacity = std::max<std::size_t>(options.capacity, 1);
    }

    FairShareOptions options;
    std::function<Clock::time_point()> now;
    mutable std::mutex mutex;
    std::unordered_map<std::string, Client> clients;
    std::unordered_map<std::string, Address> addresses;
    // The addresses with entries waiting, each once, in their turn.
    std::deque<std::string> turns;
    std::size_t in_use = 0;
    std::size_t waiting = 0;
    // Since when entries have been waiting without a break.
    Clock::time_point waiting_since {};
    // When a client's key, or an address, last failed or was turned away.
    std::unordered_map<std::string, Clock::time_point> marks;

    // A mark stops counting once it is `lately` old, even if it has not been erased from the table
    // yet.
    bool marked(std::string const& text, Clock::time_point at) const
    {
        auto found = marks.find(text);
        return found != marks.end() && at - found->second < options.lately;
    }

    // 0: neither the client nor its address is behind; 1: its address is;
    // 2: the client itself is.
    int standing(std::string const& key, std::string const& address, Clock::time_point at) const
    {
        if (marked(key, at))
            return 2;
        return marked(address, at) ? 1 : 0;
    }

    // Keeps the table bounded: over the limit, expired marks go first, and only if that is not
    // enough do live ones.
    void mark(std::string const& text, Clock::time_point at)
    {
        marks[text] = at;
        if (marks.size() <= options.max_remembered)
            return;
        std::erase_if(marks, [&](auto const& m) { return at - m.second >= options.lately; });
        if (marks.size() <= options.max_remembered)
            return;
        // Still too many: the oldest quarter goes.
        std::vector<Clock::time_point> times;
        times.reserve(marks.size());
        for (auto const& m : marks)
            times.push_back(m.second);
        // nth_element puts at the cut the time a full sort would put there. With 1000 distinct
        // times the cut is index 250, and the 250 older marks go.
        auto cut = times.begin() + std::ptrdiff_t(times.size() / 4);
        std::nth_element(times.begin(), cut, times.end());
        auto before = *cut;
        std::erase_if(marks, [&](auto const& m) { return m.second < before; });
    }

    void mark_client(FairClient const& client)
    {
        auto at = now();
        mark(key_of(client), at);
        mark(client.address, at);
    }

    // Counts the place for the client, its address and the whole table together; State::give_back
    // takes the same three down. The caller has checked that a place is free.
    Place hand_out(std::string const& key, Client& client)
    {
        ++client.held;
        ++addresses[client.address].held;
        ++in_use;
        return Place(shared_from_this(), key, client.address);
    }

    // Invalidates the iterator when it erases. The address goes too once none of its clients hold
    // or wait, since next_grant divides the capacity by the number of addresses in the table.
    void forget_if_idle(std::unordered_map<std::string, Client>::iterator client)
    {
        if (client->second.held > 0 || !client->second.waiting.empty())
            return;
        auto address = addresses.find(client->second.address);
        if (address != addresses.end() && address->second.held == 0 && address->second.waiting == 0)
            addresses.erase(address);
        clients.erase(client);
    }

    // The next waiting entry to be granted, taken off its queue with its
    // place; none when nobody waits. The caller holds the lock.
    std::optional<std::pair<Grant, Place>> next_grant()
    {
        if (waiting == 0 || in_use >= options.capacity)
            return std::nullopt;
        auto at = now();
        // Addresses share the capacity, not accounts, so many accounts at one address gain no
        // larger share.
        auto share = share_of(options.capacity, addresses.size());
        auto best = turns.end();
        // Above any real rank, the highest being 2 * 2 + 1 = 5, so the first address looked at
        // always becomes the best so far.
        int best_rank = 1 << 20;
        int best_standing = 0;
        for (auto it = turns.begin(); it != turns.end(); ++it) {
            auto const& address = addresses[*it];
            // An address stands as well as its best waiting client, so one marked account does not
            // hold back the others there.
            int standing = 3;
            for (auto const& key : address.turns) {
                standing = std::min(standing, this->standing(key, *it, at));
                if (standing == 0)
                    break;
            }
            // Standing outweighs the share: an unmarked address at its share ranks 1 and goes
            // before a marked one under its share, which ranks 2. Equal ranks keep the order of
            // turns, as only a lower rank replaces the best.
            int rank = standing * 2 + (address.held >= share ? 1 : 0);
            if (rank < best_rank) {
                best = it;
                best_rank = rank;
                best_standing = standing;
                if (rank == 0)
                    break;
            }
        }
        // Copied, as is the key below, because the queue entries they come from are erased before
        // the last use.
        std::string address_text = *best;
        auto& address = addresses[address_text];
        // Within the address, the first client in turn with the standing that won. One exists, as
        // the standing was the lowest found among these same clients at the same time.
        auto pick = std::find_if(address.turns.begin(), address.turns.end(),
            [&](std::string const& key) { return standing(key, address_text, at) == best_standing; });
        std::string key = *pick;
        address.turns.erase(pick);
        auto& client = clients[key];
        auto grant = std::move(client.waiting.front());
        client.waiting.pop_front();
        --waiting;
        --address.waiting;
        // Back to the end of the line, behind every other.
        if (!client.waiting.empty())
            address.turns.push_back(key);
        turns.erase(best);
        // An address with more entries waiting goes behind the other addresses, so a long queue
        // gets one grant per turn.
        if (address.waiting > 0)
            turns.push_back(address_text);
        return std::pair { std::move(grant), hand_out(key, client) };
    }

    void give_back(std::string const& key);
};

namespace {

// Grants that are due on this thread. A grant that drops its place at once
// (its client has gone) gives it back, which grants the next: run in turn
// here rather than nested, however many there are.
struct Due {
    FairShare::Grant grant;
    FairShare::Place place;
};
// Points to the queue of the run_grant now running on this thread, and is null when there is none.
thread_local std::deque<Due>* due_here = nullptr;

// The outermost call owns the queue and empties it; a call made from within a grant only adds to
// it and returns, so the stack does not grow with the number of waiting clients.
void run_grant(FairShare::Grant grant, FairShare::Place place)
{
    if (due_here) {
        due_here->push_back({ std::move(grant), std::move(place) });
        return;
    }
    std::deque<Due> due;
    due_here = &due;
    due.push_back({ std::move(grant), std::move(place) });
    while (!due.empty()) {
        // Taken off before it runs, since the grant may append to the queue. It is destroyed at
        // the end of the pass, while due_here is still set, so a place released then is also
        // queued.
        auto next = std::move(due.front());
        due.pop_front();
        try {
            next.grant(std::move(next.place));
        } catch (...) {
        }
    }
    due_here = nullptr;
}

} // namespace

// Takes back one place and passes it on to at most one waiting entry, under a single lock, so no
// newcomer can slip in between.
void FairShare::State::give_back(std::string const& key)
{
    std::optional<std::pair<Grant, Place>> next;
    {
        std::lock_guard lock(mutex);
        auto client = clients.find(key);
        if (client == clients.end())
            return;
        --client->second.held;
        --addresses[client->second.address].held;
        --in_use;
        // Before the next grant is chosen, so that an address that has left no longer counts: with
        // 8 places and two addresses the share is 4, and once one leaves it is 8.
        forget_if_idle(client);
        next = next_grant();
    }
    // Run after the lock is released: a grant may drop its place at once, which locks the same
    // mutex again.
    if (next)
        run_grant(std::move(next->first), std::move(next->second));
}

FairShare::Place::Place(std::shared_ptr<State> state, std::string key, std::string address)
    : m_state(std::move(state))
    , m_key(std::move(key))
    , m_address(std::move(address))
{
}

// The moved-from place has no state left, so its destructor gives nothing back and each place is
// returned once.
FairShare::Place::Place(Place&& other) noexcept
    : m_state(std::move(other.m_state))
    , m_key(std::move(other.m_key))
    , m_address(std::move(other.m_address))
{
}

FairShare::Place& FairShare::Place::operator=(Place&& other) noexcept
{
    // Without this check, moving a place onto itself would give it back.
    if (this != &other) {
        give_back();
        m_state = std::move(other.m_state);
        m_key = std::move(other.m_key);
        m_address = std::move(other.m_address);
    }
    return *this;
}

FairShare::Place::~Place() { give_back(); }

// Empties m_state first, so a second call, or one on an empty place, does nothing.
void FairShare::Place::give_back()
{
    // Held until the end: this may be the last reference to the table.
    if (auto state = std::move(m_state))
        state->give_back(m_key);
}

// Marks the client and its address but keeps the place, which is still returned when it is
// destroyed.
void FairShare::Place::failed()
{
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    auto at = m_state->now();
    m_state->mark(m_key, at);
    m_state->mark(m_address, at);
}

void FairShare::Place::passed()
{
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    // Only the client's own mark goes. With an account, a mark on the address stays until it
    // expires, so one good login does not clear its neighbours.
    m_state->marks.erase(m_key);
}

FairShare::FairShare(FairShareOptions options, std::function<Clock::time_point()> now)
    : m_state(std::make_shared<State>(options, std::move(now)))
{
}

// Ends in one of three ways: the grant runs on this thread before the call returns, it is queued
// for a later give_back, or it is refused and never called.
FairShare::Taken FairShare::take(FairClient const& client, Grant grant) const
{
    auto& s = *m_state;
    auto key = key_of(client);
    Place place;
    {
        std::lock_guard lock(s.mutex);
        auto found = s.clients.try_emplace(key).first;
        found->second.address = client.address;
        auto& address = s.addresses[client.address];
        // A free place is not enough: with others waiting, a newcomer has to queue behind the same
        // rules.
        if (s.in_use < s.options.capacity && s.waiting == 0) {
            place = s.hand_out(key, found->second);
        } else if (found->second.waiting.size() >= s.options.queue_per_client
            || address.waiting >= s.options.queue_per_address) {
            // Being refused marks the client as a failure does, so its later entries rank behind
            // unmarked ones.
            s.mark_client(client);
            // Removes the entry made above if this client neither holds nor waits.
            s.forget_if_idle(found);
            return Taken::refused;
        } else {
            auto at = s.now();
            if (s.waiting == 0)
                s.waiting_since = at;
            // Once entries have waited that long without a break, a client or address new to the
            // line joins at the front instead of the back. With a limit of 5 seconds and waiting
            // since second 0, that starts at second 5.
            bool crowded = at - s.waiting_since >= s.options.crowded_after;
            auto join = [crowded](std::deque<std::string>& turns, std::string const& text) {
                if (crowded)
                    turns.push_front(text);
                else
                    turns.push_back(text);
            };
            // Only a client with nothing waiting joins the turns, and likewise its address below,
            // which keeps each listed once. Both tests must come before the counts change.
            if (found->second.waiting.empty())
                join(address.turns, key);
            if (address.waiting == 0)
                join(s.turns, client.address);
            found->second.waiting.push_back(std::move(grant));
            ++address.waiting;
            ++s.waiting;
            return Taken::queued;
        }
    }
    // Outside the lock, for the same reason as in State::give_back. An exception from the grant
    // reaches the caller here, unlike one from a queued grant.
    grant(std::move(place));
    return Taken::now;
}

// Takes a place under the same condition as take, but neither queues nor marks the client when
// there is none.
std::optional<FairShare::Place> FairShare::try_take(FairClient const& client) const
{
    auto& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (s.in_use >= s.options.capacity || s.waiting > 0)
        return std::nullopt;
    auto key = key_of(client);
    auto found = s.clients.try_emplace(key).first;
    found->second.address = client.address;
    return s.hand_out(key, found->second);
}

void FairShare::drop_waiting() const
{
    auto& s = *m_state;
    // Declared outside the locked block, so the grants are destroyed, uncalled, after the mutex is
    // released; what they captured may give a place back.
    std::vector<Grant> dropped;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.clients.begin(); it != s.clients.end();) {
            for (auto& grant : it->second.waiting)
                dropped.push_back(std::move(grant));
            it->second.waiting.clear();
            // Found first, because forget_if_idle may erase the current entry; erasing leaves the
            // other iterators valid.
            auto next = std::next(it);
            s.forget_if_idle(it);
            it = next;
        }
        for (auto& [text, address] : s.addresses) {
            address.waiting = 0;
            address.turns.clear();
        }
        // The loop over clients left these behind, as their waiting counts were not yet zero.
        // Kept, they would lower everyone's share.
        std::erase_if(s.addresses, [](auto const& a) { return a.second.held == 0; });
        s.turns.clear();
        s.waiting = 0;
    }
}

void FairShare::failed(FairClient const& client) const
{
    std::lock_guard lock(m_state->mutex);
    m_state->mark_client(client);
}

// Leaves the same marks as failed, for the client and its address.
void FairShare::turned_away(FairClient const& client) const
{
    std::lock_guard lock(m_state->mutex);
    m_state->mark_client(client);
}

void FairShare::passed(FairClient const& client) const
{
    std::lock_guard lock(m_state->mutex);
    m_state->marks.erase(key_of(client));
}

// The address holding the most places among those may_give accepts. may_give runs under the lock,
// so it must not call back into this FairShare.
std::optional<std::string> FairShare::fullest(std::function<bool(std::string const&)> const& may_give) const
{
    auto& s = *m_state;
    std::lock_guard lock(s.mutex);
    auto at = s.now();
    std::optional<std::string> best;
    std::size_t best_held = 0;
    bool best_marked = false;
    for (auto const& [text, address] : s.addresses) {
        if (address.held == 0 || address.held < best_held)
            continue;
        bool marked = s.marked(text, at);
        // On a tie a marked address replaces an unmarked one, and otherwise the first found stays:
        // with A unmarked and B marked at 3 each, B wins, unless may_give refuses it and A
        // remains.
        if (address.held == best_held && (!marked || best_marked))
            continue;
        if (!may_give(text))
            continue;
        best = text;
        best_held = address.held;
        best_marked = marked;
    }
    return best;
}

// Needs no lock, as the capacity does not change after construction.
std::size_t FairShare::capacity() const { return m_state->options.capacity; }

std::size_t FairShare::in_use() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->in_use;
}

std::size_t FairShare::held(std::string_view address) const
{
    std::lock_guard lock(m_state->mutex);
    // Looked up with find, since operator[] would add an address and so change the share.
    auto found = m_state->addresses.find(std::string(address));
    return found == m_state->addresses.end() ? 0 : found->second.held;
}

std::size_t FairShare::waiting() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->waiting;
}

std::size_t FairShare::waiting(FairClient const& client) const
{
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->clients.find(key_of(client));
    return found == m_state->clients.end() ? 0 : found->second.waiting.size();
}

// True while the client's key or its address has a live mark, so a client can be behind through
// another account at its address.
bool FairShare::behind(FairClient const& client) const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->standing(key_of(client), client.address, m_state->now()) > 0;
}

} // namespace hv::http
