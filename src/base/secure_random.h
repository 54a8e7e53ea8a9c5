// Unpredictable numbers and texts from the system's cryptographic random
// source, for what a guess must not find (PINs and access tokens), and the
// comparison of a guess with such a secret.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hv {

// `bytes` random bytes as lower-case hexadecimal (twice as many digits).
Result<std::string> random_hex_token(std::size_t bytes);

// A number from 0 to `bound` - 1, every value equally likely (no modulo
// bias); `bound` must be above 0.
Result<std::uint32_t> random_below(std::uint32_t bound);

// Whether `presented` is exactly `secret`: the same length and the same
// bytes, compared in constant time, so that how long the answer takes tells
// nothing about how much of a guess was right (only its length counts).
bool secrets_equal(std::string_view presented, std::string_view secret);

} // namespace hv
