// What the webhook tests share: bodies in the service's own format, and the
// rows they act on written straight into the database.
//
//     auto body = webhook_test::body({ webhook_test::change("messages",
//         R"({"statuses":[)" + webhook_test::status("wamid.1", "read", "1700000000") + "]}") });
#pragma once

#include "fixtures/test_app.h"

#include <optional>
#include <string>
#include <vector>

namespace hv::webhook_test {

// One change of the body: its field and its value's JSON text.
std::string change(std::string const& field, std::string const& value_json);
// A whole body: one entry of the business account holding the changes.
std::string body(std::vector<std::string> const& changes);
// A status item and a text-message item.
std::string status(std::string const& wa_message_id, std::string const& status, std::string const& timestamp);
std::string text_message(std::string const& from, std::string const& wa_message_id, std::string const& text,
    std::string const& timestamp = "1700000000");
// A body of delivery statuses alone, and of text messages alone.
std::string statuses_body(std::vector<std::string> const& statuses);
std::string messages_body(std::vector<std::string> const& messages);

// A contact group of the demo course and its link to the native group
// `external_id`; the group's id.
std::string linked_group(fixtures::TestApp&, std::string const& external_id);
// An outbound message of the group with the service's id; its row id.
std::string add_outbound(fixtures::TestApp&, std::optional<std::string> const& group_id,
    std::string const& wa_message_id, std::string const& created_at = "2026-01-01T10:00:00+00:00",
    std::optional<std::string> const& batch_id = std::nullopt);

// "sha256=" and the body's HMAC-SHA256 under the secret in lower-case hex.
std::string signature(std::string const& secret, std::string const& body);

} // namespace hv::webhook_test
