// Phone numbers for messaging: the digits of a typed number, the
// international digit form that the Cloud API and the chat links take, and
// whether two numbers from different sources belong to the same person.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::db {
class Connection;
}

namespace hv {

// The ASCII digits of the text, in order; every other character (other
// scripts' digits too) dropped.
std::string digits_only(std::string_view text);

// The number in international digit form, without a plus sign:
// - fewer than 7 digits: none;
// - 7 to 9 digits: the digits alone (a short local number);
// - 10 or more: the digits alone when the number starts (after white space)
//   with "+" or the country code is "0", else the country code and the
//   digits joined. A trunk prefix is kept: "0123456789" under "44" gives
//   "440123456789".
std::optional<std::string> normalize_phone(std::string_view phone, std::string_view country_code);

// The last ten digits (all of them when fewer): the same for a national
// number written with or without its country code.
std::string phone_match_key(std::string_view phone);
// Equal, non-empty match keys.
bool phones_match(std::string_view a, std::string_view b);

// The stored default country code (`whatsapp_country_code`, used as stored),
// "1" when absent or unreadable. The caller holds the Database lock.
std::string load_country_code(db::Connection&);

} // namespace hv
