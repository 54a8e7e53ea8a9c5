// The webhook body reader: what reads, what refuses the whole body, and the
// messages that say why.
#include "features/webhook/payload.h"

#include <gtest/gtest.h>

#include <string>

using namespace hv;

namespace {

// Wraps the text as the value of a single change in a single entry. The text is pasted in
// unparsed, so a case can pass in null or a value of the wrong kind; faults in it are then found
// at entry[0].changes[0].value.
std::string value_with(std::string const& value) { return R"({"entry":[{"changes":[{"field":"f","value":)" + value + "}]}]}"; }

// Places the text as the only element of the groups list, so "null" here makes a list with a null
// element and not a null list.
std::string group_with(std::string const& entry) { return value_with(R"({"groups":[)" + entry + "]}"); }

} // namespace

TEST(WebhookPayload, BodiesThatRead)
{
    struct Case {
        char const* why;
        std::string body;
    };
    // Null is accepted for optional texts, flags and the subject. Key names are case-sensitive:
    // "Changes" counts as an unlisted key, so its number 5 is skipped and not refused as a list of
    // the wrong kind. Skipped values may repeat and may nest 500 deep, although a listed key may
    // not appear twice and a value that is read whole has a depth limit.
    Case const cases[] = {
        { "an empty object", "{}" },
        { "no entries", R"( {"entry":[]} )" },
        { "an entry of other keys only", R"({"entry":[{"id":"123","Changes":5}]})" },
        { "a change without field or value", R"({"entry":[{"changes":[{}]}]})" },
        { "null optional texts", value_with(R"({"group_id":null,"invite_link":null,"event":null})") },
        { "a status without timestamp", value_with(R"({"statuses":[{"id":"w","status":"sent","timestamp":null}]})") },
        { "a message without text, empty type", value_with(R"({"messages":[{"from":"1","id":"m","type":""}]})") },
        { "a message with another content object", value_with(R"({"messages":[{"from":"1","id":"m","type":"image","image":{"id":"x"}}]})") },
        { "unlisted keys repeated, deeply nested", R"({"object":1,"object":2,"x":)" + std::string(500, '[') + std::string(500, ']') + "}" },
        { "an empty group entry", group_with("{}") },
        { "null subject and an empty description", group_with(R"({"group_subject":null,"group_description":{}})") },
        { "an error code as text or number", group_with(R"({"group_subject":{"errors":[{"code":"131000","title":"t"},{"code":131000}]}})") },
        { "booleans and null", group_with(R"({"profile_picture":{"update_successful":null},"group_subject":{"update_successful":false}})") },
        { "the positional form", "[]" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto read = read_webhook_payload(c.body);
        // A failed expectation doesn't end the loop, so one run reports each body that is wrongly
        // refused.
        EXPECT_TRUE(read.ok()) << read.error();
    }
}

TEST(WebhookPayload, RefusedBodiesNameTheirFault)
{
    struct Case {
        char const* why;
        std::string body;
        // Matched anywhere in the error, so a case can leave out the path or position that
        // surrounds the part it is about.
        char const* message; // a part of the reader's message
    };
    // Columns count from 1: in {"x":[1,}]} the stray brace is the ninth character, so even a
    // skipped value has to be valid JSON. A key that was first given as null still counts as seen,
    // which makes the second group_id a duplicate. Lists and the field name refuse null, unlike
    // the optional texts. The timestamp case spells out the full path, with list indexes, down to
    // the faulty value.
    Case const cases[] = {
        { "empty", "", "EOF while parsing a value" },
        { "whitespace", "  \n", "EOF while parsing a value" },
        { "a string", R"("x")", "expected struct WebhookPayload" },
        { "null", "null", "expected struct WebhookPayload" },
        { "trailing text", "{} x", "trailing characters at line 1 column 4" },
        { "null entry", R"({"entry":null})", "entry: invalid type: null, expected a sequence" },
        { "entry an object", R"({"entry":{}})", "expected a sequence" },
        { "entry twice", R"({"entry":[],"entry":[]})", "duplicate field `entry`" },
        { "a null field", R"({"entry":[{"changes":[{"field":null}]}]})", "expected a string" },
        { "a null value", R"({"entry":[{"changes":[{"value":null}]}]})", "expected struct WebhookValue" },
        { "a status without status", value_with(R"({"statuses":[{"id":"w"}]})"), "missing field `status`" },
        { "a numeric timestamp", value_with(R"({"statuses":[{"id":"w","status":"sent","timestamp":1700000000}]})"),
            "entry[0].changes[0].value.statuses[0].timestamp: invalid type: integer `1700000000`, expected a string" },
        { "a message without from", value_with(R"({"messages":[{"id":"m","type":"text"}]})"), "missing field `from`" },
        { "a text without body", value_with(R"({"messages":[{"from":"1","id":"m","type":"text","text":{}}]})"), "missing field `body`" },
        { "a null list element", group_with("null"), "expected struct WebhookGroupEntry" },
        { "null added participants", group_with(R"({"added_participants":null})"), "expected a sequence" },
        { "group_id twice, first null", group_with(R"({"group_id":null,"group_id":"g"})"), "duplicate field `group_id`" },
        { "a string flag", group_with(R"({"group_subject":{"update_successful":"true"}})"), "expected a boolean" },
        { "an error code of the wrong kind", group_with(R"({"group_subject":{"errors":[{"code":true}]}})"), "expected a string or a number" },
        { "malformed inside a skipped value", R"({"x":[1,}]})", "expected value at line 1 column 9" },
        // The only value below the records that is read whole.
        { "128 levels deep", group_with(R"({"group_subject":{"errors":[{"code":)" + std::string(130, '[')
                + std::string(130, ']') + "}]}}"), "recursion limit exceeded" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto read = read_webhook_payload(c.body);
        // Must be fatal, because the next line reads the error, which exists only if the reading
        // failed. A body that is wrongly accepted therefore ends the test, and the cases after it
        // don't run.
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().find(c.message), std::string::npos) << read.error();
    }
}

TEST(WebhookPayload, ReadsEveryListedField)
{
    // Two changes split the work: the first carries a status and a message, the second a group
    // entry. Keys such as messaging_product and recipient_id are present but not checked below.
    auto read = read_webhook_payload(R"({"object":"whatsapp_business_account","entry":[{"id":"1","changes":[
        {"field":"messages","value":{"messaging_product":"whatsapp",
          "statuses":[{"id":"wamid.A","status":"read","timestamp":"1700000000","recipient_id":"15550001"}],
          "messages":[{"from":"15550001","id":"wamid.B","timestamp":"1700000001","type":"text","text":{"body":" Hi "}}]}},
        {"field":"group_participants_update","value":{"groups":[{"group_id":"G1","type":"join_request_created",
          "reason":"r","wa_id":"155","join_request_id":"J","added_participants":[{"input":"+1 555"}],
          "group_subject":{"text":"S","update_successful":true,"errors":[{"message":"m","title":"t"}]},
          "profile_picture":{"mime_type":"image/png","sha256":"abc"}}]}}]}]})");
    ASSERT_TRUE(read.ok()) << read.error();
    auto const& changes = read->entry.at(0).changes;
    // Stops the test before changes[0] and changes[1] are read, since indexing a vector past its
    // end is undefined. The inner lists use at(), which throws instead.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].field, "messages");
    auto const& status = changes[0].value.statuses.at(0);
    EXPECT_EQ(status.id, "wamid.A");
    // The timestamp stays the text that was sent; turning it into a time is left to
    // webhook_time_text.
    EXPECT_EQ(status.timestamp, "1700000000");
    auto const& message = changes[0].value.messages.at(0);
    EXPECT_EQ(message.from, "15550001");
    // The reader keeps the surrounding spaces, so any trimming has to happen later, during
    // processing.
    EXPECT_EQ(message.text->body, " Hi ");
    auto const& group = changes[1].value.groups.at(0);
    EXPECT_EQ(group.group_id, "G1");
    EXPECT_EQ(group.join_request_id, "J");
    EXPECT_EQ(group.added_participants.at(0).input, "+1 555");
    // The participant was given by input alone, and the reader doesn't copy that into wa_id.
    // Processing relies on the difference when it chooses which of the two to store.
    EXPECT_FALSE(group.added_participants.at(0).wa_id);
    EXPECT_EQ(group.group_subject->update_successful, true);
    EXPECT_EQ(group.group_subject->errors.at(0).message, "m");
    EXPECT_EQ(group.profile_picture->sha256, "abc");
    // The body has no group_description key, so the member stays unset, while group_subject next
    // to it is filled.
    EXPECT_FALSE(group.group_description);
}
