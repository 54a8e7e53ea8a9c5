// Pages kept as files: a template's "{{name}}" slots filled with values,
// text escaped for HTML and markup placed as it is.
#pragma once

#include "base/result.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace hv::assets {

// Markup that may go into a page as it is: a filled template, or a fixed
// part of one read from the embedded files.
struct Html {
    std::string markup;
};

// One slot's value. Text is escaped; markup is not.
struct TemplateValue {
    std::string_view name;
    std::string_view value;
    bool is_markup = false;
};

inline TemplateValue text(std::string_view name, std::string_view value) { return { name, value, false }; }
inline TemplateValue markup(std::string_view name, Html const& html) { return { name, html.markup, true }; }

// Every "{{name}}" of `page` replaced by the value of that name; the rest
// copied byte for byte. A slot without a value or a "{{" left open is an
// error, so that a page never goes out with a slot showing.
Result<Html> fill_template(std::string_view page, std::initializer_list<TemplateValue> values);

} // namespace hv::assets
