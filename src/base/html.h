// Escaping of values that pages put into HTML.
#pragma once

#include <string>
#include <string_view>

namespace hv {

// Replaces "&", "<", ">" and the double quote by their character references
// ("&amp;", "&lt;", "&gt;", "&quot;"); every other byte stays as it is. Enough
// for element content and double-quoted attribute values.
std::string escape_html(std::string_view text);

} // namespace hv
