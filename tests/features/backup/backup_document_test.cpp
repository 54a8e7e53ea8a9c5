// The backup document: its written bytes, and its readers from text, a
// request body and a parsed value, with the message of each fault.
#include "features/backup/backup_document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

using hv::BackupBodyRefusal;
using hv::BackupPayload;
using hv::json::Value;
using namespace std::string_literals;

// Pins the backup writers and readers to exact bytes and exact error texts. small_document feeds
// the writer tests, which compare against stored fixtures loaded by golden, and the round trip
// through the text reader. required, minimal and required_array are the smallest accepted texts,
// and many reader inputs are built by adding to them. Many expected positions are computed from
// the lengths of these pieces, so a change to a piece moves input and expectation together. Tables
// of cases, traced by their why text, drive the text, body and value entry points.
std::string golden(char const* name)
{
    // Binary mode keeps line endings as stored, so the comparison is byte for byte on every
    // platform. A fixture that cannot be opened yields an empty string, which shows up as a failed
    // comparison and not as an error here.
    std::ifstream in(std::string(HALVORN_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One row of each kind of value the writers must lay out exactly.
BackupPayload small_document()
{
    BackupPayload p;
    p.version = "2.0";
    p.exported_at = "2026-12-15T04:06:11.250+00:00";
    // The literal "a\x1f" is split before "b" because a hex escape takes every hex digit that
    // follows, and b is one. The s suffix keeps the final \0 as part of the string. The keys mix
    // capitals, digits and underscores to test member order: sorted by byte, Zeta comes first,
    // then a1, aB and a_b.
    p.users.push_back(Value::object({
        { "id", "u1" },
        { "name", "Ann \"A\" \\ /" },
        { "created_at", "2026-01-02T03:04:05+00:00" },
        { "phone", nullptr },
        { "Zeta", "a\x1f" "b\tc\n\b\f\r\0"s },
        { "uni", "\xc3\xa9\x7f\xe2\x82\xac" },
        { "a_b", true },
        { "aB", false },
        { "a1", Value::array({ 1, "x", nullptr, Value::object({ { "k", Value::array() } }), Value::object() }) },
    }));
    // points and n hold the same number, once as a float and once as an integer, and the
    // round-trip test looks both up by name in this first row. max and min are the ends of the
    // unsigned and signed 64-bit ranges, which a detour through double could not keep exactly for
    // max. nz is a zero whose sign only a float can carry.
    p.grades.push_back(Value::object({
        { "id", "g1" },
        { "points", 3.0 },
        { "big", 1e16 },
        { "tiny", 0.000001 },
        { "n", 3 },
        { "neg", -7 },
        { "max", std::numeric_limits<std::uint64_t>::max() },
        { "min", std::numeric_limits<std::int64_t>::min() },
        { "half", 2.5 },
        { "hundred", 100.0 },
        { "e15", 1e15 },
        { "small", 0.00001 },
        { "nz", -0.0 },
    }));
    // The line break inside content has to leave the writer as an escape, since JSON allows no raw
    // control character in a string.
    p.materials.push_back(Value::object({ { "id", "m1" }, { "course_id", "c1" }, { "kind", "note" }, { "content", "line1\nline2" } }));
    p.settings.push_back(Value::object({ { "key", "theme" }, { "value", "default" } }));
    p.settings.push_back(Value::object({ { "key", "locale" }, { "value", "en" } }));
    return p;
}

TEST(BackupDocumentWriter, WritesTheFixedBytes)
{
    auto doc = small_document();
    // Both layouts are written from the same value, so a difference in one alone points to the
    // layout and not to the data.
    EXPECT_EQ(hv::serialize_backup_payload(doc), golden("backup_small_compact.json"));
    EXPECT_EQ(hv::serialize_backup_payload_pretty(doc), golden("backup_small_pretty.json"));
}

TEST(BackupDocumentWriter, WritesEveryKeyOfAnEmptyDocument)
{
    BackupPayload empty;
    empty.version = "2.0";
    empty.exported_at = "2026-12-15T04:06:11+00:00";
    std::string expected = R"({"version":"2.0","exported_at":"2026-12-15T04:06:11+00:00")";
    std::string pretty = "{\n  \"version\": \"2.0\",\n  \"exported_at\": \"2026-12-15T04:06:11+00:00\"";
    // The expected text follows the order of hv::backup_tables, so a table added to that list is
    // expected here without an edit. key is the name in the document; the table's name in the
    // database is the separate member table. An empty table stays "[]" on one line even in the
    // pretty form.
    for (auto const& table : hv::backup_tables) {
        expected += ",\"" + std::string(table.key) + "\":[]";
        pretty += ",\n  \"" + std::string(table.key) + "\": []";
    }
    EXPECT_EQ(hv::serialize_backup_payload(empty), expected + "}");
    EXPECT_EQ(hv::serialize_backup_payload_pretty(empty), pretty + "\n}");
}

TEST(BackupDocumentReader, ReadsBackWhatWasWritten)
{
    auto doc = small_document();
    // The pretty text is read back too, and its result is compared in compact form, so white space
    // between tokens must not change what is read.
    for (auto const& text : { hv::serialize_backup_payload(doc), hv::serialize_backup_payload_pretty(doc) }) {
        auto read = BackupPayload::from_json_text(text);
        // The assertion has to come before *read below, which needs a successful result.
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(hv::serialize_backup_payload(*read), hv::serialize_backup_payload(doc));
        // Floats stay floats and integers integers through the text.
        EXPECT_TRUE(read->grades[0]["points"].is_number_float());
        EXPECT_TRUE(read->grades[0]["n"].is_number_integer());
    }
}

// The ten members that must be present, in the object form.
std::string const required = R"("version":"2.0","exported_at":"t","users":[],"courses":[],"enrollments":[],)"
                             R"("assignments":[],"grades":[],"materials":[],"announcements":[],"settings":[])";
// Built from required, which must stay defined above it, as globals in one file are initialised in
// order. It is two bytes longer than required, so in "{" + required + "," the comma stands at
// column minimal.size(). For the second exported_at, the closing quote of the 13-byte key is then
// at minimal.size() + 13.
std::string const minimal = "{" + required + "}";
// The same fields in the array form.
std::string const required_array = R"(["2.0","t",[],[],[],[],[],[],[],[])";

// The column comes first because nearly all inputs are a single line. Columns count from 1, and 0
// means that no byte was read: at(0) is the end of an empty input, while at(2, 3) is the end of
// "\n\n  ", two spaces into the third line.
std::string at(std::size_t column, std::size_t line = 1)
{
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The innermost array is empty: nested(2) is "[[]]". The n-th opening bracket is the n-th byte,
// which the depth cases use for their columns.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// error is compared whole, position included, so a fault found one byte earlier or later fails the
// case.
struct TextCase {
    char const* why;
    std::string input;
    std::string error; // empty: the read succeeds
};

std::vector<TextCase> text_cases()
{
    // Despite its name this ends up with 39 elements: the ten of required_array and 29 empty
    // tables from the loop. It has no closing bracket, so each case can add "]", a 40th element or
    // a stray comma.
    std::string forty = required_array;
    for (int i = 10; i < 39; ++i)
        forty += ",[]";
    // Ten bytes long, so what follows starts at column 11: in "1 2]}" the 2 is at column 13. It
    // also opens two levels, the document and the table. With nested(126) behind it, the 126th
    // bracket is the 128th level and is refused at column 10 + 126; nested(125) in a table stops
    // at 127 and passes.
    std::string users_then = R"({"users":[)";
    // Two rules run through these cases. A wrong kind or a repeated key is reported where it is
    // met, but a missing member only at the closing brace, so {"grades":[],"grades":5} names the
    // repeated key and not the absent version. Values under unlisted keys are skipped: their
    // syntax is still checked, so 01 and [1,] fail, but number range, depth and repetition are
    // not, so 1e400 and 300 levels pass.
    return {
        { "empty input", "", "EOF while parsing a value" + at(0) },
        { "only white space", "\n\n  ", "EOF while parsing a value" + at(2, 3) },
        { "byte-order mark", "\xEF\xBB\xBF" + minimal, "expected value" + at(1) },
        { "a number", "5", "invalid type: integer `5`, expected struct BackupPayload" + at(1) },
        { "true", "true", "invalid type: boolean `true`, expected struct BackupPayload" + at(4) },
        { "null", "null", "invalid type: null, expected struct BackupPayload" + at(4) },
        { "a string", R"("x")", "invalid type: string \"x\", expected struct BackupPayload" + at(3) },
        { "misspelt literal", "nulx", "expected ident" + at(4) },
        { "cut literal", "nul", "EOF while parsing a value" + at(3) },
        { "lone brace", "{", "EOF while parsing an object" + at(1) },
        { "lone bracket", "[", "EOF while parsing a list" + at(1) },
        { "empty object", "{}", "missing field `version`" + at(2) },
        { "empty array", "[]", "invalid length 0, expected struct BackupPayload with 39 elements" + at(2) },
        { "the ten required members", minimal, "" },
        { "white space after", minimal + " \n\t\r\n ", "" },
        { "a second document", minimal + " " + minimal, "trailing characters" + at(minimal.size() + 2) },
        { "version of the wrong kind", R"({"version":2})", "invalid type: integer `2`, expected a string" + at(12) },
        { "version null", R"({"version":null})", "invalid type: null, expected a string" + at(15) },
        { "exported_at given twice", "{" + required + R"(,"exported_at":"")" + "}", "duplicate field `exported_at`" + at(minimal.size() + 13) },
        { "later table null", R"({"schools":null})", "invalid type: null, expected a sequence" + at(15) },
        { "table of the wrong kind", R"({"users":{}})", "invalid type: map, expected a sequence" + at(9) },
        { "repeated key ends the read at once", R"({"version":"2.0","version")", "duplicate field `version`" + at(26) },
        { "repeated key before missing ones", R"({"grades":[],"grades":5})", "duplicate field `grades`" + at(21) },
        { "first missing member only",
            R"({"version":"2.0","exported_at":"t","courses":[],"enrollments":[],"assignments":[],"grades":[],"materials":[],"announcements":[]})",
            "missing field `users`" + at(128) },
        { "key differing in case", R"({"Version":"2.0"})", "missing field `version`" + at(17) },
        { "unlisted keys", "{" + required + R"(,"cashbook_entries":[{"x":1}],"cashbook_entries":{"a":[1e400,"\u00e9"]}})", "" },
        { "comma after the opening brace", "{,}", "key must be a string" + at(2) },
        { "a number for a key", R"({1:2})", "key must be a string" + at(2) },
        { "comma after the last member", "{" + required + ",}", "trailing comma" + at(minimal.size() + 1) },
        { "members without comma", R"({"version":"2" "x":1})", "expected `,` or `}`" + at(16) },
        { "no colon", R"({"version" "2"})", "expected `:`" + at(12) },
        { "trailing comma in a table", users_then + "1,]}", "trailing comma" + at(13) },
        { "no comma in a table", users_then + "1 2]}", "expected `,` or `]`" + at(13) },
        { "cut inside a table", users_then + "1", "EOF while parsing a list" + at(11) },
        { "cut inside a string", R"({"version":"2.)", "EOF while parsing a string" + at(14) },
        { "control byte in a string", "{\"version\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string" + at(14) },
        { "lone trailing surrogate", R"({"version":"\udc00"})", "lone leading surrogate in hex escape" + at(18) },
        { "bad escape", R"({"version":"\q"})", "invalid escape" + at(14) },
        { "escaped key", R"({"\u0076ersion":1})", "invalid type: integer `1`, expected a string" + at(17) },
        { "huge number in a table", users_then + "1e400]}", "number out of range" + at(15) },
        { "huge number in a row", users_then + R"({"a":1e400}]})", "number out of range" + at(20) },
        { "misspelt literal in a row", users_then + R"({"a":1,"b":nul}]})", "expected ident" + at(25) },
        { "bad escape in a row's text", users_then + R"({"a":"\x"}]})", "invalid escape" + at(18) },
        { "row member without a colon", users_then + R"({"a" 1}]})", "expected `:`" + at(16) },
        { "row with a trailing comma", users_then + R"({"a":1,}]})", "trailing comma" + at(18) },
        { "row cut off", users_then + R"({"a":1)", "EOF while parsing an object" + at(16) },
        { "nested value in a row at the 128th level", users_then + R"({"a":)" + nested(126) + "}]}", "recursion limit exceeded" + at(15 + 125) },
        { "huge number in an unlisted key", "{" + required + R"(,"n":1e400})", "" },
        { "bad number in an unlisted key", "{" + required + R"(,"n":01})", "invalid number" + at(minimal.size() + 6) },
        { "comma before a bracket in an unlisted key", "{" + required + R"(,"n":[1,]})", "expected value" + at(minimal.size() + 8) },
        { "table element at the 127th level", "{" + required.substr(0, required.rfind(",\"settings\"")) + ",\"settings\":[" + nested(125) + "]}", "" },
        { "table element at the 128th level", users_then + nested(126) + "]}", "recursion limit exceeded" + at(10 + 126) },
        { "unlisted key nested deeper than any budget", "{" + required + R"(,"deep":)" + nested(300) + "}", "" },
        { "array form, nine elements", R"(["2.0","t",[],[],[],[],[],[],[]])", "invalid length 9, expected struct BackupPayload with 39 elements" + at(32) },
        { "array form, ten elements", required_array + "]", "" },
        { "array form, 39 elements", forty + "]", "" },
        { "array form, a 40th element", forty + ",[]]", "trailing characters" + at(forty.size() + 2) },
        { "array form, comma before the bracket", forty + ",]", "trailing comma" + at(forty.size() + 2) },
        { "array form, earlier trailing comma", required_array + ",]", "trailing comma" + at(required_array.size() + 2) },
        { "array form, null at position 11", required_array + ",null]", "invalid type: null, expected a sequence" + at(required_array.size() + 5) },
        { "array form, a number for the version", "[2]", "invalid type: integer `2`, expected a string" + at(2) },
        { "array form, a map for users", R"(["2.0","t",{}])", "invalid type: map, expected a sequence" + at(11) },
    };
}

TEST(BackupDocumentReader, RefusesBrokenTextAtItsPlace)
{
    for (auto const& c : text_cases()) {
        SCOPED_TRACE(c.why);
        auto read = BackupPayload::from_json_text(c.input);
        // The check that keeps no rows refuses the same text.
        auto checked = hv::check_backup_text(c.input);
        if (c.error.empty()) {
            EXPECT_TRUE(read.ok()) << read.error();
            EXPECT_TRUE(checked.ok()) << checked.error();
            continue;
        }
        // A failed ASSERT leaves the whole test body, so the cases after it do not run; a failed
        // EXPECT lets the loop go on.
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), c.error);
    }
}

TEST(BackupDocumentReader, ReadsMembersAndElementsAsGiven)
{
    // The members stand in another order than the writer uses, and both strings have contents no
    // real export would need: only presence and kind are checked.
    auto object = BackupPayload::from_json_text(
        R"({"settings":[],"announcements":[],"materials":[],"grades":[],"assignments":[],"enrollments":[],)"
        R"("courses":[],"users":[5,"x",null,[1.5],{"b":1,"a":2,"b":3}],"exported_at":"","version":"2.0","email_log":[{}]})");
    ASSERT_TRUE(object.ok()) << object.error();
    EXPECT_EQ(object->exported_at, "");
    // Elements of a table may be of any kind and keep their order. In a row a repeated key is no
    // fault and the last value wins, so b is 3; a repeated listed key of the document itself is
    // refused.
    EXPECT_EQ(Value(object->users).dump(), R"([5,"x",null,[1.5],{"a":2,"b":3}])");
    EXPECT_EQ(object->email_log.size(), 1u);
    EXPECT_TRUE(object->schools.empty());

    // Index 36 counts from zero with version at 0, so the 37th element of the array form is
    // push_devices. Moving a table in the document's order would break this match.
    std::string forty = required_array;
    for (int i = 10; i < 39; ++i)
        forty += i == 36 ? R"(,[{"id":"d"}])" : ",[]";
    auto array = BackupPayload::from_json_text(forty + "]");
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array->push_devices.size(), 1u);
    auto same = BackupPayload::from_json_text("{" + required + R"(,"push_devices":[{"id":"d"}]})");
    ASSERT_TRUE(same.ok());
    // The object form leaves out most later tables while the array form gives them as [], and the
    // two must still be equal.
    EXPECT_TRUE(*array == *same);
}

TEST(BackupDocumentReader, ChecksUtf8ButNotOfSkippedValues)
{
    // The byte 0xff occurs in no UTF-8 text. It is the 13th byte here, but the fault is placed at
    // the closing quote, column 14.
    std::string bad_version = "{\"version\":\"\xff\"}";
    auto read = BackupPayload::from_json_text(bad_version);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "invalid unicode code point" + at(14));

    std::string skipped = "{" + required + ",\"x\":\"\xff\"}";
    EXPECT_TRUE(BackupPayload::from_json_text(skipped).ok());
}

