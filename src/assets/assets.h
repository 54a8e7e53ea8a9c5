// The user interface compiled into the program: the table of its
// Brotli-compressed files and the lookup that answers the window's requests.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hv::assets {

// One embedded file, as the build's generated table holds it.
struct AssetEntry {
    std::string_view key; // "/index.html", "/_app/immutable/entry/app.js", ...
    std::span<std::uint8_t const> compressed;
    std::size_t size; // once decompressed
};

// A generated table: constant, sorted by key in byte order.
using AssetTable = std::span<AssetEntry const>;

// The user interface that the program shows (generated at build time).
AssetTable ui_assets();

struct Asset {
    std::string_view key; // the entry that answered
    std::string_view content_type;
    std::string bytes;
};

// The key a request path looks up first: one trailing "/" removed,
// percent-decoded, the leading "/" dropped, the empty path taken as
// "index.html", then split at "/" and "\" and joined behind a leading "/".
// "." and ".." stay as they are.
std::string asset_key(std::string_view request_path);

// The file that answers a request path: the key itself, else the key with
// ".html", with "/index.html", else "/index.html". None when nothing matches
// (a table without an entry document); an error when the stored value does
// not decompress.
Result<std::optional<Asset>> resolve_asset(AssetTable table, std::string_view request_path);

// The decompressed bytes of the entry with exactly this key; an error when
// there is none (a file the build did not embed) or it does not decompress.
Result<std::string> embedded_file(AssetTable table, std::string_view key);

// The media type that a key's extension names; "application/octet-stream"
// for one that it does not know.
std::string_view content_type_of(std::string_view key);

Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed, std::size_t size);

} // namespace hv::assets
