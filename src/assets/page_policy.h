// The Content-Security-Policy of a page built into the program, whose
// scripts and styles are all inline: each inline <script> and <style> is
// allowed by the SHA-256 hash of its text, and nothing else runs or styles
// the page, whatever an attacker manages to put into it.
#pragma once

#include <string>
#include <string_view>

namespace hv::assets {

// "default-src 'none'; script-src 'sha256-…'; style-src 'sha256-…'" for the
// inline scripts and styles of `html` (a directive only for the kinds the
// page has), then "; " and `directives`, the page's other sources
// ("img-src 'self'; connect-src 'self'"). A <script> with a src attribute is
// not inline and adds nothing. Computed once per page, where it is built:
// the hashes hold only for the very text that is served.
std::string inline_page_policy(std::string_view html, std::string_view directives);

} // namespace hv::assets
