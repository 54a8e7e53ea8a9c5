// The dispatcher: matching of command names, reading of arguments by kind
// and the JSON of every kind of reply, through arms wired on a local table.
#include "app/command_table.h"

#include "db/database.h"
#include "app/app_state.h"
#include "features/accounts/records.h"
#include "features/courses/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace {

using hv::AppHandle;
using hv::AppState;
using hv::arg;
using hv::Done;
using hv::Error;
using hv::ErrorKind;
using hv::Result;
using hv::json::Value;

// A reply record with one field of each sort that the JSON tests need: text, a floating-point
// number and an optional text.
struct TestRow {
    std::string id;
    double score = 0;
    std::optional<std::string> note;
};

// Stands in the same namespace as TestRow so that argument-dependent lookup can find it from the
// table's templates. The order of the calls is the order of the keys, and the tests compare whole
// reply texts, so changing it breaks them.
void write_json(hv::json::Writer& w, TestRow const& row)
{
    w.begin_object();
    hv::json::field(w, "id", row.id);
    hv::json::field(w, "score", row.score);
    // An absent note is written as null and its key stays, as in
    // {"id":"a","score":85.0,"note":null}.
    hv::json::field(w, "note", row.note);
    w.end_object();
}

// The state needs a database to be built, but no arm in these tests runs a query on it. Its lock
// matters, though: the last test poisons it.
AppState make_state()
{
    auto connection = hv::db::Connection::open_raw(":memory:");
    EXPECT_TRUE(connection.ok());
    return AppState(hv::Database(std::move(connection).value()));
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty table,
// a count of zero and a lock that no earlier test has poisoned.
class Dispatch : public ::testing::Test {
protected:
    // Takes the arguments as JSON text and returns the reply as JSON text. A body that returns the
    // text none therefore shows up in the tables below with its quotes, as "none".
    Result<std::string> call(std::string_view name, char const* args)
    {
        return m_table.invoke(m_state, m_app, name, Value::parse(args));
    }
    // The reply body of a success, or "error: " and the message.
    std::string outcome(std::string_view name, char const* args)
    {
        auto reply = call(name, args);
        // Folds success and failure into one string for the tables. The two can't be confused,
        // because no JSON text begins with the word error.
        return reply.ok() ? reply.value() : "error: " + reply.error();
    }

    AppState m_state = make_state();
    // A handle whose data directory is already known; StateAndHandleComeFromTheShell also builds
    // one that carries an error instead.
    AppHandle m_app { std::string("/data/dir") };
    hv::CommandTable m_table;
    // Raised by the bodies that capture this, to show whether a refused call got as far as the
    // body.
    int m_runs = 0;
};

// Fixes the size of the list, so adding or removing a command means changing this number on
// purpose. The set has the same size only if no name occurs twice.
TEST(CommandNames, AreTheUniqueHundredAndEightyNine)
{
    std::set<std::string_view> unique(hv::command_names.begin(), hv::command_names.end());
    EXPECT_EQ(hv::command_names.size(), 189u);
    EXPECT_EQ(unique.size(), 189u);
    for (std::size_t i = 0; i < hv::command_names.size(); ++i) {
        auto name = hv::command_names[i];
        SCOPED_TRACE(std::string(name));
        // Both bounds are inclusive. "login" with its 5 letters sits on the lower one, and the
        // name of 39 letters in MatchesNamesExactly lies just above the upper one.
        EXPECT_GE(name.size(), 5u);
        EXPECT_LE(name.size(), 38u);
        // Looking a name up must give its own position in the list, so the two directions can't
        // disagree.
        EXPECT_EQ(hv::command_id(name), i);
    }
}

// The names the interface calls, read from its sources as written
// (`invokeCommand<T>('name', ...)`), tests left out.
std::set<std::string> names_the_interface_calls()
{
    namespace fs = std::filesystem;
    std::string_view const call = "invokeCommand";
    std::set<std::string> names;
    // The source directory is a macro set by the build. If the folder isn't there the iterator
    // throws, and the test fails instead of going on with an empty set.
    for (auto const& entry : fs::recursive_directory_iterator(fs::path(HALVORN_SOURCE_DIR) / "ui" / "src")) {
        auto file = entry.path().filename().string();
        bool const source = file.ends_with(".ts") || file.ends_with(".svelte");
        // A name ending in ".test.ts" also ends in ".ts", so test files have to be left out by a
        // check of their own.
        if (!entry.is_regular_file() || !source || file.ends_with(".test.ts"))
            continue;
        std::ifstream in(entry.path());
        std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each search starts one character after the last hit, so calls nested in another call's
        // arguments are found too.
        for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            // From here i moves past an optional type argument. For "<Map<string, Row>>(" the
            // depth goes 1, 2, 1, 0 and i stops on the parenthesis. Without a type argument the
            // loop doesn't run at all.
            auto i = at + call.size();
            // The result's type, whose brackets may nest.
            for (int depth = 0; i < text.size() && (text[i] == '<' || depth > 0); ++i)
                depth += text[i] == '<' ? 1 : text[i] == '>' ? -1 : 0;
            // Drops an import of the function, a mere mention of it and longer identifiers that
            // begin with the same word.
            if (i >= text.size() || text[i] != '(')
                continue;
            // The name may stand on the line after the parenthesis, so blanks and newlines are
            // passed over. A first argument that isn't a quoted text, such as a variable, gives no
            // name and is skipped.
            i = text.find_first_not_of(" \n", i + 1);
            if (i == std::string::npos || (text[i] != '\'' && text[i] != '"'))
                continue;
            // The closing quote has to be of the same kind as the opening one. With quotes at 10
            // and 16 the name is the 5 characters from 11 on.
            auto end = text.find(text[i], i + 1);
            if (end != std::string::npos)
                names.insert(text.substr(i + 1, end - i - 1));
        }
    }
    // A command called from several places is in the set once.
    return names;
}

