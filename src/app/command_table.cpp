// Matching of command names, the table of arms and the dispatcher.
#include "app/command_table.h"

#include "app/caller.h"

#include <algorithm>
#include <cstdint>
#include <exception>

namespace hv {

namespace {

constexpr std::size_t longest_name = 38;

// Every name's position, grouped by length, so a lookup compares only the
// names of its own length.
struct NamesByLength {
    std::array<std::uint8_t, command_names.size()> order {};
    // Names of length L are order[start[L]] to order[start[L + 1] - 1].
    std::array<std::uint8_t, longest_name + 2> start {};
};

constexpr NamesByLength names_by_length = [] {
    NamesByLength table;
    std::size_t next = 0;
    for (std::size_t length = 0; length <= longest_name; ++length) {
        table.start[length] = static_cast<std::uint8_t>(next);
        for (std::size_t i = 0; i < command_names.size(); ++i) {
            if (command_names[i].size() == length)
                table.order[next++] = static_cast<std::uint8_t>(i);
        }
    }
    table.start[longest_name + 1] = static_cast<std::uint8_t>(next);
    return table;
}();

constexpr bool names_are_sound()
{
    for (std::size_t i = 0; i < command_names.size(); ++i) {
        auto length = command_names[i].size();
        if (length < 5 || length > longest_name || (length >= 7 && length <= 9))
            return false;
        for (std::size_t j = i + 1; j < command_names.size(); ++j) {
            if (command_names[i] == command_names[j])
                return false;
        }
    }
    return names_by_length.start[longest_name + 1] == command_names.size();
}
static_assert(names_are_sound(), "command names are unique, 5 to 38 characters, none of 7 to 9");

// What an account that belongs to no school may still do: its session, its
// own password, reading the interface's look and language, the help page
// and the table of who changes which setting. The two tenancy commands
// answer that account themselves. Every other command works for a school,
// or for every school at once (the preferences, the school's name among
// them, are the whole installation's), and is refused to it.
constexpr std::array<std::string_view, 9> open_without_school { "login", "logout", "get_session", "get_tenancy_context",
    "set_active_school", "set_user_password", "get_ui_preferences", "get_help_info", "list_setting_keys" };

constexpr bool open_without_school_are_commands()
{
    for (auto name : open_without_school) {
        if (std::find(command_names.begin(), command_names.end(), name) == command_names.end())
            return false;
    }
    return true;
}
static_assert(open_without_school_are_commands(), "the commands open to an account in no school are commands");

bool needs_a_school(std::string_view name)
{
    return std::find(open_without_school.begin(), open_without_school.end(), name) == open_without_school.end();
}

} // namespace

std::optional<std::size_t> command_id(std::string_view name)
{
    if (name.size() > longest_name)
        return std::nullopt;
    for (std::size_t k = names_by_length.start[name.size()]; k < names_by_length.start[name.size() + 1]; ++k) {
        std::size_t id = names_by_length.order[k];
        if (command_names[id] == name)
            return id;
    }
    return std::nullopt;
}

void CommandTable::add_arm(std::string_view name, Arm arm, CommandSignature signature)
{
    auto id = command_id(name);
    if (!id) {
        m_faults.push_back("not a command name: " + std::string(name));
        return;
    }
    if (m_arms[*id]) {
        m_faults.push_back("wired twice: " + std::string(name));
        return;
    }
    m_arms[*id] = std::move(arm);
    m_signatures[*id] = std::move(signature);
}

Result<Done> CommandTable::invoke_into(std::string& reply, AppState& state, AppHandle const& app, std::string_view name,
    CallArgs const& args) const
{
    auto id = command_id(name);
    if (!id || !m_arms[*id])
        return Error { "Command " + std::string(name) + " not found", ErrorKind::not_found };
    auto const framing = reply.size();
    auto refuse = [&](Error error) -> Result<Done> {
        reply.resize(std::min(reply.size(), framing));
        return error;
    };
    // One failing call must not end the program: the page gets the text,
    // and a lock held by the body is poisoned by its guard on the way out.
    try {
        // A session whose account changed since its sign-in (a new password,
        // given by any program on the data directory) ends before the call.
        if (auto current = end_outdated_session(state); !current.ok())
            return refuse(std::move(current).take_error());
        if (needs_a_school(command_names[*id])) {
            if (auto in_school = check_caller_is_in_a_school(state); !in_school.ok())
                return refuse(std::move(in_school).take_error());
        }
        auto answered = m_arms[*id](CommandCall { state, app, command_names[*id], args }, reply);
        if (!answered.ok())
            return refuse(std::move(answered).take_error());
        return Done {};
    } catch (std::exception const& e) {
        return refuse(Error { e.what(), ErrorKind::internal });
    } catch (...) {
        return refuse(Error { "Command " + std::string(name) + " failed", ErrorKind::internal });
    }
}

Result<std::string> CommandTable::invoke(AppState& state, AppHandle const& app, std::string_view name,
    json::Value const& args) const
{
    std::string reply;
    HV_CHECK(invoke_into(reply, state, app, name, args));
    return reply;
}

std::vector<std::string_view> CommandTable::wired_names() const
{
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < m_arms.size(); ++i) {
        if (m_arms[i])
            names.push_back(command_names[i]);
    }
    return names;
}

CommandSignature const* CommandTable::signature(std::string_view name) const
{
    auto id = command_id(name);
    if (!id || !m_arms[*id])
        return nullptr;
    return &m_signatures[*id];
}

CommandTable const& command_table()
{
    static CommandTable const table = [] {
        CommandTable t;
        register_all_commands(t);
        return t;
    }();
    return table;
}

Result<Done> invoke_command_into(std::string& reply, AppState& state, AppHandle const& app, std::string_view name,
    CallArgs const& args)
{
    return command_table().invoke_into(reply, state, app, name, args);
}

Result<std::string> invoke_command(AppState& state, AppHandle const& app, std::string_view name,
    json::Value const& args)
{
    return command_table().invoke(state, app, name, args);
}

Result<std::string> invoke_command(AppState& state, std::string_view name, json::Value const& args)
{
    return invoke_command(state, desktop_app_handle(), name, args);
}

} // namespace hv
