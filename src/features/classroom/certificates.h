// Certificates of completion: one per course and user, each answered with
// its page, which is built anew every time and never stored.
#pragma once

#include "base/result.h"

#include <string>
#include <string_view>

namespace hv::json {
class Writer;
}

namespace hv {

struct Certificate {
    std::string id;
    std::string course_id;
    std::string course_title;
    std::string student_id;
    std::string student_name;
    std::string issued_at;
    std::string html;
};
void write_json(json::Writer&, Certificate const&);

// The self-contained page: eight lines joined by line feeds, none after the
// last. Every value is HTML-escaped, the issue time too: a stored row may
// come from an imported backup.
std::string certificate_html(std::string_view student_name, std::string_view course_title,
    std::string_view issued_at);

class CommandTable;
void register_certificate_commands(CommandTable&);

} // namespace hv