TEST(BackupDocumentReader, RefusesARequestBodyWithItsKeyPath)
{
    // The two prefixes go with the two statuses: 400 when the text is not well-formed JSON, 422
    // when it is but does not fit the document.
    auto const deserialize = "Failed to deserialize the JSON body into the target type: "s;
    auto const parse = "Failed to parse the request body as JSON: "s;
    struct Case {
        char const* why;
        std::string body;
        int status;
        std::string text;
    };
    // The path leads to the innermost value being read: users[2].email for a bad literal, users[0]
    // when the colon is missing, users between two rows, and ? for a key that could not be read.
    // Faults of the document as a whole, such as a missing or repeated member, have no path.
    Case const cases[] = {
        { "empty body", "", 400, parse + "EOF while parsing a value" + at(0) },
        { "version of the wrong kind", R"({"version":5})", 422, deserialize + "version: invalid type: integer `5`, expected a string" + at(12) },
        { "misspelt literal in the third user", R"({"users":[{},{},{"email":nul}]})", 400, parse + "users[2].email: expected ident" + at(29) },
        { "faulty key in the first user", R"({"users":[{1:2}]})", 400, parse + "users[0].?: key must be a string" + at(12) },
        { "nested value in a row", R"({"users":[{"a":[1,{"b":x}]}]})", 400, parse + "users[0].a[1].b: expected value" + at(24) },
        { "missing comma between rows", R"({"users":[{} {}]})", 400, parse + "users: expected `,` or `]`" + at(14) },
        { "colon missing in a row", R"({"users":[{"a" 1}]})", 400, parse + "users[0]: expected `:`" + at(16) },
        { "repeated key", R"({"version":"2","version":"2"})", 422, deserialize + "duplicate field `version`" + at(24) },
        { "missing member", "{}", 422, deserialize + "missing field `version`" + at(2) },
        { "bytes after the document", minimal + "x", 400, parse + "trailing characters" + at(minimal.size() + 1) },
        { "faulty top-level key", R"({1:2})", 400, parse + "key must be a string" + at(2) },
        { "array form with a number second", R"(["2.0",7])", 422, deserialize + "[1]: invalid type: integer `7`, expected a string" + at(8) },
        { "only a number", "5", 422, deserialize + "invalid type: integer `5`, expected struct BackupPayload" + at(1) },
        { "bytes that are not UTF-8", "{\"version\":\"\xff\"}", 400, parse + "version: invalid unicode code point" + at(14) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto checked = hv::check_backup_body_text(c.body);
        // get_if returns null when the body was accepted, so the assertion below must precede any
        // use of refusal.
        auto const* refusal = std::get_if<BackupBodyRefusal>(&checked);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->status, c.status);
        EXPECT_EQ(refusal->text, c.text);
    }
    std::string skipped = "{" + required + ",\"x\":\"\xff\"}";
    EXPECT_TRUE(std::holds_alternative<hv::CheckedBackup>(hv::check_backup_body_text(skipped)));
}

