// Webhook bodies and rows for the tests.
#include "webhook_fixture.h"

#include "base/uuid.h"
#include "fixtures/gradebook_builders.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace hv::webhook_test {

namespace {

// Joins ready-made JSON items with commas for the array brackets that the callers write around
// them. An empty list gives an empty string, so the array becomes [].
std::string joined(std::vector<std::string> const& items)
{
    std::string out;
    // The comma depends on what has been gathered so far, not on the position: "a", "b" gives
    // "a,b", but an empty first item leaves no comma behind it.
    for (auto const& item : items)
        out += (out.empty() ? "" : ",") + item;
    return out;
}

} // namespace

// Both arguments are pasted in unescaped, so value_json must be a complete JSON value; an object,
// array or quoted string keeps the body well formed.
std::string change(std::string const& field, std::string const& value_json)
{
    return R"({"field":")" + field + R"(","value":)" + value_json + "}";
}

std::string body(std::vector<std::string> const& changes)
{
    return R"({"object":"whatsapp_business_account","entry":[{"id":"102290129340398","changes":[)" + joined(changes)
        + "]}]}";
}

// The timestamp goes out as a JSON string, not a number. Recipient, conversation and pricing are
// the same for every item.
std::string status(std::string const& wa_message_id, std::string const& status, std::string const& timestamp)
{
    return R"({"id":")" + wa_message_id + R"(","status":")" + status + R"(","timestamp":")" + timestamp
        + R"(","recipient_id":"15551234567","conversation":{"id":"c1","origin":{"type":"utility"}},)"
          R"("pricing":{"billable":true,"pricing_model":"CBP","category":"utility"}})";
}

// The text is not escaped here: a quote or line break in it must come already written as a JSON
// escape.
std::string text_message(std::string const& from, std::string const& wa_message_id, std::string const& text,
    std::string const& timestamp)
{
    return R"({"from":")" + from + R"(","id":")" + wa_message_id + R"(","timestamp":")" + timestamp
        + R"(","text":{"body":")" + text + R"("},"type":"text"})";
}

std::string statuses_body(std::vector<std::string> const& statuses)
{
    return body({ change("messages",
        R"({"messaging_product":"whatsapp","metadata":{"display_phone_number":"15550100","phone_number_id":"1098765"},"statuses":[)"
            + joined(statuses) + "]}") });
}

std::string messages_body(std::vector<std::string> const& messages)
{
    // The contact is fixed, so its wa_id matches a message only when that message's `from` is
    // 15551234567.
    return body({ change("messages",
        R"({"messaging_product":"whatsapp","contacts":[{"profile":{"name":"Ada"},"wa_id":"15551234567"}],"messages":[)"
            + joined(messages) + "]}") });
}

std::string linked_group(fixtures::TestApp& app, std::string const& external_id)
{
    auto group = new_uuid();
    // The course SCI-101 must already be in the app's database, since the new group hangs on its
    // id.
    auto course = fixtures::query_text(app, "SELECT id FROM courses WHERE code = 'SCI-101'");
    fixtures::exec(app, "INSERT INTO whatsapp_groups (id, course_id, name, kind, created_at) VALUES (?1, ?2, ?3, 'custom', ?4)",
        { group, course, "Group " + external_id, std::string("2026-01-01T00:00:00+00:00") });
    // The link comes second because it carries the id of the group just written. It stays
    // 'pending' even though external_group_id is already filled.
    fixtures::exec(app, "INSERT INTO whatsapp_group_links (id, group_id, invite_link, native_status, linked_at, external_group_id)\n"
                        "VALUES (?1, ?2, '', 'pending', '2026-01-01T00:00:00+00:00', ?3)",
        { new_uuid(), group, external_id });
    return group;
}

// Giving status() the same wa_message_id makes an item that names this row; the phone here equals
// that item's recipient_id.
std::string add_outbound(fixtures::TestApp& app, std::optional<std::string> const& group_id,
    std::string const& wa_message_id, std::string const& created_at, std::optional<std::string> const& batch_id)
{
    auto id = new_uuid();
    fixtures::exec(app, "INSERT INTO whatsapp_outbound_messages (id, group_id, kind, ref_id, phone, body, status,\n"
                        "wa_message_id, created_at, broadcast_batch_id)\n"
                        "VALUES (?1, ?2, 'custom', NULL, '15551234567', 'Hello', 'pending', ?3, ?4, ?5)",
        { id, db::value_of(group_id), wa_message_id, created_at, db::value_of(batch_id) });
    return id;
}

// The MAC covers the exact bytes of the body, so sign the very string that is sent: even one added
// space changes the result.
std::string signature(std::string const& secret, std::string const& body)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC sets length to the digest's size, 32 bytes for SHA-256, which makes the result 7 + 64 =
    // 71 characters long.
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<unsigned char const*>(body.data()),
        body.size(), mac, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "sha256=";
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xa3 becomes 'a' and then '3'. The bytes are unsigned,
        // which keeps both indexes within 0 to 15.
        out += digits[mac[i] >> 4];
        out += digits[mac[i] & 0xf];
    }
    return out;
}

} // namespace hv::webhook_test
