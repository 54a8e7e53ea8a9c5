// Unpredictable numbers and texts from the system's cryptographic random
// source, for what a guess must not find: PINs and access tokens.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace hv {

// `bytes` random bytes as lower-case hexadecimal (twice as many digits).
Result<std::string> random_hex_token(std::size_t bytes);

// A number from 0 to `bound` - 1, every value equally likely (no modulo
// bias); `bound` must be above 0.
Result<std::uint32_t> random_below(std::uint32_t bound);

} // namespace hv
