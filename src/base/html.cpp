// Escaping of values that pages put into HTML.
#include "base/html.h"

namespace hv {

// Builds the result in one pass over the input, so an ampersand it has written is never escaped
// again; the two public functions differ only in the flag that sends an apostrophe to its
// reference or on to the default.
static std::string escaped(std::string_view text, bool apostrophe)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'':
            if (apostrophe) {
                out += "&#39;";
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
    return out;
}

std::string escape_html(std::string_view text) { return escaped(text, false); }

std::string escape_html_and_apostrophe(std::string_view text) { return escaped(text, true); }

} // namespace hv