// Against names from outside the table: every command the interface calls
// and the few that only other clients call must have an arm, and no arm or
// name may be there without one of them asking for it.
TEST(CommandNames, TheWiredArmsAreTheCommandsClientsCall)
{
    // The list of other clients' commands is added to this set further down. Each insert must be
    // new there: once the interface starts calling one of them, its entry has to leave that list.
    std::set<std::string> expected = names_the_interface_calls();
    // Guards against a scan that finds next to nothing, for instance after the call is renamed.
    // Stopping here gives one clear message instead of one for every wired command.
    ASSERT_GT(expected.size(), 150u) << "the interface's calls were not found";
    // Called by the capture pad, the class hub's pupils, the push client
    // and halvorn-invoke, never by the desktop's own pages.
    for (auto const* name : { "get_capture_pad_url", "update_capture_ink", "list_ai_labs", "list_settings",
             "register_push_device", "unregister_push_device", "list_my_push_devices", "send_push_notification",
             "submit_assignment", "submit_quiz", "vote_session_poll" })
        EXPECT_TRUE(expected.insert(name).second) << name << " is called by the interface after all";

    // The program's real table with all its arms, unlike the small local tables that the Dispatch
    // tests wire.
    auto const& table = hv::command_table();
    // The streamed text is worked out only when the check fails, so front() isn't called on an
    // empty list.
    EXPECT_TRUE(table.faults().empty()) << table.faults().front();
    auto const wired_names = table.wired_names();
    std::set<std::string> const wired(wired_names.begin(), wired_names.end());
    std::set<std::string> const names(hv::command_names.begin(), hv::command_names.end());
    // The three loops together prove that the sets are equal: whatever clients call is wired and
    // listed, and nothing is wired or listed beyond that. With 189 names in all and 11 of them
    // added by hand above, the interface must account for the other 178.
    for (auto const& name : expected) {
        EXPECT_TRUE(wired.contains(name)) << "no arm for " << name;
        EXPECT_TRUE(names.contains(name)) << "not a command name: " << name;
    }
    for (auto const& name : wired)
        EXPECT_TRUE(expected.contains(name)) << "an arm nobody calls: " << name;
    for (auto const& name : names)
        EXPECT_TRUE(expected.contains(name)) << "a command name nobody calls: " << name;
}