TEST(BackupDocumentReader, ReadsAParsedValue)
{
    auto ten = Value::parse(minimal);
    auto ten_array = Value::parse(required_array + "]");
    auto forty = ten_array;
    while (forty.size() < 40)
        forty.push_back(Value::array());
    // The list is longer than allowed and also has a string at index 2, the place of users. The
    // expected message names the string, so elements are checked before the surplus is counted.
    auto forty_five = forty;
    while (forty_five.size() < 45)
        forty_five.push_back(Value::array());
    forty_five[2] = "x";
    // Two members are removed, but the expected message names only users, the earlier of the two
    // in the document.
    auto without_users = ten;
    without_users.erase("users");
    without_users.erase("settings");
    auto wrong_kinds = ten;
    wrong_kinds["version"] = 5;
    wrong_kinds["users"] = 5;
    auto extra = ten;
    extra["cashbook_entries"] = Value::array({ 1, 2 });
    extra["Version"] = nullptr;

    // The messages here carry no line or column, since a parsed value no longer knows its place in
    // a text.
    struct Case {
        char const* why;
        Value value;
        std::string error;
    };
    Case const cases[] = {
        { "the ten required members", ten, "" },
        { "unlisted keys", extra, "" },
        { "ten elements", ten_array, "" },
        { "users and settings missing", without_users, "missing field `users`" },
        // Members come in key order: users sorts before version.
        { "two wrong members", wrong_kinds, "invalid type: integer `5`, expected a sequence" },
        { "null", nullptr, "invalid type: null, expected struct BackupPayload" },
        { "a number", 5, "invalid type: integer `5`, expected struct BackupPayload" },
        { "a string", "x", "invalid type: string \"x\", expected struct BackupPayload" },
        { "a boolean", false, "invalid type: boolean `false`, expected struct BackupPayload" },
        { "empty array", Value::array(), "invalid length 0, expected struct BackupPayload with 39 elements" },
        { "40 elements", forty, "invalid length 40, expected fewer elements in array" },
        { "45 elements, the third a string", forty_five, "invalid type: string \"x\", expected a sequence" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // A copy taken before the read shows that the caller's value is left unchanged, on success
        // and on refusal alike.
        auto before = c.value;
        auto read = BackupPayload::from_json_value(c.value);
        EXPECT_EQ(c.value, before);
        if (c.error.empty()) {
            EXPECT_TRUE(read.ok()) << read.error();
            continue;
        }
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error(), c.error);
    }
}

} // namespace
