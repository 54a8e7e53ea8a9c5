// The sync token and the commands that report, start and stop the sync
// server of the desktop application.
#pragma once

#include "app/app_state.h"
#include "features/backup/sync_token.h"
#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace hv::json {
class Writer;
}

namespace hv {

struct SyncServerStatus {
    bool running = false;
    std::uint16_t port = sync_port;
    std::optional<std::string> local_ip;
    std::optional<std::string> sync_url;
    // Answered to those who may read the setting `sync_token` (administrators);
    // none for the others.
    std::optional<std::string> sync_token;
    std::optional<std::string> public_base_url;
    std::optional<std::string> webhook_url;
    std::optional<std::string> hub_join_url;
};
void write_json(json::Writer&, SyncServerStatus const&);

// The LAN part of a status: `running` and the token text from the state,
// `local_ip` and `sync_url` ("http://<ip>:8766") from the LAN address, the
// public fields none. The caller holds the sync-server-state lock.
SyncServerStatus build_local_sync_url(SyncServerState const&);

// Completes a status from `build_local_sync_url` with the public addresses.
// The caller holds the Database lock.
void build_sync_server_status(db::Connection&, SyncServerStatus&);

// The status for administrators and teachers, the token only for those who
// may read it ("Not authenticated", "Access denied").
Result<SyncServerStatus> get_sync_status(AppState&);
// The server opens the whole database to whoever holds the token: starting
// and stopping it is an administrator's.
Result<SyncServerStatus> start_sync_server(AppState&);
Result<SyncServerStatus> stop_sync_server(AppState&);
// For those who may write `sync_token`; the running server answers to the
// new token at once.
Result<Done> set_sync_token(AppState&, std::string const& token);

class CommandTable;
void register_sync_commands(CommandTable&);

} // namespace hv
