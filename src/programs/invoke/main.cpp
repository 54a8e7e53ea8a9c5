// halvorn-invoke DATA_DIR: drives the command interface from standard input.
// Each line holds one call, {"cmd": name, "args": {...}}; each call answers
// one line, {"ok": <reply>} or {"error": "<message>"}. All calls of a run
// share one state (one session), over DATA_DIR/halvorn.db.
#include "db/database.h"
#include "json/json.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/command_table.h"
#include "base/paths.h"
#include "base/primitives.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string error_line(std::string const& message)
{
    hv::json::Writer w;
    w.begin_object().key("error").string(message).end_object();
    return w.take();
}

std::string answer(hv::AppState& app, hv::AppHandle const& handle, std::string const& line)
{
    auto call = hv::json::parse(line);
    if (!call.ok())
        return error_line(call.error());
    auto const& value = call.value();
    auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string())
        return error_line("A call is a JSON object with \"cmd\" (text) and \"args\"");
    static hv::json::Value const no_args = hv::json::Value::object();
    auto args = value.find("args");
    auto reply = hv::invoke_command(app, handle, cmd->get_ref<std::string const&>(), args == value.end() ? no_args : *args);
    if (!reply.ok())
        return error_line(reply.error());
    return "{\"ok\":" + reply.value() + "}";
}

char const usage[] = "usage: halvorn-invoke DATA_DIR\n"
                     "Runs the calls on standard input, one JSON object a line ({\"cmd\": name, \"args\": {...}}),\n"
                     "against DATA_DIR/halvorn.db (made when missing), and answers each with one line,\n"
                     "{\"ok\": reply} or {\"error\": \"message\"}. A directory whose name begins with '-' is\n"
                     "given as ./-name.\n";

} // namespace

int main(int argc, char** argv)
{
    // An option is never taken for a directory: `--help` would otherwise
    // leave a data directory of that name behind.
    std::string dir = argc == 2 ? argv[1] : "";
    if (dir == "--help" || dir == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || dir.empty() || dir.front() == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    if (auto made = hv::create_data_directory(dir); !made.ok()) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        return 1;
    }
    auto connection = hv::open_database(dir + "/halvorn.db");
    if (!connection.ok()) {
        std::fprintf(stderr, "%s\n", connection.error().c_str());
        return 1;
    }
    hv::AppState app(hv::Database(std::move(connection).value()));
    hv::AppHandle const handle { dir };

    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (hv::trim(line).empty())
            continue;
        std::cout << answer(app, handle, line) << '\n' << std::flush;
    }
    return 0;
}
