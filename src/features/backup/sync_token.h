// The sync token: the shared secret of two installations that push and pull
// each other's data, kept in the setting `sync_token`.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hv::db {
class Connection;
}

namespace hv {

inline constexpr std::uint16_t sync_port = 8766;
inline constexpr char const* sync_token_key = "sync_token";

// The stored token, or a new one (12 lower-case hex digits) stored first when
// there is none or it is empty. The caller holds the Database lock.
Result<std::string> get_or_create_sync_token(db::Connection&);

// A token a user may choose: at least 6 bytes ("Sync token must be at least
// 6 characters"), each visible ASCII ("Sync token must be visible ASCII
// characters"), since a header carries it.
Result<Done> check_sync_token(std::string_view token);

// What a user's entry of the token stores: the entry trimmed and checked by
// `check_sync_token`; none for the settings page's mask, which keeps the
// stored token. Every command that stores a chosen token goes through this.
Result<std::optional<std::string>> chosen_sync_token(std::string_view entry);

} // namespace hv
