// The check-ins of one class hub instance: a place per pupil, found by the
// pupil's join token or by the pupil's name, and shared among the client
// addresses by the servers' one fair-share rule.
//
//     auto got = check_ins.take({ "Ada" }, request.peer_address, token);
//     if (!got)
//         return http::Response::empty(403); // no place for this address
//     // got->token: `token`, or that of Ada's earlier check-in
#pragma once

#include "http/fair_share.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hv {

// One pupil checked in to the running instance.
struct HubPupil {
    std::string name; // as checked in, trimmed; an enrolled pupil's as the course list spells it
};

// What a check-in got: the token of the pupil's place, the pupil as the
// place holds them (the name as first checked in), and whether the place is
// new, so that its attendance is still to be written.
struct CheckIn {
    std::string token;
    HubPupil pupil;
    bool new_place = false;
};

// Names are one pupil's by `pupil_name_key` (spaces around them and letter
// case play no part), so a pupil who checks in again, from a reload of the
// page or another device, takes no second place: they are handed the token
// of the first.
//
// A new name takes a free place. While none is free, it takes the place of
// the address that holds the most (`http::FairShare::fullest`), as long as
// that address then still holds as many as the newcomer's: of that
// address's places, the one whose token was used least lately, so the
// pupils at work keep theirs. Otherwise the check-in is refused and its
// address counts as turned away.
class CheckIns {
public:
    explicit CheckIns(std::size_t places);

    // The pupil of the place that `token` names, which counts as its use;
    // none for any other text.
    std::optional<HubPupil> pupil(std::string_view token);
    // The place of `pupil`'s name, or a new one named by `token` for
    // `address`; none when the address has no place to take.
    std::optional<CheckIn> take(HubPupil pupil, std::string const& address, std::string const& token);
    // Gives a new place back (its attendance could not be written).
    void give_back(std::string const& token);
    std::size_t taken() const { return m_by_token.size(); }

private:
    struct Place {
        HubPupil pupil;
        std::string name_key;
        http::FairShare::Place share;
        std::uint64_t last_use = 0;
    };
    std::optional<http::FairShare::Place> place_for(std::string const& address);
    void remove(std::unordered_map<std::string, Place>::iterator);

    http::FairShare m_share;
    std::uint64_t m_uses = 0;
    std::unordered_map<std::string, Place> m_by_token;
    std::unordered_map<std::string, std::string> m_token_by_name;
};

} // namespace hv
