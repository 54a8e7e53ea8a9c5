// Passwords: the rule every one keeps, and bcrypt.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace hv {

// The one rule every password keeps, wherever it comes from: at least 6
// bytes ("Password must be at least 6 characters").
Result<Done> check_password_length(std::string_view password);

// bcrypt version 2b, cost 12. Only the first 72 bytes of a password count.
// Slow by design (a quarter of a second): never call it holding a lock.
Result<std::string> hash_password(std::string_view password);
// False for a wrong password and for a stored value that is not bcrypt text.
bool verify_password(std::string_view password, std::string const& stored_hash);

} // namespace hv
