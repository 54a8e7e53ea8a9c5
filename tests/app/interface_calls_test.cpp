// The interface's calls against the command table: each call of `api` in
// ui/src/lib/api.ts names a wired command, sends exactly the keys that the
// command's arm reads, each with a type its reader takes, and reads the
// answer as the record the command writes. A key renamed, a record swapped
// or an answer changed on one side only fails here.
#include "app/command_table.h"

#include "fixtures/interface_types.h"
#include "fixtures/test_app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures = hv::fixtures;
using json = nlohmann::json;
using Kind = hv::ValueShape::Kind;

namespace {

std::string trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \n");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \n") - first + 1));
}

bool is_name(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The place just past the bracket (or quote) that closes the one at `open`,
// passing over nested brackets and quoted texts; npos when it is not closed.
std::size_t past_closing(std::string_view text, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = text.find(c, i + 1);
            if (i == std::string_view::npos || depth == 0)
                return i == std::string_view::npos ? i : i + 1;
        } else if (c == '(' || c == '{' || c == '[' || c == '<') {
            ++depth;
        } else if ((c == ')' || c == '}' || c == ']' || (c == '>' && text[i - 1] != '=')) && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The parts of a bracketed list (without its brackets) split at its own
// commas, trimmed, the empty part after a trailing comma left out.
std::vector<std::string> top_level_parts(std::string_view inside)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= inside.size(); ++i) {
        if (i < inside.size() && std::string_view("({[<'\"`").find(inside[i]) != std::string_view::npos) {
            auto const end = past_closing(inside, i);
            if (end == std::string_view::npos)
                break;
            i = end - 1;
            continue;
        }
        if (i == inside.size() || inside[i] == ',') {
            auto part = trimmed(inside.substr(start, i - start));
            if (!part.empty())
                parts.push_back(part);
            start = i + 1;
        }
    }
    return parts;
}

std::string leading_name(std::string_view text)
{
    return std::string(text.substr(0, std::find_if_not(text.begin(), text.end(), is_name) - text.begin()));
}

// One call of `api`, as the interface makes it.
struct Call {
    std::string method;  // as the pages call it: `listCourses`
    std::string command; // `list_courses`
    // Each key of the argument object, with the TypeScript type of what it sends.
    std::map<std::string, std::string> sent;
    std::string answer; // the type the interface reads the answer as
    std::string fault;  // what could not be read of it
};

// The type of a value sent for a key: a parameter (`courseId`), a parameter
// or null (`courseId ?? null`), or an object literal that says which record
// it is (`{ ... } satisfies SaveGradeInput`).
std::optional<std::string> sent_type(std::string const& value, std::map<std::string, std::string> const& parameters)
{
    auto const satisfies = value.rfind(" satisfies ");
    if (value.starts_with("{"))
        return satisfies == std::string::npos ? std::nullopt : std::optional(trimmed(value.substr(satisfies + 11)));
    auto parameter = parameters.find(leading_name(value));
    if (parameter == parameters.end())
        return std::nullopt;
    auto type = parameter->second;
    if (value.ends_with("?? null") && !type.ends_with(" | null"))
        type += " | null";
    return type;
}

// Every `name: (parameters) => invokeCommand<Answer>('command', { ... })`
// of the `api` object.
std::vector<Call> interface_calls()
{
    auto const source = fixtures::source_file("ui/src/lib/api.ts");
    std::string_view text(source);
    auto at = text.find("export const api = {");
    if (at == std::string_view::npos)
        return {};
    std::vector<Call> calls;
    std::string_view const invoke = "invokeCommand<";
    while ((at = text.find(invoke, at)) != std::string_view::npos) {
        Call call;
        // Back to the method's head: `  name: (` at the start of its line.
        auto const arrow = text.rfind(") =>", at);
        auto const head = text.rfind("\n  ", arrow) + 3;
        call.method = leading_name(text.substr(head));
        auto const open = text.find('(', head);
        std::map<std::string, std::string> parameters;
        for (auto const& parameter : top_level_parts(text.substr(open + 1, arrow - open - 1))) {
            auto const colon = parameter.find(':');
            auto const deflt = parameter.find(" = ");
            parameters[leading_name(parameter)] = trimmed(parameter.substr(colon + 1,
                (deflt == std::string::npos ? parameter.size() : deflt) - colon - 1));
        }
        auto const type_open = at + invoke.size() - 1;
        auto const type_end = past_closing(text, type_open);
        call.answer = trimmed(text.substr(type_open + 1, type_end - type_open - 2));
        auto const name_open = text.find('\'', type_end);
        auto const name_end = text.find('\'', name_open + 1);
        call.command = std::string(text.substr(name_open + 1, name_end - name_open - 1));
        auto rest = text.substr(name_end + 1);
        rest.remove_prefix(rest.find_first_not_of(" \n"));
        if (rest.starts_with(",")) {
            rest.remove_prefix(rest.find('{'));
            auto const args_end = past_closing(rest, 0);
            for (auto const& entry : top_level_parts(rest.substr(1, args_end - 2))) {
                auto const key = leading_name(entry);
                auto const colon = entry.find(':');
                auto const value = colon == std::string::npos ? key : trimmed(entry.substr(colon + 1));
                auto type = key.empty() ? std::nullopt : sent_type(value, parameters);
                if (!type) {
                    call.fault = "cannot tell what this sends: " + entry;
                    continue;
                }
                call.sent[key] = *type;
            }
        }
        calls.push_back(std::move(call));
        at = type_end;
    }
    return calls;
}

