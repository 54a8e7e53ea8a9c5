// External learning tools (LTI) of each school and their launch links.
#pragma once

#include "app/caller.h"
#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct CreateLtiToolInput;

// A stored tool as answered; the shared secret stays in the table.
struct LtiToolRow {
    std::string id;
    std::string name;
    std::string launch_url;
    std::string consumer_key;
    std::string created_at;
};
void write_json(json::Writer&, LtiToolRow const&);

// RFC 3986 percent-encoding of every byte except ASCII letters, digits,
// "-", "." and "_": a space is %20, "~" is %7E, "é" is %C3%A9.
std::string lti_url_encode(std::string_view text);

// The cores of every face; the caller holds the Database lock and has
// checked the role (administrators and teachers). They see the tools of the
// caller's school; another school's tool or course is answered as a missing
// one is.
//
// Tools come in byte order of their names.
Result<std::vector<LtiToolRow>> list_lti_tools(db::Connection&, Caller const&);
// Stores the four fields trimmed. "Launch URL must be an http:// or https://
// address" for any other launch address.
Result<LtiToolRow> create_lti_tool(db::Connection&, Caller const&, CreateLtiToolInput const&);
// An id that no tool has is no error.
Result<Done> delete_lti_tool(db::Connection&, Caller const&, std::string const& id);
// The tool's launch address with the basic launch request's parameters, each
// value percent-encoded. "LTI tool not found", then "Course not found".
Result<std::string> get_lti_launch_url(db::Connection&, Caller const&, std::string const& tool_id,
    std::string const& course_id);

class CommandTable;
void register_lti_commands(CommandTable&);

} // namespace hv
