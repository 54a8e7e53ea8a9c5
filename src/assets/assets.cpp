// Lookup and decompression of the embedded user-interface files.
#include "assets/assets.h"

#include "base/ascii.h"
#include "base/url.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace hv::assets {

// Turns a request path into a table key, finds the entry by binary search and decompresses it
// afresh for every request. `resolve_asset` walks a list of fallback keys, while `embedded_file`
// accepts one exact key. Both depend on the table being sorted by key in byte order. The bytes
// they return belong to the caller, but an `Asset`'s key still views the table's own text.
std::string asset_key(std::string_view request_path)
{
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    std::string_view rest = path;
    if (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (rest.empty())
        rest = "index.html";
    std::string key;
    std::size_t start = 0;
    // Empty pieces are skipped, so "a//b\c" becomes "/a/b/c". A rest made only of separators
    // leaves the key empty, and `resolve_asset` then reaches "/index.html" through its third
    // candidate.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = rest.size();
        if (end > start) {
            key += '/';
            key += rest.substr(start, end - start);
        }
        start = end + 1;
    }
    return key;
}

static AssetEntry const* find_entry(AssetTable table, std::string_view key)
{
    // The search stops at the first key not less than the wanted one, which may be a greater key
    // or the end, hence both checks below.
    auto it = std::lower_bound(table.begin(), table.end(), key,
        [](AssetEntry const& entry, std::string_view k) { return entry.key < k; });
    if (it == table.end() || it->key != key)
        return nullptr;
    return &*it;
}

Result<std::optional<Asset>> resolve_asset(AssetTable table, std::string_view request_path)
{
    auto key = asset_key(request_path);
    // "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html". Because of
    // the last one, an unknown path gets the entry document rather than nothing.
    std::array<std::string, 4> const candidates { key, key + ".html", key + "/index.html", "/index.html" };
    for (auto const& candidate : candidates) {
        auto const* entry = find_entry(table, candidate);
        if (!entry)
            continue;
        // A match that does not decompress ends the lookup with its error; later candidates are
        // not tried. The media type comes from the entry's key, so a fallback page is labelled as
        // HTML whatever the request's extension.
        HV_TRY(auto bytes, brotli_decompress(entry->compressed, entry->size));
        return std::optional<Asset>(Asset { entry->key, content_type_of(entry->key), std::move(bytes) });
    }
    return std::optional<Asset> {};
}

Result<std::string> embedded_file(AssetTable table, std::string_view key)
{
    auto const* entry = find_entry(table, key);
    if (!entry)
        return Error { "not an embedded file: " + std::string(key), ErrorKind::not_found };
    return brotli_decompress(entry->compressed, entry->size);
}

std::string_view content_type_of(std::string_view key)
{
    struct Type {
        std::string_view extension;
        std::string_view media_type;
    };
    static constexpr Type types[] = {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "map", "application/json" },
        { "webmanifest", "application/manifest+json" },
        { "png", "image/png" },
        { "svg", "image/svg+xml" },
        { "ico", "image/x-icon" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "woff2", "font/woff2" },
        { "woff", "font/woff" },
        { "ttf", "font/ttf" },
        { "txt", "text/plain" },
        { "wasm", "application/wasm" },
    };
    auto slash = key.rfind('/');
    auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has its dot at 3 and its
    // slash at 5, so it has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    auto extension = key.substr(dot + 1);
    for (auto const& type : types) {
        if (ascii_iequals(type.extension, extension))
            return type.media_type;
    }
    return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed, std::size_t size)
{
    std::string out(size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t decoded = size;
    auto status = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
        reinterpret_cast<std::uint8_t*>(out.data()));
    // A stream longer than `size` fails for lack of room, but a shorter one still succeeds, so the
    // count is compared too.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != size)
        return Error { "embedded asset does not decompress", ErrorKind::internal };
    return out;
}

} // namespace hv::assets
