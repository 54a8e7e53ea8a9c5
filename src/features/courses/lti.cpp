// LTI tools and their launch links.
#include "features/courses/lti.h"

#include "app/access.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "app/desktop_core.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/url.h"
#include "base/uuid.h"
#include "features/courses/records.h"
#include "json/json.h"

namespace hv {

void write_json(json::Writer& w, LtiToolRow const& t)
{
    w.begin_object();
    json::field(w, "id", t.id);
    json::field(w, "name", t.name);
    json::field(w, "launch_url", t.launch_url);
    json::field(w, "consumer_key", t.consumer_key);
    json::field(w, "created_at", t.created_at);
    w.end_object();
}

std::string lti_url_encode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_';
        if (unreserved) {
            out += c;
            continue;
        }
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

// The launch address is handed to a browser as it is: no script or file
// scheme, and no blank or control byte that would end or change it.
static constexpr char const* bad_launch_url = "Launch URL must be an http:// or https:// address";

// A tool belongs to the school it was made in. One without a school came in
// a backup written before tools had one, when the list was the whole
// installation's: it stays everybody's.
static constexpr char const* tool_in_school = "(school_id = ?1 OR school_id IS NULL)";

Result<std::vector<LtiToolRow>> list_lti_tools(db::Connection& conn, Caller const& caller)
{
    HV_TRY(auto rows, conn.query(std::string("SELECT id, name, launch_url, consumer_key, created_at FROM lti_tools WHERE ")
                              + tool_in_school + " ORDER BY name",
                          { caller.school_id }));
    std::vector<LtiToolRow> tools;
    tools.reserve(rows.size());
    for (auto const& r : rows)
        tools.push_back({ r.text(0), r.text(1), r.text(2), r.text(3), r.text(4) });
    return tools;
}

Result<LtiToolRow> create_lti_tool(db::Connection& conn, Caller const& caller, CreateLtiToolInput const& input)
{
    LtiToolRow tool { new_uuid(), std::string(trim(input.name)), std::string(trim(input.launch_url)),
        std::string(trim(input.consumer_key)), now_rfc3339() };
    if (!is_web_address(tool.launch_url, WebAddressBytes::printable))
        return Error { bad_launch_url, ErrorKind::refused };
    std::string secret(trim(input.shared_secret));
    HV_CHECK(conn.execute("INSERT INTO lti_tools (id, name, launch_url, consumer_key, shared_secret, created_at, "
                          "school_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        { tool.id, tool.name, tool.launch_url, tool.consumer_key, secret, tool.created_at, caller.school_id }));
    return tool;
}

Result<Done> delete_lti_tool(db::Connection& conn, Caller const& caller, std::string const& id)
{
    // Another school's tool stays, and the answer is the same as for none.
    HV_CHECK(conn.execute(std::string("DELETE FROM lti_tools WHERE id = ?2 AND ") + tool_in_school,
        { caller.school_id, id }));
    return Done {};
}

// The launch address, which may carry a query and a fragment of its own,
// with the launch parameters added to its query.
static std::string launch_link(std::string_view launch_url, std::string const& query)
{
    auto hash = launch_url.find('#');
    auto base = launch_url.substr(0, hash);
    auto fragment = hash == std::string_view::npos ? std::string_view() : launch_url.substr(hash);
    std::string_view separator = "?";
    if (base.find('?') != std::string_view::npos)
        separator = base.ends_with('?') || base.ends_with('&') ? "" : "&";
    std::string link(base);
    link += separator;
    link += query;
    link += fragment;
    return link;
}

Result<std::string> get_lti_launch_url(db::Connection& conn, Caller const& caller, std::string const& tool_id,
    std::string const& course_id)
{
    auto tool = conn.query_row(
        std::string("SELECT launch_url, consumer_key FROM lti_tools WHERE id = ?2 AND ") + tool_in_school,
        { caller.school_id, tool_id });
    if (!tool.ok())
        return tool.failure();
    if (!tool.value())
        return Error { "LTI tool not found", ErrorKind::not_found };
    HV_TRY(auto course, find_course_in_school(conn, caller, course_id));

    // A tool can also arrive by a backup or a peer's copy, unchecked.
    auto launch_url = tool.value()->text(0);
    if (!is_web_address(launch_url, WebAddressBytes::printable))
        return Error { bad_launch_url, ErrorKind::refused };
    auto query = "lti_message_type=basic-lti-launch-request&resource_link_id=" + lti_url_encode(course_id)
        + "&context_title=" + lti_url_encode(course.title)
        + "&oauth_consumer_key=" + lti_url_encode(tool.value()->text(1));
    return launch_link(launch_url, query);
}

// The settings page lists and adds tools; it is for administrators and
// teachers. No page asks for a link yet: the staff rule applies.
static Result<std::vector<LtiToolRow>> list_lti_tools_command(AppState& app)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, list_lti_tools);
}

static Result<LtiToolRow> create_lti_tool_command(AppState& app, CreateLtiToolInput const& input)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, create_lti_tool, input);
}

static Result<Done> delete_lti_tool_command(AppState& app, std::string const& id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, delete_lti_tool, id);
}

static Result<std::string> get_lti_launch_url_command(AppState& app, std::string const& tool_id,
    std::string const& course_id)
{
    return run_desktop_core(app, { Role::admin, Role::teacher }, get_lti_launch_url, tool_id, course_id);
}

void register_lti_commands(CommandTable& t)
{
    t.add("list_lti_tools", list_lti_tools_command);
    t.add("create_lti_tool", create_lti_tool_command, arg<CreateLtiToolInput>("input"));
    t.add("delete_lti_tool", delete_lti_tool_command, arg<std::string>("id"));
    t.add("get_lti_launch_url", get_lti_launch_url_command, arg<std::string>("toolId"), arg<std::string>("courseId"));
}

} // namespace hv
