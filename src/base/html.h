// Escaping of values that pages put into HTML.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// Replaces "&", "<", ">" and the double quote by their character references
// ("&amp;", "&lt;", "&gt;", "&quot;"); every other byte stays as it is. Enough
// for element content and double-quoted attribute values.
std::string escape_html(std::string_view text);
// The same, and the apostrophe as "&#39;": safe in single-quoted attribute
// values too, for markup this code does not see (the page templates).
std::string escape_html_and_apostrophe(std::string_view text);

} // namespace hv
