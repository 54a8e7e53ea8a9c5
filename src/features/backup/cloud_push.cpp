// The cloud backup push.
#include "features/backup/cloud_push.h"

#include "app/caller.h"
#include "app/command_table.h"
#include "base/temp_file.h"
#include "base/text.h"
#include "features/backup/auto_backup.h"
#include "features/backup/backup.h"
#include "net/http_client.h"

#include <utility>

namespace hv {

namespace {

// Sends the whole database as one backup document to the address kept in the settings. The
// address, the token and the export are taken under one Database lock span and leave it together
// in one value, so the lock is gone before the network is touched. The document travels through a
// temporary file, which has to exist until the request has ended.
constexpr std::string_view sync_route = "/api/sync/backup";

struct CloudExport {
    std::string url;
    std::string token;
    ExportedBackup exported;
    TempFile file;
};

// The settings and the data they go with, read in one lock span.
Result<CloudExport> settings_and_export(AppState& app)
{
    HV_TRY(auto db, app.db.lock());
    auto url = get_backup_setting(db.conn(), cloud_backup_url_key, "");
    auto token = get_backup_setting(db.conn(), cloud_backup_token_key, "");
    if (trim(url).empty())
        return Error { "Cloud backup URL is not configured", ErrorKind::refused };
    if (trim(token).size() < 6)
        return Error { "Cloud backup token must be at least 6 characters", ErrorKind::refused };
    // Created only once both settings have passed, so a refusal costs neither a file nor an
    // export.
    HV_TRY(auto file, TempFile::create("halvorn-cloud-", app.temp_dir));
    HV_TRY(auto exported, export_backup_to_file(db.conn(), file.path()));
    return CloudExport { std::move(url), std::move(token), std::move(exported), std::move(file) };
}

} // namespace

std::string cloud_backup_url(std::string_view setting)
{
    auto base = trim(setting);
    while (!base.empty() && base.back() == '/')
        base.remove_suffix(1);
    // Trailing slashes are gone by now, so a setting that ends in "/api/sync/backup/" matches here
    // and does not get the route a second time.
    if (base.ends_with(sync_route))
        return std::string(base);
    return std::string(base) + std::string(sync_route);
}

Result<PeerSyncResult> push_backup_to_cloud(AppState& app, PeerSyncOptions const& options)
{
    HV_CHECK(require_whole_database_access(app));
    HV_TRY(auto local, settings_and_export(app));
    net::HttpRequest request;
    request.method = "POST";
    request.url = cloud_backup_url(local.url);
    request.headers.push_back({ "x-sync-token", std::move(local.token) });
    request.content_type = "application/json";
    // Only the path is handed over: `local` owns the file and stays in scope until `send` has
    // returned.
    request.body_file = local.file.path();
    request.options.connect_timeout = options.connect_timeout;
    request.options.total_timeout = options.total_timeout;
    request.options.redirects = net::Redirects::same_origin;
    request.options.max_redirects = 5;
    request.options.ca_file = options.ca_file;
    auto sent = net::require_success(net::send(request));
    if (!sent.ok())
        return prefixed("Cloud push failed: ", sent.failure());
    return PeerSyncResult { "Backup pushed to cloud endpoint", std::move(local.exported.exported_at) };
}

void register_cloud_push_commands(CommandTable& table)
{
    // The lambda fixes the options at their defaults, so a command call cannot change the time
    // limits.
    table.add("push_backup_to_cloud", [](AppState& app) { return push_backup_to_cloud(app); });
}

} // namespace hv