// Wiring mistakes don't stop the program when they are made; add records them, and the test of the
// real table above reads the same list.
TEST_F(Dispatch, FaultyRowsAreReported)
{
    m_table.add("login", [](AppState&) { return Done {}; });
    m_table.add("login", [](AppState&) { return Done {}; });
    m_table.add("no_such_command", [](AppState&) { return Done {}; });
    // Asserted because the two lines after it index into the list. The faults keep the order in
    // which the rows were added.
    ASSERT_EQ(m_table.faults().size(), 2u);
    EXPECT_EQ(m_table.faults()[0], "wired twice: login");
    EXPECT_EQ(m_table.faults()[1], "not a command name: no_such_command");
    // The second "login" leaves no second entry, and the unknown name isn't wired at all.
    EXPECT_EQ(m_table.wired_names(), std::vector<std::string_view> { "login" });
}

// A name has to match byte for byte, with no trimming, folding of case or matching of prefixes.
TEST_F(Dispatch, MatchesNamesExactly)
{
    m_table.add("login", [this](AppState&) -> Result<Done> {
        ++m_runs;
        return Done {};
    });
    struct Case {
        char const* why;
        std::string name;
    };
    // "logout" is a listed name without an arm in this table, "drop_tables" isn't listed at all,
    // and both must give the same answer. The name with a NUL is built with its length, 6; from
    // the bare literal the string would end at the NUL and be plain "login".
    Case const cases[] = {
        { "capital first letter", "Login" },
        { "all capitals", "LOGIN" },
        { "trailing blank", "login " },
        { "leading blank", " login" },
        { "prefix", "logi" },
        { "longer name", "logins" },
        { "empty", "" },
        { "a known name whose arm is not wired", "logout" },
        { "unknown", "drop_tables" },
        { "too long", std::string(39, 'a') },
        { "embedded NUL", std::string("login\0", 6) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto reply = m_table.invoke(m_state, m_app, c.name, Value::object());
        ASSERT_FALSE(reply.ok());
        // The message repeats the name just as it was sent, so the empty name leaves two blanks
        // between the words.
        EXPECT_EQ(reply.error(), "Command " + c.name + " not found");
    }
    // None of the names above reached the body. The exact name then runs it once, which shows that
    // the arm was there all along and that the spelling alone made the difference.
    EXPECT_EQ(m_runs, 0);
    EXPECT_EQ(outcome("login", "{}"), "null");
    EXPECT_EQ(m_runs, 1);
}

// A required text is refused in two ways, which have different messages: the key isn't there, or
// its value is of the wrong type.
TEST_F(Dispatch, TextArguments)
{
    m_table.add("list_assignments", [this](AppState&, std::string const& course) -> Result<std::string> {
        ++m_runs;
        return "course " + course;
    }, arg<std::string>("courseId"));
    struct Case {
        char const* why;
        char const* args;
        char const* outcome;
    };
    // An array has no keys, so ["c1"] is reported as a missing key and not as a wrong type. An
    // explicit null counts as a value here and is refused for its type. An empty text is still a
    // text and gets through; judging it is left to the body.
    Case const cases[] = {
        { "given", R"({"courseId":"c1"})", R"("course c1")" },
        { "empty text reaches the body", R"({"courseId":""})", R"("course ")" },
        { "absent", R"({})",
            "error: invalid args `courseId` for command `list_assignments`: command list_assignments missing required key courseId" },
        { "key case counts", R"({"CourseId":"c1"})",
            "error: invalid args `courseId` for command `list_assignments`: command list_assignments missing required key courseId" },
        { "arguments that are no object", R"(["c1"])",
            "error: invalid args `courseId` for command `list_assignments`: command list_assignments missing required key courseId" },
        { "null", R"({"courseId":null})",
            "error: invalid args `courseId` for command `list_assignments`: invalid type: null, expected a string" },
        { "number", R"({"courseId":5})",
            "error: invalid args `courseId` for command `list_assignments`: invalid type: integer `5`, expected a string" },
        { "other keys, state and app are ignored", R"({"courseId":"c1","state":1,"app":null,"x":[]})", R"("course c1")" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(outcome("list_assignments", c.args), c.outcome);
    }
    // Of the eight cases only the given text, the empty text and the one with extra keys reach the
    // body; the other five are refused before it runs.
    EXPECT_EQ(m_runs, 3);
}

// An optional argument treats a missing key and null alike, as no value. A value that is there
// still has to be of the right type.
TEST_F(Dispatch, OptionalArguments)
{
    m_table.add("list_announcements", [](AppState&, std::optional<std::string> const& course) -> Result<std::string> {
        return course ? "course " + *course : "none";
    }, arg<std::optional<std::string>>("courseId"));
    m_table.add("list_push_log", [](AppState&, std::optional<std::int64_t> limit) -> Result<std::string> {
        return limit ? std::to_string(*limit) : "none";
    }, arg<std::optional<std::int64_t>>("limit"));
    m_table.add("resolve_material_ai_lab",
        [](AppState&, std::optional<std::vector<std::string>> const& subjects) -> Result<std::string> {
            // No list and an empty list are different answers: a missing key gives "none", while
            // [] gives "0 subjects".
            if (!subjects)
                return std::string("none");
            return std::to_string(subjects->size()) + " subjects";
        },
        arg<std::optional<std::vector<std::string>>>("subjects"));
    struct Case {
        char const* why;
        char const* command;
        char const* args;
        char const* outcome;
    };
    // Numbers aren't converted: 10.0 is refused although it is whole, and so is "5". The number
    // 9223372036854775808 is 2 to the power 63, one more than a signed 64-bit integer can hold; it
    // is an integer all the same, so the message speaks of an invalid value and not of an invalid
    // type. In a list the refusal names the element at fault, here the integer 1, under the key of
    // the whole argument.
    Case const cases[] = {
        { "text absent", "list_announcements", R"({})", R"("none")" },
        { "text null", "list_announcements", R"({"courseId":null})", R"("none")" },
        { "empty text is a text", "list_announcements", R"({"courseId":""})", R"("course ")" },
        { "text as boolean", "list_announcements", R"({"courseId":true})",
            "error: invalid args `courseId` for command `list_announcements`: invalid type: boolean `true`, expected a string" },
        { "limit absent", "list_push_log", R"({})", R"("none")" },
        { "limit null", "list_push_log", R"({"limit":null})", R"("none")" },
        { "limit zero", "list_push_log", R"({"limit":0})", R"("0")" },
        { "limit negative", "list_push_log", R"({"limit":-5})", R"("-5")" },
        { "limit whole float", "list_push_log", R"({"limit":10.0})",
            "error: invalid args `limit` for command `list_push_log`: invalid type: floating point `10.0`, expected i64" },
        { "limit fraction", "list_push_log", R"({"limit":2.5})",
            "error: invalid args `limit` for command `list_push_log`: invalid type: floating point `2.5`, expected i64" },
        { "limit as text", "list_push_log", R"({"limit":"5"})",
            "error: invalid args `limit` for command `list_push_log`: invalid type: string \"5\", expected i64" },
        { "limit one above the signed range", "list_push_log", R"({"limit":9223372036854775808})",
            "error: invalid args `limit` for command `list_push_log`: invalid value: integer `9223372036854775808`, expected i64" },
        { "subjects absent", "resolve_material_ai_lab", R"({})", R"("none")" },
        { "subjects empty", "resolve_material_ai_lab", R"({"subjects":[]})", R"("0 subjects")" },
        { "subjects texts", "resolve_material_ai_lab", R"({"subjects":["a","b"]})", R"("2 subjects")" },
        { "subjects with a number", "resolve_material_ai_lab", R"({"subjects":["a",1]})",
            "error: invalid args `subjects` for command `resolve_material_ai_lab`: invalid type: integer `1`, expected a string" },
        { "subjects as text", "resolve_material_ai_lab", R"({"subjects":"a"})",
            "error: invalid args `subjects` for command `resolve_material_ai_lab`: invalid type: string \"a\", expected a sequence" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(outcome(c.command, c.args), c.outcome);
    }
}

// Covers arguments read into a bool or a whole record, and a refusal that comes from the body
// itself.
TEST_F(Dispatch, BooleanAndRecordArguments)
{
    m_table.add("set_push_reminder_settings", [](AppState&, bool enabled) -> Result<Done> {
        // An error from the body is passed on as it stands, "off", without the "invalid args"
        // wording that the reading of arguments puts in front.
        if (!enabled)
            return Error { "off", ErrorKind::refused };
        return Done {};
    }, arg<bool>("enabled"));
    m_table.add("create_course", [](AppState&, hv::CreateCourseInput const& input) -> Result<std::string> {
        // The dash makes an absent term visible in the reply, so "Maths/M1/-" means that the
        // record was read and its term left empty.
        return input.title + "/" + input.code + "/" + input.term.value_or("-");
    }, arg<hv::CreateCourseInput>("input"));
    m_table.add("import_backup", [](AppState&, hv::LoginInput const&) -> Result<Done> { return Done {}; },
        arg<hv::LoginInput>("payload"));
    struct Case {
        char const* why;
        char const* command;
        char const* args;
        char const* outcome;
    };
    // A record can come as an object or as an array in the order of its fields. In
    // ["Maths","M1",null,null,"T1"] the term is the fifth element, which gives "Maths/M1/T1". The
    // object may leave optional fields out, but the array has to have all 5 elements, so ["Maths"]
    // is refused for its length, while the object with only a title is refused for its missing
    // code. The last row shows that a record is looked up only under the key its arm names.
    Case const cases[] = {
        { "true", "set_push_reminder_settings", R"({"enabled":true})", "null" },
        { "false", "set_push_reminder_settings", R"({"enabled":false})", "error: off" },
        { "text true", "set_push_reminder_settings", R"({"enabled":"true"})",
            "error: invalid args `enabled` for command `set_push_reminder_settings`: invalid type: string \"true\", expected a boolean" },
        { "boolean absent", "set_push_reminder_settings", R"({})",
            "error: invalid args `enabled` for command `set_push_reminder_settings`: command set_push_reminder_settings missing required key enabled" },
        { "record as object", "create_course", R"({"input":{"title":"Maths","code":"M1"}})", R"("Maths/M1/-")" },
        { "record by position", "create_course", R"({"input":["Maths","M1",null,null,"T1"]})", R"("Maths/M1/T1")" },
        { "record absent", "create_course", R"({})",
            "error: invalid args `input` for command `create_course`: command create_course missing required key input" },
        { "record null", "create_course", R"({"input":null})",
            "error: invalid args `input` for command `create_course`: invalid type: null, expected struct CreateCourseInput" },
        { "record as text", "create_course", R"({"input":"Maths"})",
            "error: invalid args `input` for command `create_course`: invalid type: string \"Maths\", expected struct CreateCourseInput" },
        { "record missing a field", "create_course", R"({"input":{"title":"Maths"}})",
            "error: invalid args `input` for command `create_course`: missing field `code`" },
        { "record too short", "create_course", R"({"input":["Maths"]})",
            "error: invalid args `input` for command `create_course`: invalid length 1, expected struct CreateCourseInput with 5 elements" },
        { "record under another key", "import_backup", R"({"input":["a","b"]})",
            "error: invalid args `payload` for command `import_backup`: command import_backup missing required key payload" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(outcome(c.command, c.args), c.outcome);
    }
}

// The arguments are read in the order of the body's parameters, and the first refusal ends the
// call. The client gets one message, and the same one however its JSON is ordered.
TEST_F(Dispatch, FirstRefusedArgumentInParameterOrderWins)
{
    m_table.add("get_lti_launch_url", [this](AppState&, std::string const& tool, std::string const& course) -> Result<std::string> {
        ++m_runs;
        return tool + "@" + course;
    }, arg<std::string>("toolId"), arg<std::string>("courseId"));
    EXPECT_EQ(outcome("get_lti_launch_url", "{}"),
        "error: invalid args `toolId` for command `get_lti_launch_url`: command get_lti_launch_url missing required key toolId");
    // Both values are wrong and courseId comes first in the text, yet toolId is reported, because
    // it is the first parameter.
    EXPECT_EQ(outcome("get_lti_launch_url", R"({"courseId":1,"toolId":2})"),
        "error: invalid args `toolId` for command `get_lti_launch_url`: invalid type: integer `2`, expected a string");
    EXPECT_EQ(outcome("get_lti_launch_url", R"({"toolId":"t"})"),
        "error: invalid args `courseId` for command `get_lti_launch_url`: command get_lti_launch_url missing required key courseId");
    EXPECT_EQ(m_runs, 0);
    // The keys are given in the opposite order to the parameters; each value still reaches its own
    // parameter, since they are matched by key.
    EXPECT_EQ(outcome("get_lti_launch_url", R"({"courseId":"c","toolId":"t"})"), R"("t@c")");
    EXPECT_EQ(m_runs, 1);
}

// A body may ask for the handle, for the state and the handle, or for nothing at all. These come
// from the program that invokes the command and can't be supplied through the arguments.
TEST_F(Dispatch, StateAndHandleComeFromTheShell)
{
    m_table.add("list_auto_backups", [](AppHandle const& app) { return hv::resolve_data_directory(app); });
    m_table.add("get_auto_backup_status", [this](AppState& state, AppHandle const& app) -> Result<std::string> {
        // Compares addresses: the body has to work on the caller's own state, not on a copy of it.
        EXPECT_EQ(&state, &m_state);
        return app.data_dir;
    });
    m_table.add("list_ai_labs", [] { return std::vector<std::string> { "lab" }; });
    // The "app" key in the arguments is ignored; the directory in the reply is the one m_app was
    // built with.
    EXPECT_EQ(outcome("list_auto_backups", R"({"app":"/elsewhere"})"), R"("/data/dir")");
    EXPECT_EQ(outcome("get_auto_backup_status", R"({"state":{},"app":"/elsewhere"})"), R"("/data/dir")");
    // Commands without keyed arguments run whatever the arguments hold.
    EXPECT_EQ(outcome("list_ai_labs", R"("anything")"), R"(["lab"])");

    // A table of its own, because "list_auto_backups" is already wired in m_table and a second add
    // would only record a fault.
    hv::CommandTable failing;
    // The handle can carry the reason why the folder wasn't found. It does no harm until a command
    // asks for the directory, and then that error becomes the reply.
    AppHandle unresolved { Error { "could not find the data folder", ErrorKind::refused } };
    failing.add("list_auto_backups", [](AppHandle const& app) { return hv::resolve_data_directory(app); });
    auto reply = failing.invoke(m_state, unresolved, "list_auto_backups", Value::object());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "could not find the data folder");
}

// Wires one arm for each type of reply and compares the exact JSON text. Every arm is called with
// empty arguments.
TEST_F(Dispatch, RepliesOfEveryKind)
{
    m_table.add("logout", [](AppState&) -> Result<Done> { return Done {}; });
    m_table.add("list_courses", [](AppState&) -> Result<std::vector<TestRow>> {
        // 85 must come out as 85.0 and 0.1 unchanged, so a floating-point field stays recognisable
        // as one even when its value is whole.
        return std::vector<TestRow> { { "a", 85, std::nullopt }, { "b", 0.1, "n" } };
    });
    m_table.add("list_students", [](AppState&) -> Result<std::vector<TestRow>> { return std::vector<TestRow> {}; });
    // An empty optional is written as null, the same text that Done gives.
    m_table.add("get_session", [](AppState&) -> Result<std::optional<TestRow>> { return std::optional<TestRow> {}; });
    m_table.add("get_assignment_rubric", [](AppState&) -> Result<std::optional<TestRow>> {
        return std::optional<TestRow> { TestRow { "r", -2.5, std::nullopt } };
    });
    m_table.add("get_setting", [](AppState&) -> Result<std::string> { return std::string("q\"b\\s\nl\tt\x01 é/"); });
    m_table.add("sync_whatsapp_group_members", [](AppState&) -> Result<std::int64_t> { return std::int64_t { -3 }; });
    // A body that can't fail may return its value bare, without Result; the reply looks the same.
    m_table.add("get_attendance_count", [](AppState&) { return std::int64_t { 42 }; });
    // An error message is handed on as plain text. Its quotes stay unescaped and the characters
    // beyond ASCII are kept, whereas the same text as a reply would be encoded.
    m_table.add("login", [](AppState&) -> Result<TestRow> { return Error { "Invalid email: \"x\" — ü", ErrorKind::refused }; });
    struct Case {
        char const* command;
        char const* outcome;
    };
    Case const cases[] = {
        { "logout", "null" },
        { "list_courses", R"([{"id":"a","score":85.0,"note":null},{"id":"b","score":0.1,"note":"n"}])" },
        { "list_students", "[]" },
        { "get_session", "null" },
        { "get_assignment_rubric", R"({"id":"r","score":-2.5,"note":null})" },
        { "get_setting", "\"q\\\"b\\\\s\\nl\\tt\\u0001 é/\"" },
        { "sync_whatsapp_group_members", "-3" },
        { "get_attendance_count", "42" },
        { "login", "error: Invalid email: \"x\" — ü" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(outcome(c.command, "{}"), c.outcome);
    }
}

// invoke_into appends the reply to a string that the caller has already begun. A failed call has
// to leave that string as it was.
TEST_F(Dispatch, RepliesIntoTheCallersFraming)
{
    m_table.add("list_courses", [](AppState&) -> Result<std::vector<TestRow>> {
        return std::vector<TestRow> { { "a", 1, std::nullopt } };
    });
    // A body that writes its reply itself, and may fail after writing some.
    m_table.add("export_backup", [](AppState&, hv::json::Writer& reply, std::string const& key) -> Result<hv::Written> {
        // By the time the "bad" key is refused, the start of an array and the key have already
        // been written.
        reply.begin_array().string(key);
        if (key == "bad")
            return Error { "failed halfway", ErrorKind::refused };
        reply.end_array();
        return hv::Written {};
    }, arg<std::string>("key"));
    m_table.add("get_setting", [](AppState&, std::string const& key) -> Result<std::string> { return key; },
        arg<std::string>("key"));
    struct Case {
        char const* why;
        char const* command;
        char const* args;
        // The JSON text of one argument that the caller has set apart from the tree, or nothing if
        // there is none.
        std::optional<std::string_view> kept;
        char const* reply;
        char const* error;
    };
    // Every reply starts from "<<". When the body fails halfway, the [ and "bad" it had written
    // must be gone and only "<<" remain. In the two kept rows the tree is empty, so the value can
    // only come from the kept text. That text is parsed like any other value: the blanks around
    // "kept" vanish, and 5 is refused with the same message as in a tree.
    Case const cases[] = {
        { "a result", "list_courses", "{}", {}, R"(<<[{"id":"a","score":1.0,"note":null}])", "" },
        { "written by the body", "export_backup", R"({"key":"k"})", {}, R"(<<["k"])", "" },
        { "refused after writing", "export_backup", R"({"key":"bad"})", {}, "<<", "failed halfway" },
        { "refused before", "export_backup", "{}", {}, "<<",
            "invalid args `key` for command `export_backup`: command export_backup missing required key key" },
        { "an argument kept as text", "get_setting", "{}", R"( "kept" )", R"(<<"kept")", "" },
        { "a kept argument refused", "get_setting", "{}", "5", "<<",
            "invalid args `key` for command `get_setting`: invalid type: integer `5`, expected a string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto tree = Value::parse(c.args);
        hv::CallArgs args(tree);
        // kept_key is set in every row, also where nothing is kept; the argument is then looked up
        // in the tree as usual, as the row with {"key":"k"} shows.
        args.kept_key = "key";
        args.kept = c.kept;
        std::string reply = "<<";
        auto answered = m_table.invoke_into(reply, m_state, m_app, c.command, args);
        // An empty text stands for success here, so a row with no error also checks that the call
        // went through.
        EXPECT_EQ(answered.ok() ? "" : answered.error(), c.error);
        EXPECT_EQ(reply, c.reply);
    }
}

// An exception thrown in a body must become the error of that one call, with its what() text as
// the message, and must not leave invoke.
TEST_F(Dispatch, AThrowingBodyFailsOnlyItsCall)
{
    m_table.add("get_video_status", [](AppState& state) -> Result<Done> {
        // The guard is still held when the exception is thrown. Unwinding releases it and marks
        // the lock as poisoned.
        HV_TRY(auto guard, state.db.lock());
        throw std::runtime_error("video room exploded");
    });
    m_table.add("logout", [](AppState& state) -> Result<Done> {
        // Takes the lock of the same m_state. On a poisoned lock HV_TRY returns the lock's error
        // at once, and Done is never reached.
        HV_TRY(auto guard, state.db.lock());
        return Done {};
    });
    // This call has to come first: it is the one that poisons the lock which the next call runs
    // into. The other way round, "logout" would answer null.
    EXPECT_EQ(outcome("get_video_status", "{}"), "error: video room exploded");
    // The program goes on; the lock the body held stays poisoned.
    EXPECT_EQ(outcome("logout", "{}"), "error: poisoned lock: another task failed inside");
}

} // namespace
