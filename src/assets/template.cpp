// Filling the slots of the pages kept as files.
#include "assets/template.h"

#include "base/html.h"

#include <algorithm>

namespace hv::assets {

// Consumes `page` from the front, one slot per round: the text before the slot is copied, its
// value added, and everything through the closing braces cut off. Inserted values are not scanned
// again, so a "{{" inside one is left alone.
Result<Html> fill_template(std::string_view page, std::initializer_list<TemplateValue> values)
{
    Html out;
    out.markup.reserve(page.size());
    for (;;) {
        auto open = page.find("{{");
        if (open == std::string_view::npos)
            break;
        auto close = page.find("}}", open + 2);
        if (close == std::string_view::npos)
            return Error { "template slot left open", ErrorKind::refused };
        // The name is taken exactly, spaces included: "{{ title }}" does not match "title".
        auto name = page.substr(open + 2, close - open - 2);
        auto value = std::find_if(values.begin(), values.end(), [&](TemplateValue const& v) { return v.name == name; });
        if (value == values.end())
            return Error { "template slot without a value: " + std::string(name), ErrorKind::refused };
        out.markup.append(page.substr(0, open));
        out.markup += value->is_markup ? std::string(value->value) : escape_html_and_apostrophe(value->value);
        page.remove_prefix(close + 2);
    }
    out.markup.append(page);
    return out;
}

} // namespace hv::assets
