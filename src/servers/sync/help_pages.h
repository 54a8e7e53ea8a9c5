// The public help and download pages of the sync server, the installer
// search they share with the help command, and that command.
#pragma once

#include "http/request.h"
#include "http/response.h"
#include "app/app_state.h"
#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace hv::json {
class Writer;
}

namespace hv {

// The installer offered by "/download/win": of the "*.exe" entries (any
// letter case) of HALVORN_DOWNLOAD_DIR (default "/var/lib/halvorn/downloads"),
// the one whose path sorts last. Every problem means none.
std::optional<std::filesystem::path> find_windows_installer();

http::Response handle_help_page(http::Request const&);
http::Response handle_download_page(http::Request const&);
// The installer, read from its file in pieces as it is sent. At most
// `max_concurrent_downloads` are under way at once (a download counts until
// its last byte has gone or it is cut); one more is answered 503 with
// Retry-After, so slow clients cannot hold every descriptor and thread.
inline constexpr int max_concurrent_downloads = 16;
http::Response handle_download_windows(http::Request const&);

// What the desktop application's own help page shows.
struct HelpInfo {
    std::string app_version;
    std::optional<std::string> public_base_url;
    // The setting as stored; "/hub" when unset or blank.
    std::string public_hub_path;
    // Public base or, without one, the LAN sync address + "/api/whatsapp/webhook".
    std::optional<std::string> webhook_url;
    // Only with a public base: base + hub path + "/student".
    std::optional<std::string> hub_join_url;
    std::optional<std::string> download_web_url;
    bool sync_running = false;
    std::string github_url;
    bool windows_installer_available = false;
};
void write_json(json::Writer&, HelpInfo const&);

// Open to everyone: the help page is read before signing in. Holds the
// Database lock, then the sync-server lock, for the whole call; either one
// poisoned gives "poisoned lock: another task failed inside".
Result<HelpInfo> get_help_info(AppState&);

class CommandTable;
void register_help_commands(CommandTable&);

} // namespace hv
