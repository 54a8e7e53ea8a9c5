// The public addresses of this installation, from the settings
// `public_base_url` and `public_hub_path`: the portal's base, the pupils' hub
// page and the messaging webhook; and the portal's page that shows and
// changes them. Callers hold the Database lock and pass the
// open connection; a failed read counts as an unset setting, so these never
// fail.
#pragma once

#include "base/result.h"

#include <optional>
#include <string>

namespace hv::db {
class Connection;
class ReadConnection;
}
namespace hv::json {
class Writer;
}

namespace hv {

// The stored base address, trimmed and without any trailing "/"; none when
// unset or blank. A value of only slashes and blanks gives the empty text.
std::optional<std::string> read_public_base_url(db::ReadConnection& conn);

// Where pupils open the hub: base address + hub path ("/hub" when unset,
// trailing "/" removed, joined as stored) + "/student"; without a base
// address, `local_join_url` unchanged.
std::optional<std::string> public_student_url(db::Connection& conn, std::optional<std::string> const& local_join_url);

// The messaging webhook: the base address (or, without one, `local_base_url`)
// + "/api/whatsapp/webhook"; none when neither exists.
std::optional<std::string> public_webhook_url(db::Connection& conn, std::optional<std::string> const& local_base_url);

// The setting `school_name` exactly as stored (an empty one stays empty);
// "Halvorn" when there is none or it cannot be read.
std::string read_school_name(db::ReadConnection& conn);

// The portal's settings page: the school's name (shown, not changed there)
// and the two public address settings.
struct PortalAdminSettings {
    std::string school_name;
    std::optional<std::string> public_base_url; // as `read_public_base_url` gives it
    std::string public_hub_path;                // as stored, "/hub" when unset
};
void write_json(json::Writer&, PortalAdminSettings const&);

PortalAdminSettings read_portal_settings(db::ReadConnection& conn);
// Stores what is given, in one transaction: the base address trimmed and
// without trailing "/" (the empty text, which reads as unset, included), the
// hub path trimmed ("/hub" when nothing is left). None leaves a setting as
// it is. The caller has checked the role (administrators).
Result<PortalAdminSettings> save_public_addresses(db::Connection& conn, std::optional<std::string> const& base_url,
    std::optional<std::string> const& hub_path);

} // namespace hv
