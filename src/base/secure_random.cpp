// The cryptographic random source and the comparison of secrets, through
// OpenSSL.
#include "base/secure_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <limits>
#include <vector>

namespace hv {

static Result<Done> fill_random(unsigned char* out, std::size_t size)
{
    if (size > std::size_t(std::numeric_limits<int>::max()) || RAND_bytes(out, int(size)) != 1)
        return Error { "The system's random source failed", ErrorKind::internal };
    return Done {};
}

Result<std::string> random_hex_token(std::size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    HV_CHECK(fill_random(raw.data(), raw.size()));
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (auto b : raw) {
        text += digits[b >> 4];
        text += digits[b & 0xf];
    }
    return text;
}

Result<std::uint32_t> random_below(std::uint32_t bound)
{
    if (bound == 0)
        return Error { "random_below needs a bound above 0", ErrorKind::internal };
    // The largest multiple of `bound` that 32 bits hold; draws at or above
    // it are drawn again, so every remainder is equally likely.
    std::uint64_t const span = std::uint64_t(1) << 32;
    std::uint64_t const limit = span - span % bound;
    for (;;) {
        unsigned char raw[4];
        HV_CHECK(fill_random(raw, sizeof raw));
        std::uint64_t value = (std::uint64_t(raw[0]) << 24) | (std::uint64_t(raw[1]) << 16)
            | (std::uint64_t(raw[2]) << 8) | raw[3];
        if (value < limit)
            return std::uint32_t(value % bound);
    }
}

bool secrets_equal(std::string_view presented, std::string_view secret)
{
    return presented.size() == secret.size() && CRYPTO_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

} // namespace hv
