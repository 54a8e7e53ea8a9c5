// Peer push and pull over the sync route of another installation.
#include "features/backup/peer_sync.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "base/temp_file.h"
#include "base/text.h"
#include "features/backup/backup.h"
#include "features/backup/sync_token.h"
#include "json/json.h"
#include "net/http_client.h"

#include <utility>

namespace hv {

// Copies the whole data set to or from another installation through its backup route. Both
// directions first check for access to the whole database, then read the sync token under a short
// Database lock and run the HTTP exchange with the lock released. A push exports in the same lock
// span as the token and sends that file; a pull receives into a file, checks it, and takes the
// lock a second time for the import. Either way the result written here reports a message and the
// export time of the document that was moved.
void write_json(json::Writer& w, PeerSyncResult const& r)
{
    w.begin_object();
    json::field(w, "message", r.message);
    json::field(w, "exported_at", r.exported_at);
    w.end_object();
}

// The route is appended in every case, so the setting has to be the bare address of the peer; one
// that ends in "//" loses both slashes first.
std::string peer_backup_url(std::string_view peer_url)
{
    auto base = trim(peer_url);
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    return std::string(base) + "/api/sync/backup";
}

// Holds what push and pull share; the caller adds the body file or the reply file. Redirects stay
// on the same origin because the token header goes with the request.
static net::HttpRequest peer_request(std::string method, std::string_view peer_url, std::string token,
    PeerSyncOptions const& options)
{
    net::HttpRequest request;
    request.method = std::move(method);
    request.url = peer_backup_url(peer_url);
    request.headers.push_back({ "x-sync-token", std::move(token) });
    request.options.connect_timeout = options.connect_timeout;
    request.options.total_timeout = options.total_timeout;
    request.options.max_response_bytes = options.max_reply_bytes;
    request.options.redirects = net::Redirects::same_origin;
    request.options.max_redirects = 5;
    request.options.ca_file = options.ca_file;
    return request;
}

struct LocalExport {
    std::string token;
    ExportedBackup exported;
    TempFile file;
};

// One lock span for the token and the export into its file; released before
// any traffic.
static Result<LocalExport> token_and_export(AppState& app)
{
    // Made before the lock is taken, which keeps file creation out of the lock span.
    HV_TRY(auto file, TempFile::create("halvorn-push-", app.temp_dir));
    HV_TRY(auto db, app.db.lock());
    HV_TRY(auto token, get_or_create_sync_token(db.conn()));
    HV_TRY(auto exported, export_backup_to_file(db.conn(), file.path()));
    return LocalExport { std::move(token), std::move(exported), std::move(file) };
}

// A function of its own so that the lock guard ends on return; taken inside `pull_from_peer`, it
// would last through the download.
static Result<std::string> local_token(AppState& app)
{
    HV_TRY(auto db, app.db.lock());
    return get_or_create_sync_token(db.conn());
}

// Both carry the whole database, as an export and an import do: for
// administrators only.
Result<PeerSyncResult> push_to_peer(AppState& app, std::string const& peer_url, PeerSyncOptions const& options)
{
    HV_CHECK(require_whole_database_access(app));
    HV_TRY(auto local, token_and_export(app));
    auto request = peer_request("POST", peer_url, std::move(local.token), options);
    request.content_type = "application/json";
    // Sent from the file as it goes out.
    request.body_file = local.file.path();
    auto sent = net::require_success(net::send(request));
    if (!sent.ok())
        return prefixed("Push failed: ", sent.failure());
    return PeerSyncResult { "Pushed full backup to peer", std::move(local.exported.exported_at) };
}

Result<PeerSyncResult> pull_from_peer(AppState& app, std::string const& peer_url, PeerSyncOptions const& options)
{
    HV_CHECK(require_whole_database_access(app));
    HV_TRY(auto token, local_token(app));
    // The reply goes into a file as it arrives, is checked whole there before
    // the lock and bound row by row under it.
    HV_TRY(auto file, TempFile::create("halvorn-pull-", app.temp_dir));
    auto request = peer_request("GET", peer_url, std::move(token), options);
    request.reply_file = file.path();
    auto fetched = net::require_success(net::send(request));
    if (!fetched.ok())
        return prefixed("Pull failed: ", fetched.failure());
    // Declared after `file`, so the mapping of the document is dropped before the file it reads
    // from.
    auto document = check_backup_file(file.path());
    if (!document.ok())
        return prefixed("Invalid backup JSON: Failed to read JSON: ", document.failure());
    // Copied, not moved: the import still needs the checked document whole.
    auto exported_at = document.value().exported_at;
    // The lock was free during the download, so local changes made meanwhile are replaced as well.
    HV_TRY(auto db, app.db.lock());
    HV_CHECK(import_checked_backup(db.conn(), document.value()));
    return PeerSyncResult { "Pulled full backup from peer", std::move(exported_at) };
}

void register_peer_sync_commands(CommandTable& table)
{
    table.add("push_to_peer", [](AppState& app, std::string const& peer_url) { return push_to_peer(app, peer_url); },
        arg<std::string>("peerUrl"));
    table.add("pull_from_peer", [](AppState& app, std::string const& peer_url) { return pull_from_peer(app, peer_url); },
        arg<std::string>("peerUrl"));
}

} // namespace hv
