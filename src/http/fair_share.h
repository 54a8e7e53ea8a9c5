// The one rule by which the servers share anything scarce among their
// clients: connection slots, password checks, long work, checks of a
// secret. A client is its address, or for a credential the pair of address
// and account (`FairClient`); the accounts of one address share that
// address's turn.
//
// - There are `capacity` places. A client that finds one free takes it at
//   once; otherwise it waits in a queue of its own, of at most
//   `queue_per_client` entries (and `queue_per_address` for all of an
//   address's accounts together). A full queue refuses that client alone,
//   never one whose own queue has room.
// - A place given back goes to a waiting client at once, chosen in this
//   order: clients that have not failed or been turned away lately before
//   those whose address has, and those before the ones that have
//   themselves; then addresses holding less than their share (the capacity
//   divided among the addresses that hold or wait) before those holding
//   their share or more; then the addresses in turn, and within an address
//   its accounts in turn.
// - A client new to the line joins the turns at the end, unless the line
//   has been waiting without a break for `crowded_after`: then it joins at
//   the front. A line that long is most likely a flood whose every client
//   came at once, and the one who comes after it is most likely not one of
//   them; it still goes after those that failed lately, and has one turn
//   like the others.
// - Nothing waits on a thread: a waiting client is an entry in a queue,
//   and its grant is a callback run on the thread that gave the place back
//   (or at once, by `take`, when one is free). A grant only hands its work
//   on (posts it to a pool or to a connection's worker); the place goes
//   with the work and is given back when the work drops it.
//
//     auto taken = passwords.take({ address, account }, [pool](FairShare::Place place) {
//         pool->try_submit([place = std::make_shared<FairShare::Place>(std::move(place))] { check(); });
//     });
//     if (taken == FairShare::Taken::refused)
//         return busy_answer();        // and the client counts as turned away
//
// A FairShare is a handle: copies share one table, and a const one may
// take and give as well. Safe from any thread. A grant must not hold the
// FairShare itself (the queue holds the grant), or the table must be told
// to drop what waits (`drop_waiting`) before it can go.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hv::http {

struct FairShareOptions {
    // Places in use at once; at least 1.
    std::size_t capacity = 1;
    // Entries that may wait at once for one client, and for every client of
    // one address together (0: no queue at all, a client only takes a free
    // place).
    std::size_t queue_per_client = 16;
    std::size_t queue_per_address = 64;
    // How long a failure, or a refusal for a full queue, puts a client and
    // its address behind the others (from the last one).
    std::chrono::milliseconds lately = std::chrono::minutes(1);
    // How long entries must have been waiting without a break before a
    // client new to the line goes to the front of the turns.
    std::chrono::milliseconds crowded_after = std::chrono::milliseconds(250);
    // Clients and addresses remembered as having failed lately at most; past
    // that those whose time is up are forgotten, then the oldest.
    std::size_t max_remembered = 65536;
};

// What each of `clients` may hold of `capacity` places while all of them
// want more: an even part, rounded up, and at least one.
std::size_t share_of(std::size_t capacity, std::size_t clients);

// Who takes a place: an address, and for a credential the account it is
// presented for (empty: the address alone).
struct FairClient {
    std::string address;
    std::string account;
};

class FairShare {
public:
    using Clock = std::chrono::steady_clock;
    struct State;

    // A place held; given back when dropped (or by `give_back`). Move only.
    class Place {
    public:
        Place() = default;
        Place(Place&&) noexcept;
        Place& operator=(Place&&) noexcept;
        Place(Place const&) = delete;
        Place& operator=(Place const&) = delete;
        ~Place();

        explicit operator bool() const { return m_state != nullptr; }
        // The address of the client that holds it.
        std::string const& address() const { return m_address; }
        void give_back();
        // The check this place was taken for failed, or passed: as
        // `FairShare::failed` and `passed` of its client, for a holder that
        // does not keep the table itself.
        void failed();
        void passed();

    private:
        friend struct State;
        Place(std::shared_ptr<State> state, std::string key, std::string address);

        std::shared_ptr<State> m_state;
        std::string m_key;
        std::string m_address;
    };

    using Grant = std::function<void(Place)>;
    enum class Taken { now, queued, refused };

    // Tests hand in their own clock; empty: the steady clock.
    explicit FairShare(FairShareOptions options, std::function<Clock::time_point()> now = {});

    // A place for `client`: `grant` runs before this returns when one is
    // free (now), or later, on the thread that gives one back, when the
    // client's turn comes (queued). Refused when the client's queue, or its
    // address's, is full: `grant` never runs and the client counts as
    // turned away.
    Taken take(FairClient const& client, Grant grant) const;
    // A free place now, or none; never queues and counts nothing.
    std::optional<Place> try_take(FairClient const& client) const;
    // Drops every waiting entry unrun: the resource is going away (a server
    // that stops), and what the grants hold is let go.
    void drop_waiting() const;

    // A failed check of the client's credential: it and its address are
    // served after the others for a while.
    void failed(FairClient const& client) const;
    // The client was refused for want of room (a refusal of `take` counts
    // by itself): the same.
    void turned_away(FairClient const& client) const;
    // A check of the client's credential passed: the client (not its
    // address) is served as one that never failed.
    void passed(FairClient const& client) const;

    // The address holding the most places among those `may_give` admits,
    // one that failed or was turned away lately first among equals; none
    // when none of them holds a place. For a resource whose holders can be
    // made to give a place up (an idle connection closed): the one that
    // takes the most gives first. `may_give` runs under the table's lock
    // and must not call back into it.
    std::optional<std::string> fullest(std::function<bool(std::string const& address)> const& may_give) const;

    std::size_t capacity() const;
    std::size_t in_use() const;
    // Places held by every client of `address`.
    std::size_t held(std::string_view address) const;
    // Entries waiting, of everyone and of one client.
    std::size_t waiting() const;
    std::size_t waiting(FairClient const& client) const;
    // Whether the client, or its address, failed or was turned away lately.
    bool behind(FairClient const& client) const;

private:
    std::shared_ptr<State> m_state;
};

} // namespace hv::http
