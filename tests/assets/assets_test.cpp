// The embedded asset tables: the request paths' fallback order, content
// types and decompression, on the test page's table and on the program's own.
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace hv::assets {
// The table is defined elsewhere and linked in, so this declaration has to match that definition.
AssetTable test_page_assets();
}

using namespace hv::assets;

// Reads a page file from the source tree, in binary so that the bytes stay as they are. A file
// that cannot be opened gives an empty string, which shows up as a mismatch with the embedded
// bytes.
static std::string source_file(std::string const& relative)
{
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/programs/desktop/page/" + relative, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

TEST(AssetKey, FollowsTheRequestPath)
{
    struct Case {
        char const* path;
        char const* key;
    };
    // Escapes are decoded, backslashes become slashes, and runs of slashes shrink to one, so
    // "//a///b" gives "/a/b". An incomplete or invalid escape such as "%zz" stays as written, and
    // dot segments are not resolved.
    Case const cases[] = {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/courses/", "/courses" },
        { "/_app/version%2Ejson", "/_app/version.json" },
        { "/a\\b.js", "/a/b.js" },
        { "//a///b", "/a/b" },
        { "/a/../index.html", "/a/../index.html" },
        { "/./x", "/./x" },
        { "/100%", "/100%" },
        { "/%zz", "/%zz" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(asset_key(c.path), c.key);
    }
}

TEST(ResolveAsset, AnswersByTheFallbackOrder)
{
    struct Case {
        char const* why;
        char const* path;
        char const* key;
        char const* content_type;
    };
    // A path may match as it stands, with ".html" added, or with "/index.html" added. What matches
    // in none of these ways gets the entry document, so an unknown path is answered like a route
    // of the client and not as missing.
    Case const cases[] = {
        { "root", "/", "/index.html", "text/html" },
        { "empty path", "", "/index.html", "text/html" },
        { "a route of the client", "/courses", "/index.html", "text/html" },
        { "a route with a trailing slash", "/courses/", "/index.html", "text/html" },
        { "a file", "/app.js", "/app.js", "text/javascript" },
        { "a file in a folder", "/lib/describe.js", "/lib/describe.js", "text/javascript" },
        { "percent-encoded", "/data%2Ejson", "/data.json", "application/json" },
        { "backslash separator", "/lib\\describe.js", "/lib/describe.js", "text/javascript" },
        { "with .html", "/about", "/about.html", "text/html" },
        { "with /index.html", "/guide", "/guide/index.html", "text/html" },
        { "a stylesheet", "/style.css", "/style.css", "text/css" },
        { "dot-dot is not collapsed", "/lib/../app.js", "/index.html", "text/html" },
        { "keys are case-sensitive", "/APP.JS", "/index.html", "text/html" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto found = resolve_asset(test_page_assets(), c.path);
        ASSERT_TRUE(found.ok()) << found.error();
        ASSERT_TRUE(found.value().has_value());
        EXPECT_EQ(found.value()->key, c.key);
        EXPECT_EQ(found.value()->content_type, c.content_type);
        // Comparing with the source file shows that the right entry was chosen and that it
        // decompressed intact. The leading slash is cut off, so "/lib/describe.js" is read as
        // "lib/describe.js".
        EXPECT_EQ(found.value()->bytes, source_file(std::string(found.value()->key).substr(1)));
    }
}

TEST(ResolveAsset, WithoutEntryDocumentFindsNothing)
{
    auto table = test_page_assets();
    // The table is copied without its entry document. "/courses" has no file of its own, so the
    // last fallback is gone too, and the answer is an empty value, not an error.
    std::vector<AssetEntry> without_index;
    for (auto const& entry : table) {
        if (entry.key != "/index.html")
            without_index.push_back(entry);
    }
    auto found = resolve_asset(without_index, "/courses");
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found.value().has_value());
}

TEST(ResolveAsset, ReportsAValueThatDoesNotDecompress)
{
    static constexpr std::uint8_t garbage[] = { 0xff, 0xff, 0xff, 0xff };
    // The key does match, so the error can only come from decompressing the value and not from the
    // lookup.
    AssetEntry const table[] = { { "/index.html", garbage, 10 } };
    auto found = resolve_asset(table, "/");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "embedded asset does not decompress");
}

TEST(ContentType, FollowsTheExtension)
{
    struct Case {
        char const* key;
        char const* type;
    };
    // Only what follows the last dot of the file name counts: the dot in "/dir.d/file" belongs to
    // a folder and gives no type. Case is ignored here, unlike in the lookup of keys. Unknown or
    // absent extensions give application/octet-stream.
    Case const cases[] = {
        { "/index.html", "text/html" },
        { "/_app/immutable/entry/start.Dp_EZV3Z.js", "text/javascript" },
        { "/_app/immutable/assets/0.DIdPLKiN.css", "text/css" },
        { "/_app/version.json", "application/json" },
        { "/favicon.png", "image/png" },
        { "/logo.SVG", "image/svg+xml" },
        { "/font.woff2", "font/woff2" },
        { "/no-extension", "application/octet-stream" },
        { "/dir.d/file", "application/octet-stream" },
        { "/archive.zip", "application/octet-stream" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(content_type_of(c.key), c.type);
    }
}

// The program's own table, whichever interface the build embedded.
TEST(UiAssets, EveryEntryDecompressesAndTheEntryDocumentIsThere)
{
    auto table = ui_assets();
    ASSERT_FALSE(table.empty());
    bool has_index = false;
    // Starts empty, which sorts before any key, so the first entry passes. The strict comparison
    // rules out duplicate keys as well as a wrong order.
    std::string_view previous;
    for (auto const& entry : table) {
        SCOPED_TRACE(std::string(entry.key));
        EXPECT_TRUE(entry.key.starts_with('/'));
        EXPECT_LT(previous, entry.key) << "the table must be sorted for its lookup";
        previous = entry.key;
        // The stored size is handed to the decompressor and then compared with what came out, so
        // an entry with a wrong size is found here.
        auto bytes = brotli_decompress(entry.compressed, entry.size);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(bytes.value().size(), entry.size);
        has_index = has_index || entry.key == "/index.html";
    }
    EXPECT_TRUE(has_index);
}
