// The sync token that both installations of a push or pull must hold.
#include "features/backup/sync_token.h"

#include "app/setting_keys.h"
#include "base/text.h"
#include "base/uuid.h"
#include "db/database.h"

#include <algorithm>

namespace hv {

static constexpr std::size_t min_sync_token_bytes = 6;

// 12 hex digits from the random part of a UUID version 4: 48 random bits.
static std::string generate_sync_token()
{
    auto uuid = new_uuid();
    std::erase(uuid, '-');
    return uuid.substr(0, 12);
}

Result<std::string> get_or_create_sync_token(db::Connection& conn)
{
    // A failed read is the database's failure: a fresh token made then
    // would replace the one the peers know.
    HV_TRY(auto row, conn.query_row("SELECT value FROM settings WHERE key = 'sync_token'"));
    if (row) {
        auto stored = row->text(0);
        if (!stored.empty())
            return stored;
    }
    auto token = generate_sync_token();
    HV_CHECK(conn.execute("INSERT INTO settings (key, value) VALUES ('sync_token', ?1)\n"
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        { token }));
    return token;
}

// Only bytes that a header carries unchanged: no spaces (a header value loses
// its outer ones), no control bytes, nothing beyond ASCII.
static bool is_visible_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x21 && byte <= 0x7e;
    });
}

Result<Done> check_sync_token(std::string_view token)
{
    if (token.size() < min_sync_token_bytes)
        return Error { "Sync token must be at least 6 characters", ErrorKind::refused };
    if (!is_visible_ascii(token))
        return Error { "Sync token must be visible ASCII characters", ErrorKind::refused };
    return Done {};
}

Result<std::optional<std::string>> chosen_sync_token(std::string_view entry)
{
    auto trimmed = std::string(trim(entry));
    if (trimmed == secret_mask)
        return std::optional<std::string> {};
    HV_CHECK(check_sync_token(trimmed));
    return std::optional<std::string>(std::move(trimmed));
}

} // namespace hv
