// The cloud backup push: the whole data set sent as one backup document to
// the endpoint the settings name, which speaks the receiving side of the
// sync protocol (POST "/api/sync/backup" with `x-sync-token`).
#pragma once

#include "features/backup/peer_sync.h"
#include "app/app_state.h"
#include "base/result.h"

#include <string>
#include <string_view>

namespace hv {

inline constexpr char const* cloud_backup_url_key = "cloud_backup_url";
// A secret: never answered by the settings commands.
inline constexpr char const* cloud_backup_token_key = "cloud_backup_token";

// The address the push goes to: the setting without white space at its ends
// and without trailing '/', then "/api/sync/backup" unless it already ends
// so (compared exactly).
std::string cloud_backup_url(std::string_view setting);

// For a signed-in administrator only: it sends every school's data, every
// account's password hash with it. Reads the address and the token and
// exports the data under one Database lock span, releases it, then POSTs the
// document from its temporary file through the one outgoing client (so a
// push to this installation's own sync server works too):
// "Cloud backup URL is not configured", "Cloud backup token must be at least
// 6 characters" (trimmed; nothing is sent), the export's own error, or
// "Cloud push failed: " and the client's text. The token is sent as stored
// and never answered.
Result<PeerSyncResult> push_backup_to_cloud(AppState&, PeerSyncOptions const& options = {});

class CommandTable;
void register_cloud_push_commands(CommandTable&);

} // namespace hv
