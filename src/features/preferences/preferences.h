// The interface preferences of the desktop application: five settings rows
// with their defaults.
#pragma once

#include "app/app_state.h"
#include "base/result.h"

#include <string>

namespace hv::json {
class Writer;
}

namespace hv {

struct UiPreferences;

// Each field's name is its settings key; these apply while its row is absent.
// The sync server names the installation by `school_name` with the same
// default.
inline constexpr char const* default_school_name = "Halvorn";
inline constexpr char const* default_theme = "default";
inline constexpr char const* default_font_scale = "100";
inline constexpr char const* default_accent_color = "#2563eb";
inline constexpr char const* default_locale = "en";

// Keys in field order, every value a string.
void write_json(json::Writer&, UiPreferences const&);

// The caller holds the Database lock. The stored text exactly as stored, an
// empty one included; `fallback` when the row is absent or cannot be read.
std::string read_ui_preference(db::Connection&, std::string const& key, std::string const& fallback);

// Open to everyone: the interface reads them before anyone signs in.
Result<UiPreferences> get_ui_preferences(AppState&);
// Anyone signed in may save them, whatever the role: a pupil who needs
// larger text or high contrast chooses it too ("Not authenticated" without a
// session). The school's name is the staff's: another role's save that
// changes it is refused ("Access denied") and stores nothing. Values are stored as sent, untrimmed and unchecked; the five rows
// change together or not at all (a database error is answered as its text).
Result<Done> set_ui_preferences(AppState&, UiPreferences const&);

class CommandTable;
void register_preference_commands(CommandTable&);

} // namespace hv
