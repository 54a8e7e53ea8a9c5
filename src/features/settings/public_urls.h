// The public addresses of this installation, from the settings
// `public_base_url` and `public_hub_path`: the portal's base, the pupils' hub
// page and the messaging webhook. Callers hold the Database lock and pass the
// open connection; a failed read counts as an unset setting, so these never
// fail.
#pragma once

#include <optional>
#include <string>

namespace hv::db {
class Connection;
}

namespace hv {

// The stored base address, trimmed and without any trailing "/"; none when
// unset or blank. A value of only slashes and blanks gives the empty text.
std::optional<std::string> read_public_base_url(db::Connection& conn);

// Where pupils open the hub: base address + hub path ("/hub" when unset,
// trailing "/" removed, joined as stored) + "/student"; without a base
// address, `local_join_url` unchanged.
std::optional<std::string> public_student_url(db::Connection& conn, std::optional<std::string> const& local_join_url);

// The messaging webhook: the base address (or, without one, `local_base_url`)
// + "/api/whatsapp/webhook"; none when neither exists.
std::optional<std::string> public_webhook_url(db::Connection& conn, std::optional<std::string> const& local_base_url);

} // namespace hv