std::string kind_name(Kind kind)
{
    switch (kind) {
    case Kind::null: return "null";
    case Kind::text: return "a text";
    case Kind::number: return "a number";
    case Kind::boolean: return "a boolean";
    case Kind::list: return "a list";
    case Kind::optional: return "a value or null";
    case Kind::record: return "a record";
    case Kind::any: return "any value";
    case Kind::written: return "what the body writes";
    }
    return "?";
}

// A record with a writer of its own may write a plain value (a CSV text
// as a JSON string): its kind is what it writes.
Kind written_kind(hv::ValueShape const& core)
{
    if (core.kind != Kind::record || !core.default_json)
        return core.kind;
    auto const written = json::parse(core.default_json());
    if (written.is_string())
        return Kind::text;
    if (written.is_number())
        return Kind::number;
    if (written.is_boolean())
        return Kind::boolean;
    return written.is_null() ? Kind::null : Kind::record;
}

enum class Side { sent, answered };

// A TypeScript type against the shape the core reads (what the interface
// sends) or writes (what it answers). The interface may send a value where
// the core would take null as well, and may expect null where the core
// never answers it; the other way round, and every other difference of
// kind, key or record, fails.
void expect_agrees(fixtures::InterfaceTypes const& types, std::string const& type, hv::ValueShape const& core, Side side)
{
    SCOPED_TRACE(type);
    if (type.ends_with(" | null")) {
        auto const inner = type.substr(0, type.size() - 7);
        if (core.kind == Kind::optional)
            return expect_agrees(types, inner, core.inner(), side);
        EXPECT_EQ(side, Side::answered) << "the interface may send null, which the core refuses";
        return expect_agrees(types, inner, core, side);
    }
    if (core.kind == Kind::optional) {
        EXPECT_EQ(side, Side::sent) << "the core may answer null, which the interface does not expect";
        return expect_agrees(types, type, core.inner(), side);
    }
    if (type.ends_with("[]")) {
        ASSERT_EQ(core.kind, Kind::list) << "the core has " << kind_name(core.kind);
        return expect_agrees(types, type.substr(0, type.size() - 2), core.inner(), side);
    }
    std::map<std::string, Kind> const plain { { "null", Kind::null }, { "string", Kind::text },
        { "number", Kind::number }, { "boolean", Kind::boolean }, { "unknown", Kind::any } };
    if (auto kind = plain.find(type); kind != plain.end()) {
        EXPECT_EQ(written_kind(core), kind->second) << "the core has " << kind_name(written_kind(core));
        return;
    }
    auto interface = types.find(type);
    ASSERT_NE(interface, types.end()) << "no interface of types.ts is called so";
    ASSERT_EQ(core.kind, Kind::record) << "the core has " << kind_name(core.kind);
    if (side == Side::sent) {
        // A record with a reader of its own (a whole backup document) is
        // compared with its interface where the core writes it.
        if (!core.read_fields)
            return;
        std::set<std::string> read;
        for (auto const& field : core.read_fields().fields()) {
            read.insert(std::string(field.name));
            EXPECT_TRUE(interface->second.takes(std::string(field.name))) << "the interface has no field " << field.name;
        }
        for (auto const& [key, field] : interface->second.fields)
            EXPECT_TRUE(read.contains(key)) << "the core reads no field " << key;
        return;
    }
    ASSERT_TRUE(core.default_json) << "the core does not write this record";
    fixtures::expect_matches(types, type, json::parse(core.default_json()));
}

TEST(InterfaceCalls, AgreeWithTheCommandTable)
{
    auto const types = fixtures::interface_types();
    auto const calls = interface_calls();
    ASSERT_GT(calls.size(), 150u) << "the interface's calls were not found";
    auto const& table = hv::command_table();
    ASSERT_TRUE(table.faults().empty());
    std::set<std::string> commands;
    for (auto const& call : calls) {
        SCOPED_TRACE("api." + call.method + " calling " + call.command);
        EXPECT_TRUE(call.fault.empty()) << call.fault;
        EXPECT_TRUE(commands.insert(call.command).second) << "called by two methods";
        auto const* signature = table.signature(call.command);
        ASSERT_NE(signature, nullptr) << "no such command is wired";

        std::set<std::string> read;
        for (auto const& arg : signature->args) {
            std::string const key(arg.key);
            read.insert(key);
            auto sent = call.sent.find(key);
            if (sent == call.sent.end()) {
                EXPECT_EQ(arg.shape.kind, Kind::optional) << "the interface does not send " << key;
                continue;
            }
            SCOPED_TRACE("the key " + key);
            expect_agrees(types, sent->second, arg.shape, Side::sent);
        }
        for (auto const& [key, type] : call.sent)
            EXPECT_TRUE(read.contains(key)) << "the command reads no key " << key;

        if (signature->answer.kind != Kind::written) {
            SCOPED_TRACE("its answer");
            expect_agrees(types, call.answer, signature->answer, Side::answered);
        }
    }
}

// An answer that the body writes itself has no shape in the table: it is
// compared as the command answers it.
TEST(InterfaceCalls, AnswersWrittenByTheirBodiesMatchTheirInterface)
{
    auto const types = fixtures::interface_types();
    auto const& table = hv::command_table();
    fixtures::TestApp app;
    app.sign_in("admin");
    std::size_t compared = 0;
    for (auto const& call : interface_calls()) {
        auto const* signature = table.signature(call.command);
        if (!signature || signature->answer.kind != Kind::written)
            continue;
        SCOPED_TRACE(call.command);
        ASSERT_TRUE(call.sent.empty()) << "give this call its arguments here";
        auto answer = app.call(call.command);
        ASSERT_TRUE(answer.ok()) << answer.error();
        fixtures::expect_matches(types, call.answer, *answer);
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

} // namespace
