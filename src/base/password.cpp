// Passwords through libxcrypt's bcrypt.
#include "base/password.h"

#include <crypt.h>

#include <array>
#include <cstring>

namespace hv {


Result<Done> check_password_length(std::string_view password)
{
    if (password.size() < 6)
        return Error { "Password must be at least 6 characters", ErrorKind::refused };
    return Done {};
}

Result<std::string> hash_password(std::string_view password)
{
    std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> salt {};
    if (!crypt_gensalt_rn("$2b$", 12, nullptr, 0, salt.data(), static_cast<int>(salt.size())))
        return Error { "failed to generate a password salt", ErrorKind::internal };
    // bcrypt reads at most 72 bytes; cutting here also keeps a NUL inside a
    // longer password from mattering differently than it would to bcrypt.
    std::string key(password.substr(0, 72));
    crypt_data data {};
    char* out = crypt_rn(key.c_str(), salt.data(), &data, sizeof data);
    if (!out || out[0] == '*')
        return Error { "failed to hash the password", ErrorKind::internal };
    return std::string(out);
}

bool verify_password(std::string_view password, std::string const& stored_hash)
{
    if (stored_hash.size() != 60 || stored_hash.rfind("$2", 0) != 0)
        return false;
    std::string key(password.substr(0, 72));
    crypt_data data {};
    char* out = crypt_rn(key.c_str(), stored_hash.c_str(), &data, sizeof data);
    if (!out || out[0] == '*')
        return false;
    // Compare without stopping at the first difference.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < stored_hash.size(); ++i)
        diff |= static_cast<unsigned char>(out[i] ^ stored_hash[i]);
    return diff == 0 && std::strlen(out) == stored_hash.size();
}

} // namespace hv
