// Peer push and pull: the whole data set copied to or from the sync server of
// another installation, as one backup document under the shared sync token.
#pragma once

#include "app/app_state.h"
#include "base/result.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace hv::json {
class Writer;
}

namespace hv {

struct PeerSyncResult {
    // "Pushed full backup to peer" or "Pulled full backup from peer".
    std::string message;
    // Push: the time of the local export that was sent. Pull: the peer
    // document's own text, exactly as it arrived.
    std::string exported_at;
};
void write_json(json::Writer&, PeerSyncResult const&);

// The bounds of one exchange with a peer. A peer that stops answering ends
// the command after `total_timeout` instead of holding the command thread for
// good, and a pulled reply beyond `max_reply_bytes` is refused before it can
// exhaust memory; both are far above what a school's data needs.
struct PeerSyncOptions {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::chrono::milliseconds total_timeout = std::chrono::minutes(10);
    std::size_t max_reply_bytes = std::size_t(1) << 30;
    // A PEM bundle trusted instead of the system's authorities (tests with a
    // private CA). Certificates are always verified.
    std::string ca_file;
};

// The address of the peer's backup route: the peer URL without white space
// at its ends and without trailing '/', then "/api/sync/backup". Nothing else
// is checked; the HTTP client refuses what is no address.
std::string peer_backup_url(std::string_view peer_url);

// Both need a signed-in administrator ("Not authenticated",
// "Access denied"), present the local sync token (created on first use) in
// `x-sync-token`, and never hold the Database lock during the exchange, so
// they also work against this installation's own sync server. Redirects are
// followed only within the peer's own scheme, host and port. The document
// travels through an owner-only temporary file on either side of the
// exchange (removed afterwards), never whole in memory.
//
// Push: exports under the lock (its error passes through unchanged) and
// POSTs the document; "Push failed: " and the client's text on a transport
// failure or a status of 400 or above ("...: status code 401"). The peer's
// data are replaced; the local data are not touched.
Result<PeerSyncResult> push_to_peer(AppState&, std::string const& peer_url, PeerSyncOptions const& options = {});

// Pull: GETs the peer's document ("Pull failed: " as above), reads it
// ("Invalid backup JSON: Failed to read JSON: " and the reader's text) and
// replaces all local data with it in one transaction; a failed import (its
// message unchanged) leaves the local data as they were.
Result<PeerSyncResult> pull_from_peer(AppState&, std::string const& peer_url, PeerSyncOptions const& options = {});

class CommandTable;
void register_peer_sync_commands(CommandTable&);

} // namespace hv
