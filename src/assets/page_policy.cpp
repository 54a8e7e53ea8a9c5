// The hash-based policy of the pages built into the program.
#include "assets/page_policy.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace hv::assets {

namespace {

// "'sha256-<base64 of the digest of text>'", as a policy names a source.
std::string hash_source(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char const*>(encoded), static_cast<std::size_t>(written)) + "'";
}

// The hash sources of every inline element `tag` of `html`: the text
// between its opening tag and "</tag", byte for byte as the browser reads it.
std::vector<std::string> inline_hashes(std::string_view html, std::string_view tag)
{
    std::vector<std::string> hashes;
    std::string const open = "<" + std::string(tag);
    std::string const close = "</" + std::string(tag);
    for (auto at = html.find(open); at != std::string_view::npos; at = html.find(open, at + 1)) {
        auto after = at + open.size();
        if (after >= html.size() || (html[after] != '>' && html[after] != ' ' && html[after] != '\n'))
            continue;
        auto head_end = html.find('>', after);
        if (head_end == std::string_view::npos)
            break;
        auto head = html.substr(after, head_end - after);
        auto end = html.find(close, head_end + 1);
        if (end == std::string_view::npos)
            break;
        if (head.find("src=") == std::string_view::npos) {
            auto source = hash_source(html.substr(head_end + 1, end - head_end - 1));
            if (std::find(hashes.begin(), hashes.end(), source) == hashes.end())
                hashes.push_back(std::move(source));
        }
        at = end;
    }
    return hashes;
}

} // namespace

std::string inline_page_policy(std::string_view html, std::string_view directives)
{
    std::string policy = "default-src 'none'";
    for (auto [tag, directive] : { std::pair { "script", "script-src" }, std::pair { "style", "style-src" } }) {
        auto hashes = inline_hashes(html, tag);
        if (hashes.empty())
            continue;
        policy += "; ";
        policy += directive;
        for (auto const& hash : hashes)
            policy += " " + hash;
    }
    if (!directives.empty())
        policy += "; " + std::string(directives);
    return policy;
}

} // namespace hv::assets
