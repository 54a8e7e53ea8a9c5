// The server's count of its open connections, overall and per client
// address, and of the unfinished ones among them (those without a whole
// request head), with the caps of ServerOptions on each. Where a cap is
// reached, room is made by closing the oldest unfinished connection, so a
// client that opens connections and sends nothing cannot keep others out.
// The table of all connections is shared by the fair-share rule
// (http/fair_share.h): when it is full and none is unfinished, the address
// that holds the most gives up a spare one (kept open and idle, or holding
// an answer back until its delay is over), its longest spare first, so a
// few addresses that keep thousands open cannot keep a newcomer out.
//
// A kept connection goes from spare to in use and back with each request
// it serves. That takes no lock: once listed among its address's spare
// connections it stays listed while in use, and its `use` says which it is.
// Closing one to make room takes it from spare to closed by the same
// exchange, so exactly one of the two wins.
#pragma once

#include "http/fair_share.h"
#include "http/server.h"

#include <boost/intrusive/list.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace hv::http {

class Admissions;
class Connection;
struct Address;
struct Worker;

using AdmissionHook = boost::intrusive::list_member_hook<>;

// One admitted connection as the caps see it, from its accept until it
// ends. Made on the accepting thread, before the connection itself is made
// on its worker's, so that it counts (and may be closed to make room) at
// once; it gives its place back when it ends.
struct Admission : std::enable_shared_from_this<Admission> {
    Admission(std::shared_ptr<Admissions> count, std::string peer, Address& address, Worker& worker);
    ~Admission();

    std::shared_ptr<Admissions> count;
    std::string peer;
    // The entry of `peer` in the count.
    Address* address;
    Worker* worker;
    // Under the count's lock: linked into the lists of unfinished
    // connections while it is one (into its address's once the server has
    // found no whole head to read).
    AdmissionHook in_all;
    AdmissionHook in_address;
    // Linked into its address's spare connections from the first time it is
    // one until its next head comes in pieces, it ends or it is closed.
    AdmissionHook in_spare;
    // When it became unfinished: its place in both lists, oldest first.
    std::uint64_t since = 0;

    enum class Use : std::uint8_t { in_use, spare, closed_for_room };
    std::atomic<Use> use { Use::in_use };
    // When it last became spare: the longest spare goes first.
    std::atomic<std::chrono::steady_clock::rep> spare_since { 0 };
    // On the worker's thread only: linked into `in_spare`, unless it was
    // closed to make room since.
    bool listed_spare = false;
    // Its place in the table of all connections; given back when it ends or
    // is closed to make room.
    FairShare::Place slot;
    // On the worker's thread only: the connection, once it is made.
    Connection* connection = nullptr;
};

// Oldest first.
using AllUnfinished = boost::intrusive::list<
    Admission, boost::intrusive::member_hook<Admission, AdmissionHook, &Admission::in_all>>;
using AddressUnfinished = boost::intrusive::list<
    Admission, boost::intrusive::member_hook<Admission, AdmissionHook, &Admission::in_address>>;
// Longest spare first.
using AddressSpare = boost::intrusive::list<
    Admission, boost::intrusive::member_hook<Admission, AdmissionHook, &Admission::in_spare>>;

// The connections of one client address.
struct Address {
    std::size_t open = 0;
    // Of `open`, those closed to make room that have not ended yet.
    std::size_t closing = 0;
    AddressUnfinished unfinished;
    AddressSpare spare;
};

// Defined with the workers: tells the connection of `held` (when it has
// one yet) on its worker's thread that it was closed to make room. Called
// under the count's lock, so the reference must go with the task: the last
// one must not be let go under the lock its end takes.
void tell_evicted(Worker& worker, std::shared_ptr<Admission> held);

// Shared by the accepting thread, the workers and every admission; each
// call takes its lock.
class Admissions {
public:
    explicit Admissions(ServerOptions const& options);

    // A connection from `peer`, to be served by `worker`: counted, and
    // listed as unfinished until its first head is in. Null when there is no
    // room for it even after closing the oldest unfinished connection of its
    // address (at the address's cap) or of all (at the server's).
    static std::shared_ptr<Admission> admit(std::shared_ptr<Admissions> const& count, std::string const& peer,
                                            Worker& worker);

    // Closed to make room since it was admitted.
    static bool evicted(Admission const& a);

    // The server found no whole head to read on it: it counts against its
    // address's cap, and past the cap the address's oldest go. A kept
    // connection is listed again from the first piece of its next head.
    void found_unfinished(Admission& a);

    // The whole head of an unfinished one is in: unfinished no longer.
    // False when it was closed to make room meanwhile and must not go on.
    bool head_arrived(Admission& a);

    // It is kept open awaiting a request, or holds an answer back until its
    // delay is over: it may be closed to make room while the table is full.
    // Only its first time takes the lock.
    void became_spare(Admission& a);
    // Spare no longer (its next head is in, or the held-back answer goes
    // now); takes no lock. False when it was closed to make room meanwhile
    // and must not go on.
    static bool in_use_again(Admission& a);

    // Waits at most `limit` for every admission to end.
    void wait_until_closed(std::chrono::milliseconds limit);

    // Gives back the place of an admission that ends.
    void ended(Admission& a);

private:
    void list_unfinished(Admission& a);
    void unlist(Admission& a);
    // Closes the oldest unfinished connection of `list`; false when it has
    // none.
    template<class List>
    bool make_room(List& list);
    // Closes the longest spare connection of the address that holds the
    // most among those with one; false when none has one.
    bool make_room_from_fullest();
    // The longest spare of those listed, or null when none is spare now.
    static Admission* longest_spare(AddressSpare& list);
    void close_for_room(Admission& victim);

    std::size_t const m_max_per_address;
    std::size_t const m_max_unfinished_per_address;

    std::mutex m_mutex;
    std::condition_variable m_all_closed;
    // Admissions that have not ended, those closed to make room included.
    std::size_t m_open = 0;
    // The table: a place per connection that is neither ended nor closed
    // to make room. Never queues.
    FairShare m_slots;
    std::unordered_map<std::string, Address> m_per_address;
    AllUnfinished m_unfinished;
    std::uint64_t m_next_since = 0;
};

} // namespace hv::http
