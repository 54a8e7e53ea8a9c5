// The settings store: one text value per key, owned by the features.
#pragma once

#include "app/app_state.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::json {
class Writer;
}

namespace hv {

struct Setting {
    std::string key;
    std::string value;
};
void write_json(json::Writer&, Setting const&);

// The caller holds the Database lock. None for an absent key, a value that
// is empty or only white space, and on any database error.
std::optional<std::string> read_setting(db::ReadConnection&, std::string const& key);
// The value exactly as stored, also when empty or blank; none for an absent
// key and on any database error.
std::optional<std::string> read_stored_setting(db::ReadConnection&, std::string const& key);
// The same, with a database error reported as one: for a caller that must
// not take a failed read for an absent value.
Result<std::optional<std::string>> query_stored_setting(db::ReadConnection&, std::string_view key);
Result<Done> upsert_setting(db::Connection&, std::string const& key, std::string const& value);

// The general commands follow the table of settings keys
// (app/setting_keys.h): a key is read and written by the roles its row
// names ("Not authenticated", "Access denied" or the owner's own refusal),
// a secret is answered as `secret_mask`, and the list holds only the keys
// the caller may read.
Result<std::optional<std::string>> get_setting(AppState&, std::string const& key);
Result<Done> set_setting(AppState&, std::string const& key, std::string const& value);
Result<std::vector<Setting>> list_settings(AppState&);

class CommandTable;
void register_settings_commands(CommandTable&);

} // namespace hv
